/*
 * Drives the capture camera through platform::CameraSource. start() begins a new run and puts
 * focus, white balance and optionally exposure in continuous auto. The first capture() of a run
 * then locks them. Each still completes on the source's callback thread, gets its exposure from
 * the attachments, and is posted to the main loop. There it reaches the receiver only if no
 * start() came after the capture began. Mode changes go through the source's configuration lock
 * and report whether the mode is supported.
 */
#include "capture/session/CameraManager.h"

#include "capture/session/DeviceCategory.h"
#include "platform/Log.h"

namespace kv::capture {

using platform::CameraControl;

CameraManager::CameraManager(platform::CameraSource& source, const DeviceHardware& device,
                             platform::RunLoop& main, PhotoReceiver& receiver)
    : source_(source), main_(main), receiver_(receiver), f35_(focalLength35(device.platform())) {
  if (device.coresCount() > 1) {
    switchPhoto();
  } else {
    switchVGA();
  }
}

void CameraManager::start() {
  firstCapture_ = true;
  // Advancing the run means any photo still in flight from an earlier run fails the run check in
  // capture()'s posted task.
  ++run_;
  source_.startRunning();
  setFocusMode(kModeContinuousAuto);
  setWhiteBalanceMode(kModeContinuousAuto);
  if (exposureLockOnFirstShot_) setExposureMode(kModeContinuousAuto);
}

void CameraManager::stop() { source_.stopRunning(); }

void CameraManager::capture() {
  // The run is read when the capture is requested. The callback keeps raw pointers plus this
  // value, and the posted task compares it with run_ on the main thread.
  const std::uint64_t run = run_.load();
  platform::RunLoop* main = &main_;
  PhotoReceiver* receiver = &receiver_;
  std::atomic<std::uint64_t>* current = &run_;
  source_.captureStillImage([main, receiver, current, run](Result<platform::StillImage> still) {
    if (!still) {
      LOG(ERROR) << still.error().message;
      return;
    }
    Photo photo;
    photo.exposure = exposureFromAttachments(still->attachments);
    photo.imageBytes = std::move(still->jpeg);
    main->post([receiver, current, run, photo = std::move(photo)]() mutable {
      if (current->load() != run) {
        LOG(WARNING) << "camera: dropping a photo taken before the camera was restarted";
        return;
      }
      receiver->photoTaken(std::move(photo));
    }, platform::cancellationToken(receiver));
  });
  // The locks are requested right after the first shot is asked for, without waiting for its photo
  // to arrive.
  if (firstCapture_) {
    firstCapture_ = false;
    setFocusMode(kModeLocked);
    setWhiteBalanceMode(kModeLocked);
    if (exposureLockOnFirstShot_) setExposureMode(kModeLocked);
  }
}

bool CameraManager::setMode(CameraControl control, int mode) {
  // If the configuration lock can't be taken, the mode is left alone and false is returned.
  // Otherwise the source is unlocked whether or not the mode was supported.
  if (!source_.lockForConfiguration()) return false;
  const bool supported = source_.isModeSupported(control, mode);
  if (supported) source_.setMode(control, mode);
  source_.unlockForConfiguration();
  return supported;
}

bool CameraManager::isFlashAvailable() const {
  return source_.isModeSupported(CameraControl::kFlash, kFlashOn);
}

void CameraManager::resetModes() {
  setWhiteBalanceMode(kModeContinuousAuto);
  setFocusMode(kModeContinuousAuto);
  setExposureMode(kModeContinuousAuto);
}

void CameraManager::switchVGA() {
  source_.setPreset(platform::CameraPreset::kVga640x480);
  isHD_ = false;
}

void CameraManager::switchPhoto() {
  source_.setPreset(platform::CameraPreset::kPhoto);
  isHD_ = true;
}

double CameraManager::exposureFromAttachments(const nlohmann::json& attachments) {
  if (!attachments.is_object()) return kDefaultExposureSeconds;
  const nlohmann::json* dict = nullptr;
  // MetadataDictionary takes precedence over {Exif}, and a key holding a non-object is skipped as
  // if it were absent.
  for (const char* key : {"MetadataDictionary", "{Exif}"}) {
    auto it = attachments.find(key);
    if (it != attachments.end() && it->is_object()) {
      dict = &*it;
      break;
    }
  }
  if (!dict) return kDefaultExposureSeconds;
  auto it = dict->find("ExposureTime");
  if (it == dict->end() || !it->is_number()) return kDefaultExposureSeconds;
  const double t = it->get<double>();
  // A zero or negative time would make the hold time shorter than the sensor can settle in.
  return t > 0 ? t : kDefaultExposureSeconds;
}

}  // namespace kv::capture
