// SimulatedRig: the shooting screens' rig on the simulated capture (SimulatedSession): a
// virtual phone in an equirectangular scene, turned by the scripted person or by the user
// (drag and arrow keys through user()). Its session runs on a virtual clock that the rig moves
// in 10 ms steps: the desktop calls advance() with the real time that passed, tests call step().
// The camera preview is rendered from the scene at the device's orientation, at most once per
// step.
//
// Lives on the main thread (its session's main loop is bound to it); owned by the shooting
// screen. Destroying it stops the capture threads.
#pragma once

#include <memory>

#include "capture/session/SimulatedSession.h"
#include "capture/sim/UserPerson.h"
#include "capture/sim/VirtualCamera.h"
#include "screens/ShootingRig.h"

namespace kv::screens {

struct SimulatedRigOptions {
  std::shared_ptr<const capture::RgbImage> scene;  // equirectangular; required
  bool userSteers = false;  // the user turns the phone instead of the scripted person
  std::uint64_t seed = 1;
  std::string platform = "iPhone4,1";
  int photoWidth = 2592, photoHeight = 1936;
  bool singleCore = false;  // 640 x 480 photos, low-resolution stitching (fast)
  std::optional<platform::GeoLocation> location;
  std::filesystem::path documents;  // holds the work file
  int previewWidth = 240;           // portrait preview width in pixels (height 4/3 of it)
};

class SimulatedRig : public ShootingRig {
 public:
  explicit SimulatedRig(SimulatedRigOptions options);
  ~SimulatedRig() override;

  Status prepare() override;
  capture::Monitor& monitor() override { return session_->monitor(); }
  const capture::DeviceProfile& deviceProfile() const override {
    return session_->device().profile();
  }
  std::optional<platform::GeoLocation> location() const override { return options_.location; }
  std::filesystem::path workFile() const override { return options_.documents / "equi.jpg"; }
  std::shared_ptr<const ui::PixelFrame> previewFrame() override;
  void setScreen(WeakPtr<capture::MonitorDelegate> screen) override;

  // One 10 ms step of the virtual clock: the person moves, every capture thread settles
  // (repeatable: the same seed gives the same capture).
  void step();
  // Steps for `realSeconds` of real time (at most a quarter second at once) without waiting for
  // the engine or the background queue (SimulatedSession::stepLive): the screen's main loop
  // runs on while a photo is stitched.
  void advance(double realSeconds) override;
  // The person at the desktop (null when the scripted person turns the phone).
  capture::sim::UserPerson* user() { return user_.get(); }
  double virtualSeconds() const;

 private:
  SimulatedRigOptions options_;
  platform::ManualClock clock_;
  platform::RunLoop loop_{clock_};
  std::shared_ptr<capture::sim::UserPerson> user_;
  std::unique_ptr<capture::SimulatedSession> session_;
  std::unique_ptr<capture::sim::VirtualCamera> previewCamera_;
  std::shared_ptr<const ui::PixelFrame> preview_;
  bool previewStale_ = true;
  double pending_ = 0;
};

}  // namespace kv::screens
