/*
 * Implements both timers as run-loop tasks tagged with the timer's own address, so stop() and the
 * destructors can drop every pending task with one cancelTasksFor(this) call. The repeating timer
 * posts its next tick before it calls the current one.
 */
#include "platform/Timer.h"

namespace kv::platform {

void OneShotTimer::start(Duration delay, std::function<void()> onFire) {
  stop();
  onFire_ = std::move(onFire);
  running_ = true;
  loop_.postDelayed(delay, [this] {
    running_ = false;
    auto fire = onFire_;  // the callback may restart or destroy nothing of ours but the timer
    fire();
  }, this);
}

void OneShotTimer::stop() {
  if (!running_) return;
  running_ = false;
  loop_.cancelTasksFor(this);
}

void RepeatingTimer::start(Duration interval, std::function<void()> onTick) {
  stop();
  onTick_ = std::move(onTick);
  interval_ = interval;
  next_ = loop_.clock().monotonic() + interval;
  running_ = true;
  schedule();
}

void RepeatingTimer::schedule() {
  loop_.postAt(next_, [this] {
    next_ += interval_;
    const Duration now = loop_.clock().monotonic();
    // For example, with interval 10 a tick due at 20 that runs at 45 sets next_ to 30, which has
    // already passed, so the next tick is at 55 rather than 30 and 40.
    if (next_ <= now) next_ = now + interval_;  // fell behind: skip missed ticks
    schedule();
    auto tick = onTick_;
    tick();
  }, this);
}

void RepeatingTimer::stop() {
  if (!running_) return;
  running_ = false;
  loop_.cancelTasksFor(this);
}

}  // namespace kv::platform
