/*
 * Implements the simulated camera's capture path. Each request records the person's current
 * orientation and builds a camera model from the preset and options. It then renders and encodes a
 * JPEG through VirtualCamera and hands the result back on the callbacks loop after the configured
 * latency. Rendering runs either at the request on the calling thread, or on the optional develop
 * loop, whose task posts the delivery back for the due time. pending_ counts requests from the
 * call until delivery.
 */
#include "capture/sim/SimulatedCamera.h"

#include <chrono>

namespace kv::capture::sim {

SimulatedCamera::SimulatedCamera(std::shared_ptr<const RgbImage> scene, const Person& person,
                                 platform::RunLoop& callbacks,
                                 const SimulatedCameraOptions& options)
    : scene_(std::move(scene)), person_(person), callbacks_(callbacks), options_(options) {}

// Queued deliveries on the callbacks loop use this (pending_), so tasks posted with this as token
// are cancelled before the members go away.
SimulatedCamera::~SimulatedCamera() { callbacks_.cancelTasksFor(this); }

namespace {

// Renders and encodes one photo of `scene` at `o`.
Result<platform::StillImage> developPhoto(const std::shared_ptr<const RgbImage>& scene,
                                          const CameraModel& model, Orientation o,
                                          std::uint32_t seed, bool reportExposure,
                                          double exposureSeconds) {
  VirtualCamera camera(scene, model);
  auto jpeg = camera.takePhoto({o.heading, o.pitch, o.roll, 1.0f}, seed);
  if (!jpeg) return jpeg.error();
  platform::StillImage still;
  still.jpeg = std::move(*jpeg);
  if (reportExposure) still.attachments = {{"{Exif}", {{"ExposureTime", exposureSeconds}}}};
  return still;
}

}  // namespace

void SimulatedCamera::captureStillImage(OnCapture onDone) {
  const Orientation o = person_.orientation();
  // Recorded even when the capture then fails, so shots() has one entry per request and the seed
  // below differs per request.
  shots_.push_back(o);
  const auto latency = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(options_.latencySeconds));
  // Raised on every path before returning; only deliver lowers it, so isCapturingStillImage()
  // stays true until the callback has run.
  ++pending_;
  // The JPEG reaches the caller on its loop, the latency after the request.
  auto deliver = [this, onDone = std::move(onDone)](Result<platform::StillImage> result) mutable {
    --pending_;
    onDone(std::move(result));
  };
  // A pending failNextCapture() takes precedence over a stopped camera, and clearing the flag
  // makes exactly one capture fail; either error still arrives after the latency, like a photo.
  if (failNext_ || !running_) {
    const bool failed = failNext_;
    failNext_ = false;
    callbacks_.postDelayed(
        latency,
        [deliver = std::move(deliver), failed]() mutable {
          deliver(Error(failed ? "simulated capture failure" : "camera is not running"));
        },
        this);
    return;
  }
  CameraModel model;
  // Only the VGA preset overrides the sensor size; every other preset uses the options' photo
  // size.
  const bool vga = preset_ == platform::CameraPreset::kVga640x480;
  model.sensorWidth = vga ? 640 : options_.photoWidth;
  model.sensorHeight = vga ? 480 : options_.photoHeight;
  model.focal35mm = options_.focal35mm;
  model.noise = 1.5f;
  model.vignetting = 0.08f;
  // With seed 1 the first shot uses 7919 + 1 = 7920 and the second 7921, so each shot gets its own
  // noise yet the sequence repeats for the same seed.
  const std::uint32_t seed = options_.seed * 7919u + static_cast<std::uint32_t>(shots_.size());
  // Holds its own copy of the scene pointer and values, so it can run on the develop thread
  // without touching the camera.
  auto develop = [scene = scene_, model, o, seed, report = options_.reportExposure,
                  exposure = options_.exposureSeconds] {
    return developPhoto(scene, model, o, seed, report, exposure);
  };
  if (!options_.develop) {
    callbacks_.postDelayed(
        latency,
        [deliver = std::move(deliver), result = develop()]() mutable {
          deliver(std::move(result));
        },
        this);
    return;
  }
  // Fixed at the request so time spent rendering on the develop loop counts towards the latency
  // rather than adding to it.
  const platform::Duration due = callbacks_.clock().monotonic() + latency;
  // The develop task reaches the camera only through deliver, which runs on the callbacks loop;
  // this is captured as a plain token so that loop's cancellation covers the delivery.
  options_.develop->post([&callbacks = callbacks_, token = static_cast<const void*>(this), due,
                          develop = std::move(develop), deliver = std::move(deliver)]() mutable {
    callbacks.postAt(
        due,
        [deliver = std::move(deliver), result = develop()]() mutable {
          deliver(std::move(result));
        },
        token);
  });
}

bool SimulatedCamera::isModeSupported(platform::CameraControl control, int mode) const {
  // Mode 0 is always accepted for flash; any other flash mode only when the options give a flash.
  if (control == platform::CameraControl::kFlash) return mode == 0 || options_.hasFlash;
  return mode == 0 || mode == 2;
}

int SimulatedCamera::mode(platform::CameraControl control) const {
  auto it = modes_.find(control);
  // Controls never set through setMode() report mode 2.
  return it == modes_.end() ? 2 : it->second;
}

}  // namespace kv::capture::sim
