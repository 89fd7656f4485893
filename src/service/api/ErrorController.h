// ErrorController: fixed, localised messages for failures of the platform and of the outside
// services (connection, location, e-mail, Facebook, Foursquare). Before handling an error it
// posts "ErrorNotification" ({"error": {"domain", "code", "userInfo"}}); then it picks the
// handler by the error's domain. Never more than one of its alerts is on screen: while one is
// shown, the next is dropped (not queued).
//
// A process-wide object (sharedController(), created on first use and never destroyed); tests
// make their own instances. Lives on the main thread; sharedController() may be called from any.
#pragma once

#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Result.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"
#include "ui/AlertView.h"

namespace kv::service {

class ErrorController;

// The kind of an error record, from its domain and code: what a caller acts on.
ErrorKind errorKind(const ServiceError& error);

class ErrorControllerDelegate {
 public:
  virtual ~ErrorControllerDelegate() = default;
  virtual void errorControllerDidDismissWithButtonIndex(ErrorController& /*controller*/,
                                                        int /*buttonIndex*/) {}
};

class ErrorController : public ui::AlertViewDelegate {
 public:
  // The tag of the Facebook authorisation question.
  static constexpr int kFacebookAuthorizationTag = 1;

  static ErrorController& sharedController();
  explicit ErrorController(
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~ErrorController() override;

  void setDelegate(WeakPtr<ErrorControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool alertViewShown() const { return alertViewShown_; }

  void handleError(const ServiceError& error);

  void handleURLError(const ServiceError& error);
  void handleCocoaError(const ServiceError& error);
  void handleFoursquareError(const ServiceError& error);
  // "Twitter error" with the platform's own message (our tweet composer stands in for the
  // system's, which reported nothing).
  void handleTwitterError(const ServiceError& error);
  void handleFacebookError(const ServiceError& error);
  void handleEmailError(const ServiceError& error);
  void handleLocationError(const ServiceError& error);
  void handleUnknownError(const ServiceError& error);

  // One "OK" button. Ignored while an alert of this controller is on screen.
  void showAlertWithTitle(const std::string& title, const std::string& message);
  // "No" (cancel, index 0) and "Yes" (index 1). Ignored while an alert is on screen.
  void showWarningAlertWithTitle(const std::string& title, const std::string& message, int tag);

  // ui::AlertViewDelegate
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;

 private:
  platform::NotificationCenter& center_;
  WeakPtr<ErrorControllerDelegate> delegate_;
  bool alertViewShown_ = false;
  WeakFactory<ErrorController> weak_{this};  // keep last
};

}  // namespace kv::service
