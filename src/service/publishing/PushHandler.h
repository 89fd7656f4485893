// PushHandler: push notifications on the application's side. Registration at every launch, the
// device token kept in the user defaults ("KVCredentialsAPNToken") so that publishing requests
// can name it, and the delivered notification:
//   - ignored while nobody is signed in, or when its "image_id" names no panorama of the user;
//   - application not active (the notification opened it): the panorama becomes ready, the
//     profile tab shows the local list and the panorama's detail screen on top;
//   - application active: the alert sound (and vibration), the badges from "aps.badge", and the
//     panorama becomes ready; the screen does not change.
// The tab container's part goes through TabContainer, which the application's tab container
// implements.
//
// Lives on the main thread; created by the application delegate; collaborators not owned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/UserDefaults.h"
#include "platform/WeakPtr.h"
#include "service/publishing/SyncCollaborators.h"

namespace kv::store {
class ApplicationDefaults;
class Panorama;
}  // namespace kv::store

namespace kv::service {

// The operations of the tab container that a delivered notification drives.
class TabContainer {
 public:
  virtual ~TabContainer() = default;
  // Marks the panorama published and ready (state 6), progress 0, and saves
  // (PanoramaPublisher::markReady does exactly that).
  virtual void updateStateForPanorama(store::Panorama* panorama) = 0;
  // Selects the profile tab, pops it to its root and shows the local list of `type` (0: panoramas).
  virtual void presentLocalListType(int type) = 0;
  // Presents the detail screen of the panorama whose panoramaId is userInfo's "image_id".
  virtual void presentLocalPanoramaViewControllerAnimated(bool animated,
                                                          const nlohmann::json& userInfo) = 0;
  // The profile badge and the icon badge take "aps.badge" (unless the local list is on screen).
  virtual void updateLocalPanoramasBadgeWithUserInfo(const nlohmann::json& userInfo) = 0;
};

class PushHandler {
 public:
  explicit PushHandler(platform::UserDefaults& defaults) : defaults_(defaults) {}

  void setCredentialsManager(CredentialsProvider* m) { credentialsManager_ = m; }
  void setApplicationDefaults(store::ApplicationDefaults* d) { applicationDefaults_ = d; }
  void setTabContainer(WeakPtr<TabContainer> c) { tabContainer_ = c; }
  // Plays the sound resource "Pling" (type "wav") as a system sound, then vibrates. The default
  // writes a bell to a terminal.
  void setAlertSound(std::function<void()> play) { playAlert_ = std::move(play); }

  // Registers for badge, sound and alert notifications (at every launch).
  void registerForRemoteNotifications();
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token);
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& error);
  void didReceiveRemoteNotification(const nlohmann::json& payload);

 private:
  platform::UserDefaults& defaults_;
  CredentialsProvider* credentialsManager_ = nullptr;
  store::ApplicationDefaults* applicationDefaults_ = nullptr;
  WeakPtr<TabContainer> tabContainer_;
  std::function<void()> playAlert_;
};

}  // namespace kv::service
