/*
 * Handles the application's push registration and delivered notifications. The device token's
 * bytes go into the user defaults. A notification is looked up through the current user's
 * panoramas by its "image_id". Depending on whether the application is active, it drives the tab
 * container in one of two orders. With no credentials, no user or no matching panorama, the
 * notification is ignored.
 */
#include "service/publishing/PushHandler.h"

#include <unistd.h>

#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "store/ApplicationDefaults.h"
#include "store/Panorama.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::service {

// The platform hands the result to the two didRegister/didFail methods below.
void PushHandler::registerForRemoteNotifications() {
  platform::Application::shared().registerForRemoteNotifications(
      platform::kBadge | platform::kSound | platform::kAlert);
}

void PushHandler::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<std::uint8_t>& token) {
  // The token itself stays out of the log: it addresses this device.
  LOG(INFO) << "Device token - received (" << token.size() << " bytes)";
  // The raw bytes are stored, and the result of synchronize is ignored.
  defaults_.setData(store::kCredentialsAPNTokenKey, token);
  (void)defaults_.synchronize();
}

void PushHandler::didFailToRegisterForRemoteNotificationsWithError(const std::string& error) {
  // A token from an earlier run stays stored.
  LOG(WARNING) << "Failed to get token - " << error;
}

void PushHandler::didReceiveRemoteNotification(const nlohmann::json& payload) {
  // The payload may carry the user's texts: log only that one arrived and what it is about.
  LOG(INFO) << "Did receive remote notification (image "
            << platform::json::integerForKeyPath(payload, "image_id") << ")";
  if (!credentialsManager_ || !credentialsManager_->credentialsAvailable()) return;
  if (!applicationDefaults_ || !applicationDefaults_->currentUser()) return;
  // A string id works too: the payload {"image_id": "42"} finds panorama 42.
  std::int64_t id = platform::json::integerForKeyPath(payload, "image_id");
  store::Panorama* panorama = applicationDefaults_->currentUser()->panoramaWithId(id);
  if (!panorama) return;
  auto& crash = platform::CrashReporter::shared();
  crash.leaveBreadcrumb("AppDelegate didReceiveRemoteNotification");
  // The tab container may already be gone; the panorama lookup has still run by then.
  TabContainer* tabs = tabContainer_.get();
  // The notification opened the application, so the panorama is shown: the state is updated, the
  // local list (type 0) is opened, and the detail screen is shown, in that order.
  if (platform::Application::shared().state() != platform::ApplicationState::kActive) {
    crash.leaveBreadcrumb("Application state inactive");
    if (!tabs) return;
    tabs->updateStateForPanorama(panorama);
    tabs->presentLocalListType(0);
    tabs->presentLocalPanoramaViewControllerAnimated(true, payload);
    return;
  }
  crash.leaveBreadcrumb("Application state active");
  // Without an injected sound, the bell is written only when stderr is a terminal.
  if (playAlert_) {
    playAlert_();
  } else if (::isatty(STDERR_FILENO)) {
    (void)!::write(STDERR_FILENO, "\a", 1);
  }
  if (!tabs) return;
  // The badge is updated before the state, and the active-state test checks this order.
  tabs->updateLocalPanoramasBadgeWithUserInfo(payload);
  tabs->updateStateForPanorama(panorama);
}

}  // namespace kv::service
