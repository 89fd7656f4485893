/*
 * Runs one simulated capture. prepare builds the person, camera, sensors, location source and
 * Monitor on a manual clock. run presses Start, steps the virtual clock in 10 ms increments until
 * shooting ends, and then waits for the stitch. Each step first moves the person and the clock
 * (moveOn), then drains the capture loops (settleLoops), so every thread finishes the work due at
 * that moment before time moves again. Monitor reports back through the delegate overrides, which
 * record state that run polls and then forward each event to an optional screen.
 */
#include "capture/session/SimulatedSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "capture/session/DeviceCategory.h"
#include "capture/sim/Replay.h"
#include "capture/sim/SimulatedCamera.h"
#include "capture/sim/SimulatedLocation.h"
#include "capture/sim/SimulatedPerson.h"
#include "capture/sim/SimulatedSensors.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {

// kStep and kStepSeconds describe the same 10 ms: moveOn advances the person by one and the clock
// by the other, so changing only one lets them drift apart.
constexpr auto kStep = std::chrono::milliseconds(10);
constexpr double kStepSeconds = 0.01;
constexpr double kDeg = std::numbers::pi / 180;

double realSecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

SimulatedSession::SimulatedSession(SimulatedSessionOptions options, platform::ManualClock& clock,
                                   platform::RunLoop& main)
    : options_(std::move(options)), clock_(clock), main_(main), device_([&] {
        // singleCore forces one core onto the profile, whatever the platform name gives.
        DeviceProfile d = DeviceProfile::simulated(options_.platform);
        if (options_.singleCore) d.coresCount = 1;
        return d;
      }()) {}

SimulatedSession::~SimulatedSession() {
  // The delegate is cleared first, so nothing the Monitor does while it is torn down calls back
  // into a session that is being destroyed.
  if (monitor_) {
    monitor_->setDelegate(nullptr);
    monitor_.reset();
  }
  // The threads go before the sources they read.
  threads_.reset();
}

Status SimulatedSession::prepare() {
  // Once the monitor exists a second call does nothing, which lets run() call prepare() after a
  // test already did.
  if (monitor_) return Status::Ok();
  if (options_.threads) threads_ = std::make_unique<CaptureThreads>(clock_);
  // Without capture threads every role collapses onto main_, which makes the session
  // single-threaded.
  platform::RunLoop& orientation = threads_ ? threads_->orientation() : main_;
  platform::RunLoop& engine = threads_ ? threads_->engine() : main_;
  platform::RunLoop& background = threads_ ? threads_->background() : main_;

  if (!options_.replayDirectory.empty()) {
    auto recorded = sim::RecordedCapture::read(options_.replayDirectory);
    if (!recorded) return recorded.error();
    person_ = std::make_unique<sim::ReplayPerson>(recorded->record);
    camera_ = std::make_unique<sim::ReplayCamera>(std::move(recorded->photos), main_);
  } else {
    if (!options_.scene || options_.scene->empty()) return Error("no scene to shoot");
    if (options_.person) {
      person_ = options_.person;
    } else {
      sim::PersonOptions person;
      person.seed = options_.seed;
      person_ = std::make_shared<sim::SimulatedPerson>(person);
    }
    sim::SimulatedCameraOptions camera;
    camera.seed = static_cast<std::uint32_t>(options_.seed);
    camera.focal35mm = static_cast<float>(focalLength35(device_.platform()));
    camera.photoWidth = options_.photoWidth;
    camera.photoHeight = options_.photoHeight;
    // Photos are developed off the main loop, as a device's camera does; the lockstep step()
    // waits for them like for any other thread.
    camera.develop = &background;
    auto simCamera =
        std::make_unique<sim::SimulatedCamera>(options_.scene, *person_, main_, camera);
    // Kept before the move so run() can read the true shot orientations; it stays null when
    // replaying, and shotOrientations is then left empty.
    simCamera_ = simCamera.get();
    camera_ = std::move(simCamera);
  }
  sim::SensorOptions sensors;
  sensors.seed = options_.seed;
  sensors.deviceMotion = !options_.compass;
  sensors_ = std::make_unique<sim::SimulatedSensors>(*person_, clock_, sensors);
  locationSource_ = std::make_unique<sim::SimulatedLocation>(main_, options_.location);

  monitor_ = std::make_unique<Monitor>(Monitor::Loops{main_, orientation, engine, background},
                                       Monitor::Sources{*sensors_, *camera_, locationSource_.get()},
                                       device_, options_.documents);
  monitor_->setDelegate(weak_.get());
  monitor_->setUserDefaults(options_.defaults);
  settle();
  return Status::Ok();
}

void SimulatedSession::settle() { settleLoops(true); }

void SimulatedSession::settleLoops(bool engineToo) {
  // Everything due now, on every loop, until a whole round runs nothing new on the main loop.
  // Work posted between loops at this moment is picked up by the next round.
  for (int round = 0; round < 1000; ++round) {
    if (threads_) {
      // An empty postAndWait returns once that thread has run everything queued before it.
      threads_->orientation().postAndWait([] {});
      if (engineToo) {
        threads_->engine().postAndWait([] {});
        threads_->background().postAndWait([] {});
      }
    }
    // Only the main loop's count ends the settle; the other threads are checked by the next
    // round's waits.
    if (main_.runUntilIdle() == 0) return;
  }
  LOG(WARNING) << "rig: the capture loops keep posting at one moment";
}

void SimulatedSession::step() {
  moveOn();
  settleLoops(true);
}

void SimulatedSession::stepLive() {
  moveOn();
  settleLoops(false);
}

void SimulatedSession::moveOn() {
  const ShootingManager& sh = monitor_->engineMgr().shM();
  sim::Guidance g;
  g.started = monitor_->isShooting();
  g.meetProgress = sh.meetProgress();
  g.upright = upright_;
  g.shotCount = sh.shotCount();
  person_->step(kStepSeconds, g);
  clock_.advance(kStep);
}

Result<SimulatedSessionResult> SimulatedSession::run() {
  if (Status s = prepare(); !s) return s.error();
  SimulatedSessionResult result;
  Monitor& monitor = *monitor_;
  const ShootingManager& sh = monitor.engineMgr().shM();
  const auto* replay = dynamic_cast<const sim::ReplayPerson*>(person_.get());

  monitor.rpyMgr().startLocation();
  // The person raises the device and waits for the sensors (the compass's field statistics
  // need a moment to settle) before pressing Start.
  const int settleSteps = options_.compass ? 300 : 50;
  auto pressStart = [&] {
    monitor.restart();
    settle();
    for (int i = 0; i < settleSteps; ++i) step();
    monitor.startShootingHD(monitor.camMgr().isHD(), options_.maxFovX, options_.autoSave);
    settle();
  };
  pressStart();
  int attempts = 1;

  const auto rigStart = std::chrono::steady_clock::now();
  const double startSeconds = std::chrono::duration<double>(clock_.monotonic()).count();
  int reported = -1;
  double lastShotSeconds = startSeconds;
  double replayDoneSeconds = -1;
  while (true) {
    if (!monitor.isShooting()) {
      // Discarded (compass interference before the second shot): the shooting screen is back
      // at its start button, and the person presses it again.
      if (shootingCompleted_ || attempts >= 3) break;
      ++attempts;
      ++result.restarts;
      // Resetting reported makes the restarted session's first shot count get reported again.
      reported = -1;
      pressStart();
      continue;
    }
    step();
    const double now = std::chrono::duration<double>(clock_.monotonic()).count();
    // reported starts at -1, so the first step reports even a shot count of 0.
    if (sh.shotCount() != reported) {
      reported = sh.shotCount();
      lastShotSeconds = now;
      if (options_.onProgress) options_.onProgress(reported, sh.coverage() / kDeg);
    }
    if (replay && replay->isDone() && !monitor.camMgr().isCapturing()) {
      // Every recorded photo is in: give the last one a moment, then stop as the user would.
      if (replayDoneSeconds < 0) replayDoneSeconds = now;
      // The 0.5 s is virtual time: about 50 steps after the recorded person finished with no photo
      // in flight.
      if (now - replayDoneSeconds > 0.5 && monitor.isShooting()) monitor.finishShooting();
    }
    if (now - startSeconds > options_.timeLimitSeconds && monitor.isShooting()) {
      result.finishedByTimeLimit = true;
      monitor.finishShooting();
    }
  }
  // Reached when every attempt was discarded, or when shooting stopped without shootingCompleted.
  if (!shootingCompleted_) return Error("the capture was discarded and never finished");
  result.captureSeconds = lastShotSeconds - startSeconds;

  for (int i = 0; !stitchedFovx_ || (options_.autoSave && !autoSaved_); ++i) {
    // The engine finishes on its own thread; the clock moves on as the screen's would.
    if (i > 60 * 100) return Error("the engine did not finish the panorama");
    step();
  }
  double stitchSeconds = 0;
  // Read on the engine's own thread, as the frame count is below.
  monitor.engineMgr().thread().postAndWait(
      [&] { stitchSeconds = monitor.engineMgr().stitchSeconds(); });
  result.stitchRealSeconds = stitchSeconds;
  // The rig waits for the engine at every step, so its own share is the rest.
  result.rigRealSeconds = std::max(0.0, realSecondsSince(rigStart) - stitchSeconds);

  result.shots = sh.shotCount();
  result.fovx = *stitchedFovx_;
  result.isFullCircle = sh.isFullCircle();
  result.coverageDegrees = sh.coverage() / kDeg;
  result.direction = sh.direction();
  main_.runUntilIdle();
  monitor.engineMgr().thread().postAndWait(
      [&] { result.photosStitched = monitor.engineMgr().panorama().frameCount(); });
  if (simCamera_) {
    result.shotOrientations = simCamera_->shots();
  }
  result.compassEvents = compassEvents_;
  return result;
}

void SimulatedSession::takingPhoto() {
  if (auto* s = screen_.get()) s->takingPhoto();
}

void SimulatedSession::shootingCompleted() {
  shootingCompleted_ = true;
  if (auto* s = screen_.get()) s->shootingCompleted();
}

void SimulatedSession::stitchingCompleted(const nlohmann::json& info) {
  // A missing fovx key still sets stitchedFovx_, to 0, which ends run's wait loop.
  stitchedFovx_ = info.value("fovx", 0);
  if (auto* s = screen_.get()) s->stitchingCompleted(info);
}

void SimulatedSession::deviceVerticalityChanged(bool isVertical) {
  upright_ = isVertical;
  if (auto* s = screen_.get()) s->deviceVerticalityChanged(isVertical);
}

void SimulatedSession::compassEvent(const nlohmann::json& info) {
  // A missing event key records 0.
  compassEvents_.push_back(info.value("event", 0));
  if (auto* s = screen_.get()) s->compassEvent(info);
}

void SimulatedSession::autoSavingCompleted() {
  autoSaved_ = true;
  if (auto* s = screen_.get()) s->autoSavingCompleted();
}

}  // namespace kv::capture
