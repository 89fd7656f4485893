// Person: someone holding the device on the simulated rig. The rig steps the person at 100 Hz
// with what the shooting screen shows, and the simulated sensors read the device's attitude
// and rate from it. Two kinds: SimulatedPerson (turns on the spot reacting to the guidance) and
// ReplayPerson (follows the shots of a recorded capture).
//
// Orientation of the device, radians: `heading` of the camera's viewing direction measured
// counter-clockwise from world x (world z up), so it grows turning left like the tracker's yaw;
// `pitch` of the viewing direction, positive looking up; `roll` about the viewing axis,
// positive with the top edge leaning left as the holder sees the screen.
// Lives on the thread that drives the rig.
#pragma once

#include "platform/SensorSource.h"

namespace kv::capture::sim {

// What the holder sees on the shooting screen.
struct Guidance {
  bool started = false;     // shooting has begun
  double meetProgress = 0;  // halves of the target: 1 when they meet (in the shot window),
                            // below 1 still apart, above 1 passed each other
  bool upright = true;      // no "Hold device vertically" hint
  int shotCount = 0;
};

struct Orientation {
  double heading = 0;
  double pitch = 0;
  double roll = 0;
};

class Person {
 public:
  virtual ~Person() = default;
  // Moves time on by dt seconds; `seen` is what the screen shows now.
  virtual void step(double dt, const Guidance& seen) = 0;
  // The device's attitude now and its rate (device axes, rad/s) over the last step.
  virtual Orientation orientation() const = 0;
  virtual platform::RotationRate deviceRate() const = 0;
};

// The attitude matrix of an orientation: rows are the device axes in world coordinates.
platform::RotationMatrix attitudeMatrix(const Orientation& o);
// The unit quaternion of an attitude matrix (w >= 0).
platform::Quaternion quaternionFromMatrix(const platform::RotationMatrix& m);
// The device-axis rate that turns attitude `from` into `to` in dt seconds.
platform::RotationRate deviceRateBetween(const platform::RotationMatrix& from,
                                         const platform::RotationMatrix& to, double dt);

}  // namespace kv::capture::sim
