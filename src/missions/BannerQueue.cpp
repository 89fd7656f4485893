/*
 * Shows reward banners one at a time. Notes and direct show calls become Banner values in
 * waiting_. next moves the front one into current_, starts the one-shot timer, and tells onShow_.
 * Timer expiry or a tap goes through dismiss, which clears current_ and pulls the next banner.
 */
#include "missions/BannerQueue.h"

#include "missions/GameKeys.h"

namespace kv::missions {

BannerQueue::BannerQueue(platform::NotificationCenter& notes, platform::RunLoop* loop)
    : loop_(loop ? *loop : platform::RunLoop::main()), timer_(loop_) {
  // Each note's userInfo is read as a RewardCache and handled exactly like a direct show call.
  subscription_ = notes.observe(kShowBannerNotification, [this](const platform::Note& note) {
    service::RewardCache reward(note.userInfo);
    show(reward);
  });
}

Banner BannerQueue::bannerFor(const service::RewardCache& reward) {
  Banner b;
  b.type = reward.type;
  b.title = reward.title.value_or("");
  b.durationSeconds = kDurationSeconds;
  // Unknown types keep an empty icon and the meta colours.
  switch (reward.type) {
    case service::RewardCache::kMeta:
      b.icon = "Notification-Icon-Meta.png";
      b.background = 0x2B2B2B;
      b.textColor = 0xFFFFFF;
      break;
    case service::RewardCache::kPanorama:
      b.icon = "Notification-Icon-Panorama.png";
      b.background = 0x1E6FB8;
      b.textColor = 0xFFFFFF;
      break;
    case service::RewardCache::kMission:
      b.icon = "Notification-Icon-Mission.png";
      b.background = 0xE8A317;
      b.textColor = 0x1A1A1A;
      break;
    default:
      b.background = 0x2B2B2B;
      b.textColor = 0xFFFFFF;
      break;
  }
  return b;
}

void BannerQueue::show(const service::RewardCache& reward) {
  // Rewards without a title are dropped. So is any reward that arrives while the modal check
  // returns true; neither is queued.
  if (!reward.hasTitle()) return;
  if (presentingModally_ && presentingModally_()) return;
  waiting_.push_back(bannerFor(reward));
  // A banner already showing leaves the new one waiting. For two rewards at once, the second
  // appears when the first's 10 s timer fires.
  if (!current_) next();
}

void BannerQueue::dismiss() {
  // Stopping the timer first keeps an early tap from letting the old timer later dismiss the next
  // banner.
  timer_.stop();
  current_.reset();
  next();
}

void BannerQueue::next() {
  if (waiting_.empty()) return;
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  // The timer runs on the banner's own duration and calls dismiss, which shows the following
  // banner.
  timer_.start(std::chrono::duration_cast<platform::Duration>(
                   platform::Seconds(current_->durationSeconds)),
               [this] { dismiss(); });
  if (onShow_) onShow_(*current_);
}

}  // namespace kv::missions
