// SensorsManager: the fusion arithmetic of the orientation tracker. Turns one sensor sample into
// the camera's roll, pitch and yaw; plain numbers in, plain numbers out, no allocation.
//
// Angles in radians, device axes as in platform/SensorSource.h.
//   roll   rotation about the camera's viewing axis; 0 upright
//   pitch  elevation of the viewing axis; positive looking up, -pi/2 looking straight down
//   yaw    rotation about the vertical. Motion path: integrated from the gyroscope and never
//          wrapped (a full turn adds 2 pi). Compass path: a magnetic heading in (-pi, pi].
//
// Owned by the shooting state and used on the orientation thread only.
#pragma once

#include <limits>

#include "platform/SensorSource.h"

namespace kv::capture {

class SensorsManager {
 public:
  // One step on the device-motion path: validates the quaternion, captures the y gyro bias once,
  // takes roll and pitch from the attitude's up column and integrates the yaw about the vertical.
  void updateFromMotion(float dt, const platform::RotationRate& rawRate,
                        const platform::RotationRate& motionRate,
                        const platform::RotationMatrix& matrix, const platform::Quaternion& q);
  // One step on the compass path: low-pass roll and pitch from gravity, tilt-compensated heading,
  // and (with a valid heading) the horizontal field strength statistics.
  void updateFromCompass(const platform::Acceleration& a, const platform::MagneticField& m,
                         double headingAccuracy);

  void resetFieldRange() {
    fieldStrengthMax_ = -std::numeric_limits<double>::infinity();
    fieldStrengthMin_ = std::numeric_limits<double>::infinity();
  }
  double fieldRange() const { return fieldStrengthMax_ - fieldStrengthMin_; }

  // The shooting state's reset: angles, field strength and its range back to their initial
  // values. The bias fields keep theirs.
  void resetAngles() {
    roll_ = pitch_ = yaw_ = 0;
    fieldStrength_ = 0;
    resetFieldRange();
  }

  double roll() const { return roll_; }
  double pitch() const { return pitch_; }
  double yaw() const { return yaw_; }
  double fieldStrength() const { return fieldStrength_; }
  double fieldStrengthMax() const { return fieldStrengthMax_; }
  double fieldStrengthMin() const { return fieldStrengthMin_; }
  bool biasPending() const { return biasPending_; }
  double biasY() const { return biasY_; }

 private:
  double roll_ = 0;
  double pitch_ = 0;
  double yaw_ = 0;
  double fieldStrength_ = 0;
  double fieldStrengthMax_ = -std::numeric_limits<double>::infinity();
  double fieldStrengthMin_ = std::numeric_limits<double>::infinity();
  bool biasPending_ = true;
  double biasY_ = 0;
};

}  // namespace kv::capture
