// Notification names the application shell observes or posts. The text of each is what leaves
// the process; code uses the constants. The account and error notifications are the service
// client's (service/api/ServiceNotifications.h).
#pragma once

#include "service/api/ServiceNotifications.h"

namespace kv::app {

using service::kLoginCredentialsSucceededNotification;
using service::kLogoutCredentialsSucceededNotification;
using service::kRegisterCredentialsSucceededNotification;
using service::kUnauthorizedAccessNotification;

// Posted by the game manager with a reward (user info "type", "title"); the tab container and
// the navigation styles show it as a banner.
inline constexpr char kShowBannerNotification[] = "KVShowBannerNotification";
inline constexpr char kDidShowBannerNotification[] = "KVDidShowBannerNotification";

// The launch option that carries the push notification the application was opened from.
inline constexpr char kLaunchOptionsRemoteNotificationKey[] =
    "UIApplicationLaunchOptionsRemoteNotificationKey";

}  // namespace kv::app
