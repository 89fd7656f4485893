#include "capture/sim/UserPerson.h"

#include <algorithm>
#include <cmath>

namespace kv::capture::sim {
namespace {
constexpr double kMaxPitch = 1.4;  // about 80 degrees up or down
// The hand follows the user's input with this time constant (seconds).
constexpr double kFollowSeconds = 0.08;
}  // namespace

void UserPerson::turnBy(double headingRad, double pitchRad, double rollRad) {
  target_.heading += headingRad;
  target_.pitch = std::clamp(target_.pitch + pitchRad, -kMaxPitch, kMaxPitch);
  target_.roll = std::clamp(target_.roll + rollRad, -1.0, 1.0);
}

void UserPerson::step(double dt, const Guidance& /*seen*/) {
  if (dt <= 0) return;
  const auto before = attitudeMatrix(pose_);
  const double k = 1 - std::exp(-dt / kFollowSeconds);
  pose_.heading += (target_.heading - pose_.heading) * k;
  pose_.pitch += (target_.pitch - pose_.pitch) * k;
  pose_.roll += (target_.roll - pose_.roll) * k;
  rate_ = deviceRateBetween(before, attitudeMatrix(pose_), dt);
}

}  // namespace kv::capture::sim
