/*
 * Supplies the real clock as a never-destroyed singleton, and a manual clock whose monotonic and
 * wall times are atomic nanosecond counters.
 */
#include "platform/Clock.h"

namespace kv::platform {

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock();
  return *clock;
}

Duration SystemClock::monotonic() const {
  return std::chrono::duration_cast<Duration>(
      std::chrono::steady_clock::now().time_since_epoch());
}

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

ManualClock::ManualClock(double wallStartSeconds)
    : wallNs_(static_cast<std::int64_t>(wallStartSeconds * 1e9)) {}

WallTime ManualClock::wallNow() const {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(Duration(wallNs_.load())));
}

// Both counters move together, so intervals agree; setWallSeconds moves the wall time alone.
void ManualClock::advance(Duration d) {
  mono_ += d.count();
  wallNs_ += d.count();
}

void ManualClock::setWallSeconds(double s) { wallNs_ = static_cast<std::int64_t>(s * 1e9); }

}  // namespace kv::platform
