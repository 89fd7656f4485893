// Timer: the time between two orientation ticks, read from a monotonic clock (the system clock
// on a device, the rig's virtual clock in simulation and tests). Used by the shooting state on
// the orientation thread only.
#pragma once

#include "platform/Clock.h"

namespace kv::capture {

class Timer {
 public:
  explicit Timer(const platform::Clock& clock) : clock_(&clock) {}

  // Seconds since the previous call; 0 on the first call. A flag (not a zero time stamp) marks
  // the first call, so a clock that starts at 0 does not turn the second tick into a "first".
  double elapsed() {
    const double now = std::chrono::duration<double>(clock_->monotonic()).count();
    const double dt = hasPrevious_ ? now - previous_ : 0.0;
    previous_ = now;
    hasPrevious_ = true;
    return dt;
  }

 private:
  const platform::Clock* clock_;  // not owned; outlives this
  double previous_ = 0;
  bool hasPrevious_ = false;
};

}  // namespace kv::capture
