#include "service/api/ErrorController.h"

#include <mutex>

#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "service/api/ServiceNotifications.h"

namespace kv::service {

using platform::L;

ErrorKind errorKind(const ServiceError& error) {
  const std::string& d = error.domain;
  if (d == platform::kURLErrorDomain) {
    switch (error.code) {
      case platform::kURLErrorCancelled: return ErrorKind::kCancelled;
      case platform::kURLErrorBadURL:
      case platform::kURLErrorUnsupportedURL: return ErrorKind::kInvalidArgument;
      case platform::kURLErrorServerCertificateUntrusted:
      case platform::kURLErrorSecureConnectionFailed: return ErrorKind::kUnauthorized;
      case platform::kURLErrorDataLengthExceedsMaximum: return ErrorKind::kCorruption;
      default: return ErrorKind::kNetwork;
    }
  }
  if (d == kServiceErrorDomain) {
    if (error.code < 0) return ErrorKind::kNetwork;
    if (error.code == 401 || error.code == 403) return ErrorKind::kUnauthorized;
    if (error.code == 404) return ErrorKind::kNotFound;
    if (error.code >= 400 && error.code < 500) return ErrorKind::kInvalidArgument;
    return ErrorKind::kUnknown;
  }
  if (d == kLocationErrorDomain) {
    if (error.code == kLocationErrorDenied) return ErrorKind::kUnauthorized;
    if (error.code == kLocationErrorLocationUnknown) return ErrorKind::kNotFound;
    return ErrorKind::kUnknown;
  }
  if (d == kFacebookErrorDomain && error.code == kFacebookErrorNotAuthorized) {
    return ErrorKind::kUnauthorized;
  }
  return ErrorKind::kUnknown;
}

ErrorController& ErrorController::sharedController() {
  static std::once_flag once;
  static ErrorController* controller = nullptr;
  std::call_once(once, [] { controller = new ErrorController(); });
  return *controller;
}

ErrorController::ErrorController(platform::NotificationCenter& center) : center_(center) {}

ErrorController::~ErrorController() = default;

void ErrorController::handleError(const ServiceError& error) {
  center_.post(kErrorNotification, this,
               {{"error",
                 {{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}}}});
  const std::string& d = error.domain;
  if (d == platform::kURLErrorDomain) {
    handleURLError(error);
  } else if (d == kCocoaErrorDomain) {
    handleCocoaError(error);
  } else if (d == kFoursquareErrorDomain) {
    handleFoursquareError(error);
  } else if (d == kTwitterErrorDomain) {
    handleTwitterError(error);
  } else if (d == kFacebookErrorDomain) {
    handleFacebookError(error);
  } else if (d == kEmailErrorDomain) {
    handleEmailError(error);
  } else if (d == kLocationErrorDomain) {
    handleLocationError(error);
  } else {
    handleUnknownError(error);
  }
}

void ErrorController::handleURLError(const ServiceError& error) {
  // Of the network failures, those that say the service itself is not there.
  if (error.code == platform::kURLErrorCannotConnectToHost ||
      error.code == platform::kURLErrorCannotFindHost) {
    showAlertWithTitle(L("Connection error"), L("Service unavailable."));
  } else {
    showAlertWithTitle(L("Connection error"),
                       L("Please make sure you are connected to the Internet."));
  }
}

void ErrorController::handleCocoaError(const ServiceError& error) { handleUnknownError(error); }

void ErrorController::handleFoursquareError(const ServiceError& error) {
  const platform::json::Json* message =
      error.userInfo.is_object() && error.userInfo.contains("errorMessage")
          ? &error.userInfo["errorMessage"]
          : nullptr;
  if (message && message->is_string() && !message->get<std::string>().empty()) {
    showAlertWithTitle(L("Foursquare error"), message->get<std::string>());
  } else {
    handleUnknownError(error);
  }
}

void ErrorController::handleTwitterError(const ServiceError& error) {
  const std::string message = error.userInfo.is_object() &&
                                      error.userInfo.contains("errorMessage") &&
                                      error.userInfo["errorMessage"].is_string()
                                  ? error.userInfo["errorMessage"].get<std::string>()
                                  : std::string();
  if (message.empty()) {
    handleUnknownError(error);
  } else {
    showAlertWithTitle(L("Twitter error"), message);
  }
}

void ErrorController::handleFacebookError(const ServiceError& error) {
  if (errorKind(error) == ErrorKind::kUnauthorized) {
    showWarningAlertWithTitle(
        L("Facebook error"),
        L("You have not authorized this application. Do you want to authorize it?"),
        kFacebookAuthorizationTag);
  } else {
    handleUnknownError(error);
  }
}

void ErrorController::handleEmailError(const ServiceError&) {
  showAlertWithTitle(L("Email required"),
                     L("You need to add email account in order to share a panorama from the app."));
}

void ErrorController::handleLocationError(const ServiceError& error) {
  const ErrorKind kind = errorKind(error);
  if (kind == ErrorKind::kUnauthorized) {
    showAlertWithTitle(L("Location service unavailable"),
                       L("Please make sure that location services are enabled."));
  } else if (kind == ErrorKind::kNotFound) {
    showAlertWithTitle(L("Location unavailable"), L("Make sure you are in a GPS range."));
  } else {
    handleUnknownError(error);
  }
}

void ErrorController::handleUnknownError(const ServiceError&) {
  showAlertWithTitle(L("Error"), L("Unknown error"));
}

void ErrorController::showAlertWithTitle(const std::string& title, const std::string& message) {
  if (alertViewShown_) return;
  alertViewShown_ = true;
  ui::AlertView::create(title, message, weak_.get(), L("OK"))->show();
}

void ErrorController::showWarningAlertWithTitle(const std::string& title,
                                                const std::string& message, int tag) {
  if (alertViewShown_) return;
  alertViewShown_ = true;
  auto alert = ui::AlertView::create(title, message, weak_.get(), L("No"), {L("Yes")});
  alert->setTag(tag);
  alert->show();
}

void ErrorController::alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) {
  alertViewShown_ = false;
  if (alert.tag() == kFacebookAuthorizationTag) {
    center_.post(kErrorNotification, nullptr,
                 {{"domain", kFacebookErrorDomain}, {"userChoose", buttonIndex}});
  }
  if (ErrorControllerDelegate* d = delegate_.get()) {
    d->errorControllerDidDismissWithButtonIndex(*this, buttonIndex);
  }
}

}  // namespace kv::service
