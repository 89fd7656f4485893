// Monitor: the capture session as the shooting screens see it. Owns the camera manager, the
// orientation tracker and the engine manager, routes work to their threads and reports to its
// delegate (MonitorDelegate).
//
//   idle --startShooting--> shooting --finishShooting--> finished: shootingCompleted, then
//    ^  (restart: sensors         |   (circle closed,            stitchingCompleted {"fovx"},
//    |   and camera run)          |    finish gesture,           autoSavingCompleted (auto-save)
//    |                            |    compass with >= 2 shots,
//    +------ restart / stopShooting / compass with < 2 shots / back to foreground (discarded)
//
// (1) isShooting is true exactly in "shooting"; a photo that arrives outside it is dropped.
// (2) Between a triggered shot and its photo's arrival no further shot is triggered (tracker).
//
// Threads: every public operation runs on the main thread (the given main loop); it waits only
// for the tracker's photoTaken and for genEquiAt (onEngineThenMain is its waiting-free form).
// Work goes to the orientation and engine threads by posting. One per process: the application
// installs it with setInstance() and never destroys it (destroying the installed instance stops
// the program).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "capture/session/CameraManager.h"
#include "capture/session/DeviceHardware.h"
#include "capture/session/EngineManager.h"
#include "capture/session/MonitorDelegate.h"
#include "capture/session/RollPitchYawManager.h"
#include "platform/CameraSource.h"
#include "platform/LocationSource.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/SensorSource.h"
#include "platform/UserDefaults.h"
#include "platform/WeakPtr.h"

namespace kv::capture {

class Monitor : public TrackerEvents, public PhotoReceiver, public EngineEvents {
 public:
  struct Loops {
    platform::RunLoop& main;
    platform::RunLoop& orientation;
    platform::RunLoop& engine;
    platform::RunLoop& background;
  };
  struct Sources {
    platform::SensorSource& sensors;
    platform::CameraSource& camera;
    platform::LocationSource* location = nullptr;  // may be null
  };

  // Everything referenced outlives this. `documents` holds the auto-save directory.
  Monitor(Loops loops, Sources sources, const DeviceHardware& device,
          std::filesystem::path documents,
          platform::NotificationCenter& notes = platform::NotificationCenter::defaultCenter());
  ~Monitor() override;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The process's Monitor, once the application has installed it (null before).
  static Monitor* instance();
  static void setInstance(Monitor* monitor);

  void setDelegate(WeakPtr<MonitorDelegate> delegate) { delegate_ = std::move(delegate); }
  // The shooting settings the engine reads when shooting starts (the full-resolution export);
  // not owned, outlives this or is reset to null. None: the settings' defaults.
  void setUserDefaults(platform::UserDefaults* defaults) { defaults_ = defaults; }
  CameraManager& camMgr() { return *camMgr_; }
  RollPitchYawManager& rpyMgr() { return *rpyMgr_; }
  EngineManager& engineMgr() { return *engineMgr_; }
  bool isShooting() const { return isShooting_; }

  void restart();
  void startShooting();
  void startShootingWithMaxFovX(int maxFovX);
  void startShootingHD(bool hd, int maxFovX, bool autoSave);
  void stopShooting();
  void resetEngine();
  // Writes the stitched panorama (waits for the engine).
  Status genEquiAt(const std::filesystem::path& name, unsigned height, unsigned width,
                   unsigned maxWidth);
  // Runs `work` with the engine on the engine thread, after the work queued there, then `reply`
  // on the main thread: the main thread goes on meanwhile. A restart drops work that has not
  // begun (and so its reply); the reply is dropped too if this Monitor goes first.
  void onEngineThenMain(std::function<void(EngineManager&)> work, platform::Task reply);

  // TrackerEvents (posted by the tracker).
  void takePhoto() override;
  void finishShooting() override;
  void compassEvent() override;
  void deviceVerticalityChanged(bool isVertical) override;
  // PhotoReceiver (posted by the camera).
  void photoTaken(Photo photo) override;
  // EngineEvents (posted by the engine).
  void doneStitching(int fovx) override;
  void doneAutoSaving() override;

  void willEnterForeground();

 private:
  void assertOnMain() const;
  MonitorDelegate* delegate() const { return delegate_.get(); }

  Loops loops_;
  platform::NotificationCenter& notes_;
  WeakPtr<MonitorDelegate> delegate_;
  platform::UserDefaults* defaults_ = nullptr;
  std::unique_ptr<CameraManager> camMgr_;
  std::unique_ptr<EngineManager> engineMgr_;
  std::unique_ptr<RollPitchYawManager> rpyMgr_;
  bool isShooting_ = false;
  int lastEventState_ = kCompassInitializing;
  platform::Subscription onWillEnterForeground_;
};

}  // namespace kv::capture
