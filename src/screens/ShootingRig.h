// ShootingRig: the capture hardware as a shooting screen uses it: the session (Monitor) on the
// rig's camera and sensors, the device's profile, its position, the camera preview, and where
// the engine writes its work file. The application's rig is the simulated one (SimulatedRig);
// a device build would put its camera and sensors behind the same interface.
// Lives on the main thread; owned by the shooting screen that runs it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "capture/session/DeviceHardware.h"
#include "capture/session/Monitor.h"
#include "capture/session/MonitorDelegate.h"
#include "platform/LocationSource.h"
#include "platform/WeakPtr.h"
#include "ui/FrameView.h"

namespace kv::screens {

class ShootingRig {
 public:
  virtual ~ShootingRig() = default;
  virtual capture::Monitor& monitor() = 0;
  virtual const capture::DeviceProfile& deviceProfile() const = 0;
  // The device's position now (none without a fix).
  virtual std::optional<platform::GeoLocation> location() const = 0;
  // Where the engine writes the panorama before it is tagged (deleted afterwards).
  virtual std::filesystem::path workFile() const = 0;
  // The camera preview as the device is held now (portrait, 3:4).
  virtual std::shared_ptr<const ui::PixelFrame> previewFrame() = 0;
  // The screen that hears the session's events.
  virtual void setScreen(WeakPtr<capture::MonitorDelegate> screen) = 0;
  // Moves the rig on by the real time that passed (a simulated rig runs its virtual clock by
  // it; a device's hardware runs by itself).
  virtual void advance(double /*realSeconds*/) {}
  // Whether the rig is ready to run (its sources set up); the error says why not.
  virtual Status prepare() = 0;
};

}  // namespace kv::screens
