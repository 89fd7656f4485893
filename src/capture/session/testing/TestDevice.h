// Test helper: a device held at a given roll and pitch, turning about the vertical, as plain
// sensor samples for the fusion and the shooting state (no sensor source, no threads).
#pragma once

#include "capture/sim/Person.h"
#include "platform/SensorSource.h"

namespace kv::capture::testing {

// The attitude matrix of a device whose camera looks at heading `yaw` (counter-clockwise from
// world x), elevation `pitch`, turned by `roll` about the viewing axis. Rows are the device
// axes in world coordinates (world z up), as the platform's attitude reports them.
inline platform::RotationMatrix attitude(double yaw, double pitch, double roll) {
  return sim::attitudeMatrix({yaw, pitch, roll});
}

// The device-axis rate of a turn about the world vertical at `rate` rad/s.
inline platform::RotationRate verticalRate(const platform::RotationMatrix& m, double rate) {
  return {m.m13 * rate, m.m23 * rate, m.m33 * rate};
}

inline constexpr platform::Quaternion kUnitQuaternion{0, 0, 0, 1};

}  // namespace kv::capture::testing
