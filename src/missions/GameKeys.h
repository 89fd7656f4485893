// Names of the mission game that leave the process or cross subsystems.
#pragma once

namespace kv::missions {

// Posted by GameManager when the stored score changes (no object, no user info).
inline constexpr char kUserScoreDidChangeValueNotification[] =
    "KVUserScoreDidChangeValueNotification";
// Posted by GameManager with a reward that has a title; the user info holds "type" and "title".
inline constexpr char kShowBannerNotification[] = "KVShowBannerNotification";
inline constexpr char kDidShowBannerNotification[] = "KVDidShowBannerNotification";

}  // namespace kv::missions
