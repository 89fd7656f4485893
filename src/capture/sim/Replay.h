// Replay of a recorded capture (an auto-save directory: "%i.jpeg" photos and "oridata.plist")
// through the rig's sources: ReplayPerson turns to the recorded shots one after the other (the
// yaw distances of the orientation file, in its direction, with its roll and pitch) and holds
// still at each until the shot; ReplayCamera hands back the recorded photos in order. The
// session, tracker and engine run exactly as for a live capture.
// Live on the thread that drives the rig (the camera: the main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "capture/sim/Person.h"
#include "capture/stitch/output/AutoSaveDirectory.h"
#include "platform/CameraSource.h"
#include "platform/RunLoop.h"

namespace kv::capture::sim {

struct RecordedCapture {
  CaptureRecord record;
  std::vector<std::vector<std::uint8_t>> photos;  // one per record.images entry

  // Reads the orientation file and every photo it lists; a missing photo is an error.
  static Result<RecordedCapture> read(const std::filesystem::path& dir);
};

class ReplayPerson : public Person {
 public:
  explicit ReplayPerson(const CaptureRecord& record);

  void step(double dt, const Guidance& seen) override;
  Orientation orientation() const override { return pose_; }
  platform::RotationRate deviceRate() const override { return rate_; }
  // Every recorded shot has been taken.
  bool isDone() const { return done_; }

 private:
  std::vector<Orientation> targets_;
  Orientation pose_;
  int target_ = 0;
  bool done_ = false;
  platform::RotationMatrix previous_{};
  bool hasPrevious_ = false;
  platform::RotationRate rate_;
};

class ReplayCamera : public platform::CameraSource {
 public:
  // `callbacks` outlives this; photos are delivered `latencySeconds` after the request.
  ReplayCamera(std::vector<std::vector<std::uint8_t>> photos, platform::RunLoop& callbacks,
               double latencySeconds = 0.12);
  ~ReplayCamera() override;

  void setPreset(platform::CameraPreset) override {}
  void startRunning() override { running_ = true; }
  void stopRunning() override { running_ = false; }
  bool isRunning() const override { return running_; }
  void captureStillImage(OnCapture onDone) override;
  bool isCapturingStillImage() const override { return pending_ > 0; }
  bool lockForConfiguration() override { return true; }
  void unlockForConfiguration() override {}
  bool isModeSupported(platform::CameraControl, int mode) const override { return mode != 1; }
  void setMode(platform::CameraControl, int) override {}
  int mode(platform::CameraControl) const override { return 2; }

 private:
  std::vector<std::vector<std::uint8_t>> photos_;
  platform::RunLoop& callbacks_;
  double latency_;
  std::size_t next_ = 0;
  bool running_ = false;
  int pending_ = 0;
};

}  // namespace kv::capture::sim
