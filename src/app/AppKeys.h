// Notification names the application shell observes or posts. The text of each is what leaves
// the process; code uses the constants.
#pragma once

namespace kv::app {

inline constexpr char kLoginCredentialsSucceededNotification[] =
    "KVLoginCredentialsSucceededNotification";
inline constexpr char kRegisterCredentialsSucceededNotification[] =
    "KVRegisterCredentialsSucceededNotification";
inline constexpr char kLogoutCredentialsSucceededNotification[] =
    "KVLogoutCredentialsSucceededNotification";
inline constexpr char kUnauthorizedAccessNotification[] = "KVUnauthorizedAccessNotification";
inline constexpr char kShowBannerNotification[] = "KVShowBannerNotification";
inline constexpr char kDidShowBannerNotification[] = "KVDidShowBannerNotification";

}  // namespace kv::app
