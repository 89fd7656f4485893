// CameraSource: the still camera as the camera manager drives it (stands in for the platform's
// capture session, still-image output and capture device).
//
// Threads: configured and asked for captures on the main thread. A capture completes later on
// whatever thread the source uses for its callbacks (the camera manager posts onward from there).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace kv::platform {

// Mode numbers are the platform's: flash off 0, on 1, auto 2; exposure, focus and white balance
// locked 0, continuous-auto 2.
enum class CameraControl { kFlash, kExposure, kWhiteBalance, kFocus };

enum class CameraPreset { kPhoto, kVga640x480 };

// One still image: the JPEG bytes and the sample's attachments (a dictionary that may hold
// "MetadataDictionary" or "{Exif}", each with "ExposureTime" in seconds).
struct StillImage {
  std::vector<std::uint8_t> jpeg;
  nlohmann::json attachments = nlohmann::json::object();
};

class CameraSource {
 public:
  using OnCapture = std::function<void(Result<StillImage>)>;

  virtual ~CameraSource() = default;

  virtual void setPreset(CameraPreset preset) = 0;
  virtual void startRunning() = 0;
  virtual void stopRunning() = 0;
  virtual bool isRunning() const = 0;

  // Takes one still image; `onDone` is called exactly once, on the source's callback thread.
  virtual void captureStillImage(OnCapture onDone) = 0;
  virtual bool isCapturingStillImage() const = 0;

  // Device configuration: lock, ask, apply, unlock (as the platform's capture device).
  virtual bool lockForConfiguration() = 0;
  virtual void unlockForConfiguration() = 0;
  virtual bool isModeSupported(CameraControl control, int mode) const = 0;
  virtual void setMode(CameraControl control, int mode) = 0;
  virtual int mode(CameraControl control) const = 0;
};

}  // namespace kv::platform
