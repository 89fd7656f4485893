// SensorSource: the motion sensors and the compass as the orientation tracker reads them (stands
// in for the platform's motion manager and the heading half of its location manager).
//
// Device axes: x to the right of the screen, y towards the top edge of the device held in
// portrait, z out of the screen towards the user; the rear camera looks along minus z. Angles in
// radians, rates in radians per second, acceleration in g, the magnetic field in microtesla.
//
// Threads: open() and close() are called by the tracker on its own thread (the source must not
// need the main thread for them); start/stop and read() run on the tracker's thread too. A
// reading that is not available (sensor not started, no data yet) reads as all zeros.
#pragma once

namespace kv::platform {

struct RotationRate {
  double x = 0, y = 0, z = 0;
};

// Attitude as a rotation matrix; row-major m11 .. m33 as the platform reports it. The column
// (m13, m23, m33) is the up direction in device axes.
struct RotationMatrix {
  double m11 = 0, m12 = 0, m13 = 0;
  double m21 = 0, m22 = 0, m23 = 0;
  double m31 = 0, m32 = 0, m33 = 0;
};

struct Quaternion {
  double x = 0, y = 0, z = 0, w = 0;
};

struct Acceleration {
  double x = 0, y = 0, z = 0;
};

struct MagneticField {
  double x = 0, y = 0, z = 0;
};

// One sampling of every sensor at the same moment; a plain value, cheap to copy.
struct SensorReadings {
  RotationRate gyroRate;        // raw gyroscope rate (biased)
  RotationRate motionRate;      // device-motion rate (bias-corrected)
  RotationMatrix attitude;      // device-motion attitude
  Quaternion quaternion;        // device-motion attitude
  Acceleration acceleration;    // accelerometer, including gravity
  MagneticField headingField;   // magnetometer as delivered with the heading
  double headingAccuracy = 0;   // degrees; zero or negative means the heading is invalid
};

class SensorSource {
 public:
  virtual ~SensorSource() = default;

  // Creates / releases the underlying sensor objects (the tracker's create / destroySensors).
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  virtual bool isDeviceMotionAvailable() const = 0;
  virtual bool isAccelerometerAvailable() const = 0;
  virtual bool isHeadingAvailable() const = 0;

  virtual void startDeviceMotionUpdates() = 0;  // device motion and gyro together
  virtual void stopDeviceMotionUpdates() = 0;
  virtual bool isDeviceMotionActive() const = 0;
  virtual void startAccelerometerUpdates() = 0;
  virtual void stopAccelerometerUpdates() = 0;
  virtual bool isAccelerometerActive() const = 0;
  virtual void startUpdatingHeading() = 0;
  virtual void dismissHeadingCalibrationDisplay() = 0;

  // The latest samples. Must not allocate: it is called on every 100 Hz tick.
  virtual SensorReadings read() const = 0;

  // The operating system's major version; below 6 the tracker passes the raw gyro rate to the
  // fusion (older systems gave a poorer bias correction for the y axis).
  virtual int systemMajorVersion() const { return 6; }
};

}  // namespace kv::platform
