// CameraManager: owns the camera for the capture session. Runs it, takes a still JPEG on demand
// and hands it with its exposure time to the session (PhotoReceiver::photoTaken, posted to the
// main thread). Fixes the device's focal length, picks the photo or the 640 x 480 preset by
// processor count, and after the first shot of a panorama locks focus and white balance (and
// exposure on request) so that all its photos match; the next start() releases them.
//
// Lives on the main thread; the camera source's completions arrive on its callback thread and
// are posted here. One per process, owned by Monitor.
#pragma once

#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "capture/session/DeviceHardware.h"
#include "capture/session/Photo.h"
#include "platform/CameraSource.h"
#include "platform/RunLoop.h"

namespace kv::capture {

// Mode numbers of the platform.
inline constexpr int kFlashOff = 0, kFlashOn = 1, kFlashAuto = 2;
inline constexpr int kModeLocked = 0, kModeContinuousAuto = 2;

class CameraManager {
 public:
  // All references outlive this.
  CameraManager(platform::CameraSource& source, const DeviceHardware& device,
                platform::RunLoop& main, PhotoReceiver& receiver);

  void start();
  void stop();
  // Takes one photo; it reaches the receiver later, unless the camera fails (logged, dropped)
  // or was restarted meanwhile (a photo of an earlier run is dropped).
  void capture();

  bool setFlashMode(int mode) { return setMode(platform::CameraControl::kFlash, mode); }
  bool setExposureMode(int mode) { return setMode(platform::CameraControl::kExposure, mode); }
  bool setWhiteBalanceMode(int mode) {
    return setMode(platform::CameraControl::kWhiteBalance, mode);
  }
  bool setFocusMode(int mode) { return setMode(platform::CameraControl::kFocus, mode); }
  bool isFlashAvailable() const;
  void resetModes();
  void switchVGA();
  void switchPhoto();
  bool isCapturing() const { return source_.isCapturingStillImage(); }

  bool isHD() const { return isHD_; }
  bool exposureLockOnFirstShot() const { return exposureLockOnFirstShot_; }
  void setExposureLockOnFirstShot(bool v) { exposureLockOnFirstShot_ = v; }
  // 35 mm equivalent focal length (mm). Any thread.
  double f35() const { return f35_; }

  // The exposure time in a sample's attachments: "MetadataDictionary", else "{Exif}", then
  // "ExposureTime" in seconds; 0.03 when missing or not a positive number.
  static double exposureFromAttachments(const nlohmann::json& attachments);

 private:
  bool setMode(platform::CameraControl control, int mode);

  platform::CameraSource& source_;
  platform::RunLoop& main_;
  PhotoReceiver& receiver_;
  bool isHD_ = false;
  bool exposureLockOnFirstShot_ = false;
  bool firstCapture_ = false;
  const double f35_;
  // Bumped by every start(); a capture completing under an older run is dropped.
  std::atomic<std::uint64_t> run_{0};
};

}  // namespace kv::capture
