// UserPerson: the device held by the person at the desktop. Dragging or the arrow keys turn and
// tilt the virtual phone (turnBy), the roll keys rotate it; each step moves the device a little
// towards where the user put it (a hand's smooth motion, so the sensors see a plausible rate
// rather than a jump) and reports the rate of that motion.
//
// Lives on the thread that drives the rig (the desktop's main thread).
#pragma once

#include "capture/sim/Person.h"

namespace kv::capture::sim {

class UserPerson : public Person {
 public:
  // Heading grows turning left, pitch up, roll counter-clockwise (radians).
  void turnBy(double headingRad, double pitchRad, double rollRad = 0);
  const Orientation& target() const { return target_; }

  void step(double dt, const Guidance& seen) override;
  Orientation orientation() const override { return pose_; }
  platform::RotationRate deviceRate() const override { return rate_; }

 private:
  Orientation target_;
  Orientation pose_;
  platform::RotationRate rate_;
};

}  // namespace kv::capture::sim
