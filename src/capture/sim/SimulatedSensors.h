// SimulatedSensors: the sensor source of the simulated rig. Samples the person's device as the
// platform's sensors would: the gyroscope with a constant bias and white noise (the raw rate;
// the device-motion rate has the bias removed), the attitude with a little noise, the
// accelerometer (gravity plus the hand's jitter) and the magnetometer (the earth's field turned
// into device axes, with a hard-iron offset and noise) with a heading accuracy that is 0 while
// the compass starts up. A magnetic disturbance can be switched on to test interference.
//
// Device motion can be made unavailable to run the compass path. Deterministic for a seed.
// Lives on the tracker's thread (open/close, start/stop, read); the rig's driver changes the
// disturbance between ticks.
#pragma once

#include <cstdint>
#include <random>

#include "capture/sim/Person.h"
#include "platform/Clock.h"
#include "platform/SensorSource.h"

namespace kv::capture::sim {

struct SensorOptions {
  std::uint64_t seed = 1;
  bool deviceMotion = true;        // false: the compass path (accelerometer and magnetometer)
  double gyroBiasY = 0.012;        // rad/s, raw gyro y bias
  double gyroNoise = 0.002;        // rad/s
  double attitudeNoise = 0.0005;   // rad
  double accelNoise = 0.004;       // g
  double fieldNoise = 0.15;        // microtesla
  double horizontalField = 20;     // microtesla, pointing to world +y
  double verticalField = -42;      // microtesla (downwards)
  double headingAccuracy = 15;     // degrees once the compass has settled
  double compassStartup = 0.3;     // seconds of accuracy 0 after heading updates start
  int systemMajorVersion = 6;
};

class SimulatedSensors : public platform::SensorSource {
 public:
  // `person` and `clock` outlive this.
  SimulatedSensors(const Person& person, const platform::Clock& clock,
                   const SensorOptions& options);

  void open() override { open_ = true; }
  void close() override;
  bool isOpen() const override { return open_; }
  bool isDeviceMotionAvailable() const override { return options_.deviceMotion; }
  bool isAccelerometerAvailable() const override { return true; }
  bool isHeadingAvailable() const override { return true; }
  void startDeviceMotionUpdates() override { motionActive_ = options_.deviceMotion; }
  void stopDeviceMotionUpdates() override { motionActive_ = false; }
  bool isDeviceMotionActive() const override { return motionActive_; }
  void startAccelerometerUpdates() override { accelActive_ = true; }
  void stopAccelerometerUpdates() override { accelActive_ = false; }
  bool isAccelerometerActive() const override { return accelActive_; }
  void startUpdatingHeading() override;
  void dismissHeadingCalibrationDisplay() override {}
  platform::SensorReadings read() const override;
  int systemMajorVersion() const override { return options_.systemMajorVersion; }

  // A magnetic disturbance added to the field (microtesla, world axes); 0 to remove it.
  void setDisturbance(double x, double y, double z) { disturbance_[0] = x, disturbance_[1] = y,
                                                      disturbance_[2] = z; }
  // Reports the heading as invalid (accuracy -1) while set.
  void setHeadingInvalid(bool invalid) { headingInvalid_ = invalid; }

 private:
  double seconds() const;

  const Person& person_;
  const platform::Clock& clock_;
  SensorOptions options_;
  mutable std::mt19937_64 rng_;
  mutable std::normal_distribution<double> normal_{0.0, 1.0};
  bool open_ = false;
  bool motionActive_ = false;
  bool accelActive_ = false;
  bool headingActive_ = false;
  double headingStart_ = 0;
  double disturbance_[3] = {0, 0, 0};
  bool headingInvalid_ = false;
  double hardIron_[3] = {0, 0, 0};
};

}  // namespace kv::capture::sim
