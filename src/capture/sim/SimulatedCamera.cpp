#include "capture/sim/SimulatedCamera.h"

#include <chrono>

namespace kv::capture::sim {

SimulatedCamera::SimulatedCamera(std::shared_ptr<const RgbImage> scene, const Person& person,
                                 platform::RunLoop& callbacks,
                                 const SimulatedCameraOptions& options)
    : scene_(std::move(scene)), person_(person), callbacks_(callbacks), options_(options) {}

SimulatedCamera::~SimulatedCamera() { callbacks_.cancelTasksFor(this); }

void SimulatedCamera::captureStillImage(OnCapture onDone) {
  const Orientation o = person_.orientation();
  shots_.push_back(o);
  Result<platform::StillImage> result = Error("camera is not running");
  if (failNext_) {
    failNext_ = false;
    result = Error("simulated capture failure");
  } else if (running_) {
    CameraModel model;
    const bool vga = preset_ == platform::CameraPreset::kVga640x480;
    model.sensorWidth = vga ? 640 : options_.photoWidth;
    model.sensorHeight = vga ? 480 : options_.photoHeight;
    model.focal35mm = options_.focal35mm;
    model.noise = 1.5f;
    model.vignetting = 0.08f;
    VirtualCamera camera(scene_, model);
    CameraPose pose{o.heading, o.pitch, o.roll, 1.0f};
    auto jpeg = camera.takePhoto(pose, options_.seed * 7919u + static_cast<std::uint32_t>(shots_.size()));
    if (jpeg) {
      platform::StillImage still;
      still.jpeg = std::move(*jpeg);
      if (options_.reportExposure) {
        still.attachments = {{"{Exif}", {{"ExposureTime", options_.exposureSeconds}}}};
      }
      result = std::move(still);
    } else {
      result = jpeg.error();
    }
  }
  ++pending_;
  const auto latency = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(options_.latencySeconds));
  callbacks_.postDelayed(
      latency,
      [this, onDone = std::move(onDone), result = std::move(result)]() mutable {
        --pending_;
        onDone(std::move(result));
      },
      this);
}

bool SimulatedCamera::isModeSupported(platform::CameraControl control, int mode) const {
  if (control == platform::CameraControl::kFlash) return mode == 0 || options_.hasFlash;
  return mode == 0 || mode == 2;
}

int SimulatedCamera::mode(platform::CameraControl control) const {
  auto it = modes_.find(control);
  return it == modes_.end() ? 2 : it->second;
}

}  // namespace kv::capture::sim
