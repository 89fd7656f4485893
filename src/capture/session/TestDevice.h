// Test helper: a device held at a given roll and pitch, turning about the vertical, as plain
// sensor samples for the fusion and the shooting state (no sensor source, no threads).
#pragma once

#include <cmath>

#include "platform/SensorSource.h"

namespace kv::capture::testing {

// The attitude matrix of a device whose camera looks at heading `yaw` (counter-clockwise from
// world x), elevation `pitch`, turned by `roll` about the viewing axis. Rows are the device
// axes in world coordinates (world z up), as the platform's attitude reports them.
inline platform::RotationMatrix attitude(double yaw, double pitch, double roll) {
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const double cr = std::cos(roll), sr = std::sin(roll);
  const double z[3] = {-cp * cy, -cp * sy, -sp};
  const double y0[3] = {-sp * cy, -sp * sy, cp};
  const double x0[3] = {y0[1] * z[2] - y0[2] * z[1], y0[2] * z[0] - y0[0] * z[2],
                        y0[0] * z[1] - y0[1] * z[0]};
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = cr * x0[i] + sr * y0[i];
    y[i] = -sr * x0[i] + cr * y0[i];
  }
  return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

// The device-axis rate of a turn about the world vertical at `rate` rad/s.
inline platform::RotationRate verticalRate(const platform::RotationMatrix& m, double rate) {
  return {m.m13 * rate, m.m23 * rate, m.m33 * rate};
}

inline constexpr platform::Quaternion kUnitQuaternion{0, 0, 0, 1};

}  // namespace kv::capture::testing
