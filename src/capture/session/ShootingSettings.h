// ShootingSettings: the two camera settings of the shooting screen, kept in user defaults
// ("CFGShootingFlashMode": 0 off, 1 on, 2 auto, default 0; "CFGShootingExposureMode": 0 locked,
// 2 auto, 3 locked on start, default 2), and whether the panorama is exported at the photos' own
// scale ("CFGShootingFullResolution", default off; read by Monitor when shooting starts). The
// camera controls of the shooting screen call these; a choice is stored only when the camera
// accepted it. Lives on the main thread.
#pragma once

#include "capture/session/CameraManager.h"
#include "platform/UserDefaults.h"

namespace kv::capture {

inline constexpr char kShootingFlashModeKey[] = "CFGShootingFlashMode";
inline constexpr char kShootingExposureModeKey[] = "CFGShootingExposureMode";
inline constexpr char kShootingFullResolutionKey[] = "CFGShootingFullResolution";

class ShootingSettings {
 public:
  enum class FlashOption { kOn, kAuto, kOff };
  enum class ExposureOption { kAuto, kLocked, kLockedOnStart };

  // Not owned; both outlive this.
  ShootingSettings(platform::UserDefaults& defaults, CameraManager& camera)
      : defaults_(defaults), camera_(camera) {}

  int flashMode();     // the stored value, registered with its default on first read
  int exposureMode();
  bool fullResolution();

  // Takes effect at the next start of shooting (the camera is not involved).
  void setFullResolution(bool on);

  // Applies the stored choices to the camera (when the controls are built) and returns the
  // option to show as selected.
  FlashOption applyInitialFlash();
  ExposureOption applyInitialExposure();

  void setFlashOn() { setFlash(kFlashOn); }
  void setFlashAuto() { setFlash(kFlashAuto); }
  void setFlashOff() { setFlash(kFlashOff); }
  void setExposureLocked() { setExposure(kModeLocked, 0, false); }
  void setExposureAuto() { setExposure(kModeContinuousAuto, 2, false); }
  void setExposureLockedOnFirst() { setExposure(kModeContinuousAuto, 3, true); }

 private:
  int readRegistered(const char* key, int fallback);
  void setFlash(int mode);
  void setExposure(int cameraMode, int stored, bool lockOnFirst);

  platform::UserDefaults& defaults_;
  CameraManager& camera_;
};

}  // namespace kv::capture
