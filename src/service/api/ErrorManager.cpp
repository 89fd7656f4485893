/*
 * Routes a failed service request: handleError posts the unauthorized notification for a 401 and
 * then always passes the error to displayError. displayError reads the "error.title" and
 * "error.message" key paths from userInfo on the calling thread and posts the alert to the main
 * run loop. errorSummary builds a one-line text from the same two key paths, falling back to a
 * connection message for code -1 or to the status code.
 */
#include "service/api/ErrorManager.h"

#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "service/api/ServiceNotifications.h"
#include "ui/AlertView.h"

namespace kv::service {

ErrorManager::ErrorManager(platform::NotificationCenter& center) : center_(center) {}

void ErrorManager::handleError(const ServiceError& error) {
  // Posting before displayError means observers hear of the 401 before the alert is queued, and
  // the test checks that no alert exists yet when the notification arrives.
  if (error.code == 401) center_.post(kUnauthorizedAccessNotification);
  displayError(error);
}

void ErrorManager::displayError(const ServiceError& error) {
  namespace json = platform::json;
  auto title = json::optionalStringForKeyPath(error.userInfo, "error.title");
  auto message = json::optionalStringForKeyPath(error.userInfo, "error.message");
  platform::RunLoop::main().post([title = std::move(title), message = std::move(message)] {
    if (!title || !message) return;
    ui::AlertView::create(*title, *message, nullptr, platform::L("OK"))->show();
  });
}

std::string errorSummary(const ServiceError& error) {
  namespace json = platform::json;
  auto title = json::optionalStringForKeyPath(error.userInfo, "error.title");
  auto message = json::optionalStringForKeyPath(error.userInfo, "error.message");
  if (title && message) return *title + ": " + *message;
  if (error.code == -1) {
    std::string why;
    // Only an ErrorCache carries the operation whose message explains the failure; a plain
    // ServiceError leaves the reason empty.
    if (const auto* cache = dynamic_cast<const ErrorCache*>(&error); cache && cache->operation()) {
      why = cache->operation()->errorMessage();
    }
    // A certificate the client does not trust is a setting to fix, not a network to wait for.
    if (why.find("certificate") != std::string::npos || why.find("SSL") != std::string::npos) {
      return "the Kelvora service's certificate is not trusted (" + why +
             "): check the certificate authority file (caFile in config.json, or "
             "KELVORA_CA_FILE)";
    }
    return platform::L("Internet connection unavailable") +
           ": the Kelvora service cannot be reached" +
           (why.empty() ? std::string() : " (" + why + ")");
  }
  return "the Kelvora service answered with status " + std::to_string(error.code);
}

}  // namespace kv::service
