// Test doubles for the capture session: a sensor source whose readings a test sets, and a camera
// that completes each capture when the test says so. Single-threaded: used with one run loop.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "capture/session/testing/TestDevice.h"
#include "platform/CameraSource.h"
#include "platform/SensorSource.h"

namespace kv::capture::testing {

class FakeSensorSource : public platform::SensorSource {
 public:
  void open() override { open_ = true, ++opens; }
  void close() override { open_ = false, motionActive_ = accelActive_ = false, ++closes; }
  bool isOpen() const override { return open_; }
  bool isDeviceMotionAvailable() const override { return deviceMotion; }
  bool isAccelerometerAvailable() const override { return true; }
  bool isHeadingAvailable() const override { return true; }
  void startDeviceMotionUpdates() override { motionActive_ = true; }
  void stopDeviceMotionUpdates() override { motionActive_ = false; }
  bool isDeviceMotionActive() const override { return motionActive_; }
  void startAccelerometerUpdates() override { accelActive_ = true; }
  void stopAccelerometerUpdates() override { accelActive_ = false; }
  bool isAccelerometerActive() const override { return accelActive_; }
  void startUpdatingHeading() override {}
  void dismissHeadingCalibrationDisplay() override {}
  platform::SensorReadings read() const override { return readings; }

  // An upright device at (pitch, roll), turning about the vertical at `rate`.
  void hold(double pitch, double roll, double rate = 0) {
    readings.attitude = attitude(0, pitch, roll);
    readings.quaternion = kUnitQuaternion;
    readings.motionRate = readings.gyroRate = verticalRate(readings.attitude, rate);
  }
  // The compass path: gravity for an upright device and a steady field, with this accuracy.
  void compass(double accuracy) {
    readings.acceleration = {0, -1, 0};
    readings.headingField = {0, -42, -20};
    readings.headingAccuracy = accuracy;
  }

  bool deviceMotion = true;
  platform::SensorReadings readings;
  int opens = 0, closes = 0;

 private:
  bool open_ = false, motionActive_ = false, accelActive_ = false;
};

class FakeCamera : public platform::CameraSource {
 public:
  void setPreset(platform::CameraPreset p) override { preset = p; }
  void startRunning() override { running = true; }
  void stopRunning() override { running = false; }
  bool isRunning() const override { return running; }
  void captureStillImage(OnCapture onDone) override { pending.push_back(std::move(onDone)); }
  bool isCapturingStillImage() const override { return !pending.empty(); }
  bool lockForConfiguration() override { return lockable; }
  void unlockForConfiguration() override {}
  bool isModeSupported(platform::CameraControl c, int mode) const override {
    return !(c == platform::CameraControl::kFlash && mode != 0 && !hasFlash);
  }
  void setMode(platform::CameraControl c, int mode) override { modes[c] = mode; }
  int mode(platform::CameraControl c) const override {
    auto it = modes.find(c);
    return it == modes.end() ? -1 : it->second;
  }

  // Completes the oldest capture with these attachments (or fails it).
  void deliver(nlohmann::json attachments = nlohmann::json::object(), bool fail = false) {
    auto done = std::move(pending.front());
    pending.pop_front();
    if (fail) {
      done(Error("capture failed"));
      return;
    }
    platform::StillImage still;
    still.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    still.attachments = std::move(attachments);
    done(std::move(still));
  }

  platform::CameraPreset preset = platform::CameraPreset::kPhoto;
  bool running = false;
  bool hasFlash = true;
  bool lockable = true;
  std::deque<OnCapture> pending;
  std::map<platform::CameraControl, int> modes;
};

}  // namespace kv::capture::testing
