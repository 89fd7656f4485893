/*
 * Loads a recorded capture's orientation record and its photos and replays them. ReplayPerson
 * makes one target orientation per shot and steps towards the current target each tick, moving to
 * the next when the shown shot count passes it. ReplayCamera answers each capture request with the
 * next photo, posted on the run loop after the latency.
 */
#include "capture/sim/Replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Files.h"

namespace kv::capture::sim {

Result<RecordedCapture> RecordedCapture::read(const std::filesystem::path& dir) {
  auto record = readAutoSaveDirectory(dir);
  if (!record) return record.error().withContext(dir.string());
  RecordedCapture capture;
  capture.record = std::move(*record);
  if (capture.record.images.empty()) return Error(dir.string() + ": the capture has no photos");
  for (std::size_t i = 0; i < capture.record.images.size(); ++i) {
    auto bytes = platform::readFile(dir / photoFileName(static_cast<int>(i)));
    if (!bytes) return bytes.error().withContext(dir.string());
    capture.photos.push_back(std::move(*bytes));
  }
  return capture;
}

ReplayPerson::ReplayPerson(const CaptureRecord& record) {
  const int direction = record.ori >= 0 ? 1 : -1;
  double heading = 0;
  for (std::size_t i = 0; i < record.images.size(); ++i) {
    const ImageData& d = record.images[i];
    // Each shot after the first lies half of y1 + y2 further on than the one before, signed by
    // ori; the first shot sits at heading 0.
    if (i > 0) heading += direction * 0.5 * (d.y1 + d.y2);
    targets_.push_back({heading, d.p, d.r});
  }
  if (!targets_.empty()) pose_ = targets_[0];
}

void ReplayPerson::step(double dt, const Guidance& seen) {
  // target_ tracks the shots taken, so it is the index of the next shot; once it reaches the
  // target count the person stops moving.
  if (seen.started && seen.shotCount > target_) {
    target_ = seen.shotCount;
    if (target_ >= static_cast<int>(targets_.size())) done_ = true;
  }
  if (!done_ && target_ < static_cast<int>(targets_.size())) {
    // Moves towards the next shot at up to 0.5 rad/s, settling on it exactly.
    const Orientation& t = targets_[target_];
    // Limits each step to rate * dt. At dt 0.01 and 0.5 rad/s the heading moves at most 0.005 rad
    // per step, and it lands exactly on the target once within that reach.
    auto approach = [dt](double from, double to, double rate) {
      return from + std::clamp(to - from, -rate * dt, rate * dt);
    };
    pose_.heading = approach(pose_.heading, t.heading, 0.5);
    pose_.pitch = approach(pose_.pitch, t.pitch, 0.3);
    pose_.roll = approach(pose_.roll, t.roll, 0.3);
  }
  const platform::RotationMatrix m = attitudeMatrix(pose_);
  // The first step has no previous attitude, so it reports zero rate.
  rate_ = hasPrevious_ ? deviceRateBetween(previous_, m, dt) : platform::RotationRate{};
  previous_ = m;
  hasPrevious_ = true;
}

ReplayCamera::ReplayCamera(std::vector<std::vector<std::uint8_t>> photos,
                           platform::RunLoop& callbacks, double latencySeconds)
    : photos_(std::move(photos)), callbacks_(callbacks), latency_(latencySeconds) {}

// Drops any delivery still posted under this camera, so no callback runs after it is gone.
ReplayCamera::~ReplayCamera() { callbacks_.cancelTasksFor(this); }

void ReplayCamera::captureStillImage(OnCapture onDone) {
  // This default error stays when the camera is running but every photo has been handed out.
  Result<platform::StillImage> result = Error("the recorded capture has no more photos");
  if (!running_) {
    result = Error("camera is not running");
  } else if (next_ < photos_.size()) {
    platform::StillImage still;
    still.jpeg = photos_[next_++];
    result = std::move(still);  // no exposure recorded: the camera's default applies
  }
  // Counted before posting, so isCapturingStillImage stays true until the delayed callback has
  // run, even for failed requests.
  ++pending_;
  callbacks_.postDelayed(
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(latency_)),
      [this, onDone = std::move(onDone), result = std::move(result)]() mutable {
        --pending_;
        onDone(std::move(result));
      },
      this);
}

}  // namespace kv::capture::sim
