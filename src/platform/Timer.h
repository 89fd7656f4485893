// OneShotTimer and RepeatingTimer: timers that are members of their owner. Destroying the timer
// (hence the owner) cancels it, so no callback arrives afterwards. They use the run loop's clock,
// so tests move time with RunLoop::advance. Create, start, stop and destroy on the loop's thread.
#pragma once

#include <functional>

#include "platform/RunLoop.h"

namespace kv::platform {

class OneShotTimer {
 public:
  explicit OneShotTimer(RunLoop& loop) : loop_(loop) {}
  ~OneShotTimer() { stop(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // (Re)starts the timer: `onFire` runs once after `delay` unless stopped first.
  void start(Duration delay, std::function<void()> onFire);
  void stop();
  bool isRunning() const { return running_; }

 private:
  RunLoop& loop_;
  std::function<void()> onFire_;
  bool running_ = false;
};

class RepeatingTimer {
 public:
  explicit RepeatingTimer(RunLoop& loop) : loop_(loop) {}
  ~RepeatingTimer() { stop(); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Fires every `interval`, the first time one interval from now. Ticks are scheduled on a fixed
  // grid (start + k * interval), so a slow tick does not make the timer drift.
  void start(Duration interval, std::function<void()> onTick);
  void stop();
  bool isRunning() const { return running_; }

 private:
  void schedule();

  RunLoop& loop_;
  std::function<void()> onTick_;
  Duration interval_{};
  Duration next_{};
  bool running_ = false;
};

}  // namespace kv::platform
