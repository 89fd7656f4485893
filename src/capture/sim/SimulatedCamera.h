// SimulatedCamera: the camera source of the simulated rig. Each capture takes the person's
// device orientation at that moment, renders the photo of the scene with the virtual camera
// (the device's field of view, the sensor's landscape layout) and delivers the JPEG with its
// exposure time after the camera's latency, on the given run loop. The photo preset selects
// the full sensor, the 640 x 480 preset a VGA sensor. Deterministic for a seed.
// Configured and asked for captures on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "capture/sim/Person.h"
#include "capture/sim/VirtualCamera.h"
#include "platform/CameraSource.h"
#include "platform/RunLoop.h"

namespace kv::capture::sim {

struct SimulatedCameraOptions {
  std::uint32_t seed = 1;
  float focal35mm = 34;
  int photoWidth = 2592;  // the photo preset's sensor (landscape)
  int photoHeight = 1936;
  // Reported in the Exif attachments. 1/40 s: the hold (4.5 x (2 x 0.025 + 0.02) = 0.315 s)
  // ends between two 10 ms ticks, so rounding never decides which tick fires.
  double exposureSeconds = 1.0 / 40;
  double latencySeconds = 0.12;  // from the capture request to the JPEG
  bool hasFlash = true;
  bool reportExposure = true;  // false: attachments without an exposure time
  // Where a photo is rendered and encoded, as a camera's own processor would: a loop on another
  // thread, so that the caller's loop goes on meanwhile (the JPEG is handed back on `callbacks`
  // the latency after the request, or once it is ready if that is later). None: rendered on the
  // calling thread at the request. Must outlive the camera's pending captures.
  platform::RunLoop* develop = nullptr;
};

class SimulatedCamera : public platform::CameraSource {
 public:
  // `person` and `callbacks` outlive this.
  SimulatedCamera(std::shared_ptr<const RgbImage> scene, const Person& person,
                  platform::RunLoop& callbacks, const SimulatedCameraOptions& options);
  ~SimulatedCamera() override;

  void setPreset(platform::CameraPreset preset) override { preset_ = preset; }
  void startRunning() override { running_ = true; }
  void stopRunning() override { running_ = false; }
  bool isRunning() const override { return running_; }
  void captureStillImage(OnCapture onDone) override;
  bool isCapturingStillImage() const override { return pending_ > 0; }
  bool lockForConfiguration() override { return true; }
  void unlockForConfiguration() override {}
  bool isModeSupported(platform::CameraControl control, int mode) const override;
  void setMode(platform::CameraControl control, int mode) override { modes_[control] = mode; }
  int mode(platform::CameraControl control) const override;

  // The orientations photos were taken at, in order (for tests and the capture summary).
  const std::vector<Orientation>& shots() const { return shots_; }
  // Makes the next capture fail, as a camera error does.
  void failNextCapture() { failNext_ = true; }

 private:
  std::shared_ptr<const RgbImage> scene_;
  const Person& person_;
  platform::RunLoop& callbacks_;
  SimulatedCameraOptions options_;
  platform::CameraPreset preset_ = platform::CameraPreset::kPhoto;
  bool running_ = false;
  int pending_ = 0;
  bool failNext_ = false;
  std::map<platform::CameraControl, int> modes_;
  std::vector<Orientation> shots_;
};

}  // namespace kv::capture::sim
