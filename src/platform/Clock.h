// Clock: wall time for dates, monotonic time for intervals. SystemClock reads the machine;
// ManualClock is moved by tests (advance), so a 45-second timeout is tested in microseconds.
// Both are safe to read from any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace kv::platform {

using Duration = std::chrono::nanoseconds;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start.
  virtual Duration monotonic() const = 0;
  virtual WallTime wallNow() const = 0;
  // Wall time in seconds since 1970-01-01 00:00 UTC.
  double wallSeconds() const {
    return std::chrono::duration<double>(wallNow().time_since_epoch()).count();
  }
  virtual bool isManual() const { return false; }

  // The process's real clock.
  static Clock& system();
};

class SystemClock : public Clock {
 public:
  Duration monotonic() const override;
  WallTime wallNow() const override;
};

class ManualClock : public Clock {
 public:
  // Starts at wall time `wallStartSeconds` (default 2026-01-01 00:00 UTC), monotonic 0.
  explicit ManualClock(double wallStartSeconds = 1767225600.0);
  Duration monotonic() const override { return Duration(mono_.load()); }
  WallTime wallNow() const override;
  bool isManual() const override { return true; }
  void advance(Duration d);
  void setWallSeconds(double s);

 private:
  std::atomic<std::int64_t> mono_{0};
  std::atomic<std::int64_t> wallNs_;
};

}  // namespace kv::platform
