// BannerQueue: the reward banners as the shell draws them. It listens for
// KVShowBannerNotification and shows one banner at a time for 10 seconds (a tap hides it
// earlier); a reward that arrives while another banner shows waits its turn. While the container
// presents another screen modally, a reward that arrives is dropped, not kept for later. Each
// banner has its type's icon and colours (type 0 meta, 1 panorama, 2 mission; other types draw no
// icon and the meta colours).
//
// Owned by the container that draws it; lives on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "service/api/RewardCache.h"

namespace kv::missions {

struct Banner {
  std::int64_t type = 0;
  std::string title;
  std::string icon;             // image name; empty: no icon
  std::uint32_t background = 0;  // 0xRRGGBB
  std::uint32_t textColor = 0;   // 0xRRGGBB
  double durationSeconds = 10;
};

class BannerQueue {
 public:
  static constexpr double kDurationSeconds = 10;

  BannerQueue(platform::NotificationCenter& notes, platform::RunLoop* loop = nullptr);

  // Asked when a reward arrives: true while another screen is presented modally.
  void setPresentingModally(std::function<bool()> check) { presentingModally_ = std::move(check); }
  // Called each time a banner appears (the shell draws it; the first navigation style posts
  // KVDidShowBannerNotification).
  void setOnShow(std::function<void(const Banner&)> onShow) { onShow_ = std::move(onShow); }

  void show(const service::RewardCache& reward);
  // The user tapped the banner away.
  void dismiss();

  const std::optional<Banner>& current() const { return current_; }
  std::size_t waiting() const { return waiting_.size(); }

  static Banner bannerFor(const service::RewardCache& reward);

 private:
  void next();

  platform::RunLoop& loop_;
  platform::OneShotTimer timer_;
  std::function<bool()> presentingModally_;
  std::function<void(const Banner&)> onShow_;
  std::optional<Banner> current_;
  std::deque<Banner> waiting_;
  platform::Subscription subscription_;
};

}  // namespace kv::missions
