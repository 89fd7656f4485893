/*
 * Runs the capture session on the main thread. The constructor builds the camera manager first,
 * then the engine manager, which takes the camera's f35 focal length, then the tracker, which is
 * handed the engine's shooting state. Each operation asserts the main thread and posts its work to
 * the orientation, engine or main loop, keyed by the receiving object so that cancelTasksFor can
 * drop it; only photoTaken and genEquiAt wait. isShooting_ gates photo delivery and finishing, and
 * lastEventState_ filters repeated compass events. Engine and auto-save results come back through
 * the EngineEvents callbacks and are passed on to the weakly held delegate.
 */
#include "capture/session/Monitor.h"

#include <atomic>

#include "capture/session/ShootingSettings.h"
#include "platform/Application.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {
// Atomic, so instance() can be read from any thread; setInstance and instance only store and load
// the pointer.
std::atomic<Monitor*> gInstance{nullptr};
}  // namespace

Monitor::Monitor(Loops loops, Sources sources, const DeviceHardware& device,
                 std::filesystem::path documents, platform::NotificationCenter& notes)
    : loops_(loops), notes_(notes) {
  camMgr_ = std::make_unique<CameraManager>(sources.camera, device, loops_.main, *this);
  engineMgr_ = std::make_unique<EngineManager>(
      EngineLoops{loops_.engine, loops_.orientation, loops_.main, loops_.background},
      camMgr_->f35(), device.profile(), std::move(documents), *this);
  rpyMgr_ = std::make_unique<RollPitchYawManager>(loops_.orientation, loops_.main, sources.sensors,
                                                  sources.location, *this, notes_);
  rpyMgr_->setShootingState(&engineMgr_->shM());
  onWillEnterForeground_ =
      notes_.observe(platform::kApplicationWillEnterForegroundNotification,
                     [this](const platform::Note&) { willEnterForeground(); });
}

Monitor::~Monitor() {
  // Ends the process if this is the installed instance; only Monitors that were never installed,
  // as in tests, get past this.
  CHECK(gInstance.load() != this) << "the process's Monitor must live as long as the process";
  onWillEnterForeground_.reset();
  // Quiet the threads before the parts go: the tracker first (it posts to everyone), then the
  // engine and the background queue, then whatever they posted here.
  loops_.orientation.postAndWait([this] { rpyMgr_->stop(); });
  rpyMgr_.reset();
  loops_.engine.cancelTasksFor(engineMgr_.get());
  engineMgr_.reset();
  // Waiting for an empty task on the background queue lets a running auto-save finish; the
  // doneAutoSaving it posts to main carries this object's token and is cancelled on the next line.
  loops_.background.postAndWait([] {});
  // Every task for this object carries the one token (whichever interface it was posted to).
  loops_.main.cancelTasksFor(platform::cancellationToken(this));
}

Monitor* Monitor::instance() { return gInstance.load(); }
void Monitor::setInstance(Monitor* monitor) { gInstance.store(monitor); }

void Monitor::assertOnMain() const {
  DCHECK(loops_.main.runsTasksOnCurrentThread())
      << "Monitor is used on the main run loop's thread only, called from another";
}

void Monitor::restart() {
  assertOnMain();
  // Pending engine work, such as queued loadImage calls, is dropped before reInit is queued, so
  // none of it runs after the reset.
  loops_.engine.cancelTasksFor(engineMgr_.get());
  resetEngine();
  RollPitchYawManager* rpy = rpyMgr_.get();
  loops_.orientation.post([rpy] { rpy->start(); }, rpy);
  CameraManager* cam = camMgr_.get();
  loops_.main.post([cam] { cam->start(); }, platform::cancellationToken(this));
  isShooting_ = false;
}

// Uses a 360-degree limit and the camera's HD setting, with no auto-save.
void Monitor::startShooting() { startShootingHD(camMgr_->isHD(), 360, false); }

void Monitor::startShootingWithMaxFovX(int maxFovX) {
  startShootingHD(camMgr_->isHD(), maxFovX, false);
}

void Monitor::startShootingHD(bool hd, int maxFovX, bool autoSave) {
  assertOnMain();
  EngineManager* engine = engineMgr_.get();
  // Read at each start: with no settings object the export is off, and any nonzero stored value
  // turns it on.
  const bool fullResolution =
      defaults_ && defaults_->integerForKey(kShootingFullResolutionKey) != 0;
  loops_.engine.post(
      [engine, hd, autoSave, maxFovX, fullResolution] {
        engine->startShooting(hd, autoSave, maxFovX, fullResolution);
      },
      engine);
  isShooting_ = true;
}

void Monitor::takePhoto() {
  assertOnMain();
  CameraManager* cam = camMgr_.get();
  loops_.main.post([cam] { cam->capture(); }, platform::cancellationToken(this));
  if (MonitorDelegate* d = delegate()) d->takingPhoto();
}

void Monitor::photoTaken(Photo photo) {
  assertOnMain();
  if (!isShooting_) {
    VLOG(1) << "photo arrived after the session ended; dropped";
    return;
  }
  RollPitchYawManager* rpy = rpyMgr_.get();
  const double exposure = photo.exposure;
  // Blocks until the tracker has handled this photo's exposure, so the imageData read on the next
  // line is taken after that.
  loops_.orientation.postAndWait([rpy, exposure] { rpy->photoTaken(exposure); });
  photo.imageData = engineMgr_->shM().imageData();
  EngineManager* engine = engineMgr_.get();
  loops_.engine.post(
      [engine, photo = std::move(photo)]() mutable { engine->loadImage(std::move(photo)); },
      engine);
}

void Monitor::stopShooting() {
  assertOnMain();
  // Cancel first: the engine's pending work is dropped, the reset that follows is kept.
  loops_.engine.cancelTasksFor(engineMgr_.get());
  resetEngine();
  RollPitchYawManager* rpy = rpyMgr_.get();
  loops_.orientation.post([rpy] { rpy->stop(); }, rpy);
  CameraManager* cam = camMgr_.get();
  loops_.main.post([cam] { cam->stop(); }, platform::cancellationToken(this));
  isShooting_ = false;
}

void Monitor::finishShooting() {
  assertOnMain();
  RollPitchYawManager* rpy = rpyMgr_.get();
  loops_.orientation.post([rpy] { rpy->stop(); }, rpy);
  CameraManager* cam = camMgr_.get();
  loops_.main.post([cam] { cam->stop(); }, platform::cancellationToken(this));
  // The tracker and camera are stopped either way, but the engine finish and shootingCompleted
  // happen only once per shooting session.
  if (isShooting_) {
    EngineManager* engine = engineMgr_.get();
    loops_.engine.post([engine] { engine->finishShooting(); }, engine);
    if (MonitorDelegate* d = delegate()) d->shootingCompleted();
    isShooting_ = false;
  }
}

void Monitor::resetEngine() {
  EngineManager* engine = engineMgr_.get();
  loops_.engine.post([engine] { engine->reInit(); }, engine);
}

void Monitor::doneStitching(int fovx) {
  assertOnMain();
  if (MonitorDelegate* d = delegate()) d->stitchingCompleted({{"fovx", fovx}});
}

void Monitor::doneAutoSaving() {
  assertOnMain();
  if (MonitorDelegate* d = delegate()) d->autoSavingCompleted();
}

void Monitor::deviceVerticalityChanged(bool isVertical) {
  assertOnMain();
  if (MonitorDelegate* d = delegate()) d->deviceVerticalityChanged(isVertical);
}

void Monitor::compassEvent() {
  assertOnMain();
  const ShootingManager& sh = engineMgr_->shM();
  // Interference with one shot restarts the session, and with two or more it finishes the session;
  // both report 3. Without shooting, heading accuracy 0 gives 1 and any other accuracy gives 2.
  int event = kCompassUsable;
  if (sh.compassInterference()) {
    if (isShooting_) {
      if (sh.shotCount() < 2) {
        restart();
      } else {
        finishShooting();
      }
      event = kCompassInterrupted;
    } else {
      event = rpyMgr_->headingAccuracy() == 0 ? kCompassInitializing : kCompassNeedsCalibration;
    }
  }
  // Only changes reach the delegate; lastEventState_ starts at 1, so an initial "initializing"
  // state is never reported.
  if (event != lastEventState_) {
    if (MonitorDelegate* d = delegate()) d->compassEvent({{"event", event}});
    lastEventState_ = event;
  }
}

Status Monitor::genEquiAt(const std::filesystem::path& name, unsigned height, unsigned width,
                          unsigned maxWidth) {
  assertOnMain();
  Status result;
  EngineManager* engine = engineMgr_.get();
  // The lambda captures name and result by reference, which holds because postAndWait returns only
  // once the task is done.
  loops_.engine.postAndWait([&] {
    result = engine->genEqui(name, static_cast<int>(height), static_cast<int>(width),
                             static_cast<int>(maxWidth));
  });
  return result;
}

void Monitor::onEngineThenMain(std::function<void(EngineManager&)> work, platform::Task reply) {
  assertOnMain();
  EngineManager* engine = engineMgr_.get();
  platform::RunLoop* main = &loops_.main;
  const void* token = platform::cancellationToken(this);
  // Keyed by the engine, so restart and stopShooting drop work that has not begun; the reply
  // carries this Monitor's token, which the destructor cancels.
  loops_.engine.post(
      [engine, main, token, work = std::move(work), reply = std::move(reply)]() mutable {
        work(*engine);
        main->post(std::move(reply), token);
      },
      engine);
}

void Monitor::willEnterForeground() {
  assertOnMain();
  // Unlike stopShooting, this leaves the tracker and camera running and cancels no pending engine
  // work; only the engine is reset.
  if (isShooting_) {
    resetEngine();
    isShooting_ = false;
  }
}

}  // namespace kv::capture
