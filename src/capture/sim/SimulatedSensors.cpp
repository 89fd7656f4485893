/*
 * Produces sensor readings from the person's current orientation and rate on each read(). All
 * noise comes from one seeded generator, drawn in a fixed order. Each group of readings is filled
 * only while the source is open and its updates are active. The hard-iron offset is drawn once at
 * construction. Heading accuracy depends on the time since heading updates started.
 */
#include "capture/sim/SimulatedSensors.h"

#include <chrono>

namespace kv::capture::sim {

SimulatedSensors::SimulatedSensors(const Person& person, const platform::Clock& clock,
                                   const SensorOptions& options)
    : person_(person), clock_(clock), options_(options), rng_(options.seed ^ 0x5eedULL) {
  // The hard-iron offset is fixed per seed, with a standard deviation of 1.5 microtesla per axis.
  for (double& v : hardIron_) v = normal_(rng_) * 1.5;
}

double SimulatedSensors::seconds() const {
  return std::chrono::duration<double>(clock_.monotonic()).count();
}

void SimulatedSensors::close() {
  open_ = motionActive_ = accelActive_ = headingActive_ = false;
}

void SimulatedSensors::startUpdatingHeading() {
  // Starting again while already active keeps the first start time, so the startup period is not
  // restarted.
  if (!headingActive_) headingStart_ = seconds();
  headingActive_ = true;
}

platform::SensorReadings SimulatedSensors::read() const {
  platform::SensorReadings s;
  // While closed, read() returns default readings.
  if (!open_) return s;
  const Orientation o = person_.orientation();
  const platform::RotationMatrix m = attitudeMatrix(o);
  auto n = [this](double sigma) { return sigma * normal_(rng_); };

  if (motionActive_) {
    const platform::RotationRate w = person_.deviceRate();
    s.motionRate = {w.x + n(options_.gyroNoise), w.y + n(options_.gyroNoise),
                    w.z + n(options_.gyroNoise)};
    // The raw gyro adds the bias on y only, so it differs from the motion rate by exactly
    // gyroBiasY.
    s.gyroRate = {s.motionRate.x, s.motionRate.y + options_.gyroBiasY, s.motionRate.z};
    const double a = options_.attitudeNoise;
    s.attitude = attitudeMatrix({o.heading + n(a), o.pitch + n(a), o.roll + n(a)});
    s.quaternion = quaternionFromMatrix(s.attitude);
  }
  // The accelerometer is also filled while device motion runs, even if accelerometer updates were
  // never started.
  if (accelActive_ || motionActive_) {
    // At rest the accelerometer reads gravity: minus the up direction in device axes.
    const double g = options_.accelNoise;
    s.acceleration = {-m.m13 + n(g), -m.m23 + n(g), -m.m33 + n(g)};
  }
  if (headingActive_) {
    const double bx = disturbance_[0];
    const double by = options_.horizontalField + disturbance_[1];
    const double bz = options_.verticalField + disturbance_[2];
    const double f = options_.fieldNoise;
    // The world field is rotated by the attitude matrix into device axes, then the offset and
    // noise are added.
    s.headingField = {m.m11 * bx + m.m12 * by + m.m13 * bz + hardIron_[0] + n(f),
                      m.m21 * bx + m.m22 * by + m.m23 * bz + hardIron_[1] + n(f),
                      m.m31 * bx + m.m32 * by + m.m33 * bz + hardIron_[2] + n(f)};
    if (headingInvalid_) {
      s.headingAccuracy = -1;
    } else {
      // With compassStartup 0.3, reads within 0.3 s of starting heading updates report accuracy 0.
      s.headingAccuracy =
          seconds() - headingStart_ < options_.compassStartup ? 0.0 : options_.headingAccuracy;
    }
  }
  return s;
}

}  // namespace kv::capture::sim
