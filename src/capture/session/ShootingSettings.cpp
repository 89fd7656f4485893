/*
 * Keeps the shooting screen's flash, exposure and full-resolution choices in user defaults and
 * pushes flash and exposure to the camera. Reads go through readRegistered, which writes the
 * fallback into the store the first time a key is missing. Flash and exposure setters store a
 * choice only after the camera accepts it, and the applyInitial methods turn the stored integer
 * into a camera mode and the option to show.
 */
#include "capture/session/ShootingSettings.h"

#include "platform/Log.h"

namespace kv::capture {

int ShootingSettings::readRegistered(const char* key, int fallback) {
  // A failed synchronize only logs a warning, and the read still goes on to integerForKey.
  if (!defaults_.hasKey(key)) {
    defaults_.setInteger(key, fallback);
    if (Status s = defaults_.synchronize(); !s) LOG(WARNING) << key << ": " << s.error().message;
  }
  return static_cast<int>(defaults_.integerForKey(key));
}

int ShootingSettings::flashMode() { return readRegistered(kShootingFlashModeKey, 0); }
int ShootingSettings::exposureMode() { return readRegistered(kShootingExposureModeKey, 2); }
bool ShootingSettings::fullResolution() {
  return readRegistered(kShootingFullResolutionKey, 0) != 0;
}

void ShootingSettings::setFullResolution(bool on) {
  defaults_.setInteger(kShootingFullResolutionKey, on ? 1 : 0);
  if (Status s = defaults_.synchronize(); !s) {
    LOG(WARNING) << "full resolution: " << s.error().message;
  }
}

ShootingSettings::FlashOption ShootingSettings::applyInitialFlash() {
  // Any stored value other than 1 or 2 falls to off, so a stored 5 sets kFlashOff.
  switch (flashMode()) {
    case 2:
      camera_.setFlashMode(kFlashAuto);
      return FlashOption::kAuto;
    case 1:
      camera_.setFlashMode(kFlashOn);
      return FlashOption::kOn;
    default:
      camera_.setFlashMode(kFlashOff);
      return FlashOption::kOff;
  }
}

ShootingSettings::ExposureOption ShootingSettings::applyInitialExposure() {
  const int value = exposureMode();
  // Any value but 3 turns lock-on-first-shot off, so it does not linger from an earlier choice.
  camera_.setExposureLockOnFirstShot(value == 3);
  if (value == 3) {
    camera_.setExposureMode(kModeContinuousAuto);
    return ExposureOption::kLockedOnStart;
  }
  // Only 0 locks; a stored 2 or any unknown value gets continuous auto.
  if (value == 0) {
    camera_.setExposureMode(kModeLocked);
    return ExposureOption::kLocked;
  }
  camera_.setExposureMode(kModeContinuousAuto);
  return ExposureOption::kAuto;
}

void ShootingSettings::setFlash(int mode) {
  if (!camera_.setFlashMode(mode)) return;
  defaults_.setInteger(kShootingFlashModeKey, mode);
  if (Status s = defaults_.synchronize(); !s) LOG(WARNING) << "flash mode: " << s.error().message;
}

void ShootingSettings::setExposure(int cameraMode, int stored, bool lockOnFirst) {
  if (camera_.setExposureMode(cameraMode)) {
    defaults_.setInteger(kShootingExposureModeKey, stored);
    if (Status s = defaults_.synchronize(); !s) {
      LOG(WARNING) << "exposure mode: " << s.error().message;
    }
  }
  // The lock-on-first-shot choice follows the option whether or not the camera took the mode.
  camera_.setExposureLockOnFirstShot(lockOnFirst);
}

}  // namespace kv::capture
