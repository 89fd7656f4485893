/*
 * Orientation tracker. A 10 ms repeating timer on the tracker's run loop calls update, which reads
 * the sensor source, feeds the published ShootingManager and posts TrackerEvents to the main loop.
 * start opens the sensors if needed and starts either device motion or accelerometer and heading.
 * It then lowers the readiness flag and starts the timer. stop, and the resign-active and
 * background notifications, stop the timer again; entering the background also closes the sensors.
 * Two flags gate what the tick may post. checkToShoot_ is cleared by each triggered shot and
 * raised again by photoTaken, or by a timer start. checkToFinish_ is cleared by a shot or a finish
 * and raised again by photoTaken.
 */
#include "capture/session/RollPitchYawManager.h"

#include <cmath>

#include "platform/Application.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {
// 10 ms between ticks, that is 100 ticks per second.
constexpr platform::Duration kTickInterval = std::chrono::milliseconds(10);
}  // namespace

RollPitchYawManager::RollPitchYawManager(platform::RunLoop& thread, platform::RunLoop& main,
                                         platform::SensorSource& sensors,
                                         platform::LocationSource* location,
                                         TrackerEvents& events,
                                         platform::NotificationCenter& notes)
    : thread_(thread),
      main_(main),
      sensors_(sensors),
      locationSource_(location),
      events_(events),
      notes_(notes),
      timer_(thread) {
  // Opening the sensors is posted to the tracker's thread so it runs where assertOnThread expects.
  // It is posted under `this`, so the destructor's cancelTasksFor drops it if it has not run yet.
  thread_.post([this] { create(); }, this);
  if (locationSource_) {
    // Positions arrive on the main thread (startLocation is called there).
    locationSource_->setHandlers(
        [this](const platform::GeoLocation& l) { location_ = l; },
        [this](const Error& e) {
          VLOG(1) << "location: " << e.message;  // no fix is normal indoors
          locationSource_->stopUpdatingLocation();
          location_.reset();
        });
  }
}

RollPitchYawManager::~RollPitchYawManager() {
  // Only tests destroy a tracker; the application keeps its one for the life of the process.
  thread_.cancelTasksFor(this);
  if (locationSource_) locationSource_->setHandlers(nullptr, nullptr);
}

void RollPitchYawManager::assertOnThread() const {
  DCHECK(thread_.runsTasksOnCurrentThread())
      << "RollPitchYawManager is used on the orientation thread only, called from another";
}

void RollPitchYawManager::create() {
  assertOnThread();
  // If the sensors are already open, they are closed before being opened again.
  if (sensors_.isOpen()) destroySensors();
  sensors_.open();
}

void RollPitchYawManager::destroySensors() {
  assertOnThread();
  sensors_.close();
}

void RollPitchYawManager::start() {
  assertOnThread();
  // The handler only posts, so didEnterBackground runs on the tracker's thread whichever thread
  // delivers the notification.
  onDidEnterBackground_ = notes_.observe(platform::kApplicationDidEnterBackgroundNotification,
                                         [this](const platform::Note&) {
                                           thread_.post([this] { didEnterBackground(); }, this);
                                         });
  if (!sensors_.isOpen()) create();
  canShowCalibration_ = true;
  location_.reset();
  // Device motion is preferred. Without it, the accelerometer and the heading are each started
  // only if that sensor is available.
  if (sensors_.isDeviceMotionAvailable()) {
    sensors_.startDeviceMotionUpdates();
  } else {
    if (sensors_.isAccelerometerAvailable()) sensors_.startAccelerometerUpdates();
    if (sensors_.isHeadingAvailable()) sensors_.startUpdatingHeading();
  }
  {
    std::lock_guard<std::mutex> lock(readyMutex_);
    isReady_ = false;
  }
  hadCompassInterference_ = false;
  startTimer();
}

void RollPitchYawManager::stop() {
  assertOnThread();
  canShowCalibration_ = false;
  // stop checks which updates are active rather than available, so it undoes whichever branch
  // start took.
  if (sensors_.isDeviceMotionActive()) {
    sensors_.stopDeviceMotionUpdates();
  } else {
    if (sensors_.isAccelerometerActive()) sensors_.stopAccelerometerUpdates();
    // Heading updates keep running until the sensors are destroyed.
    if (sensors_.isHeadingAvailable()) sensors_.dismissHeadingCalibrationDisplay();
  }
  stopTimer();
}

void RollPitchYawManager::startTimer() {
  assertOnThread();
  // While the timer runs, only the resign-active observer is held. willResignActive swaps it for
  // the become-active observer, and didBecomeActive swaps it back by calling startTimer.
  onDidBecomeActive_.reset();
  onWillResignActive_ = notes_.observe(platform::kApplicationWillResignActiveNotification,
                                       [this](const platform::Note&) {
                                         thread_.post([this] { willResignActive(); }, this);
                                       });
  timer_.start(kTickInterval, [this] { update(); });
  // Every timer start re-arms shooting and makes the next tick report the upright state even if it
  // has not changed.
  checkToShoot_ = true;
  forceVerticalityEvent_ = true;
}

void RollPitchYawManager::stopTimer() {
  assertOnThread();
  timer_.stop();
}

void RollPitchYawManager::willResignActive() {
  assertOnThread();
  onWillResignActive_.reset();
  onDidBecomeActive_ = notes_.observe(platform::kApplicationDidBecomeActiveNotification,
                                      [this](const platform::Note&) {
                                        thread_.post([this] { didBecomeActive(); }, this);
                                      });
  stopTimer();
}

void RollPitchYawManager::didBecomeActive() {
  assertOnThread();
  onDidBecomeActive_.reset();
  startTimer();
}

void RollPitchYawManager::didEnterBackground() {
  assertOnThread();
  onWillResignActive_.reset();
  onDidBecomeActive_.reset();
  // All three observers are dropped, so only a new start() watches the lifecycle again.
  onDidEnterBackground_.reset();
  stop();
  destroySensors();  // the next start() creates them again
}

void RollPitchYawManager::post(void (TrackerEvents::*event)()) {
  TrackerEvents* events = &events_;
  // Posted with a cancellation token derived from the events object rather than from the tracker.
  main_.post([events, event] { (events->*event)(); }, platform::cancellationToken(events));
}

void RollPitchYawManager::update() {
  ShootingManager* sh = shootingState_.load();
  // Until a shooting state is published, a tick reads no sensors, posts nothing and leaves the
  // readiness flag down.
  if (!sh) return;
  // readyAnnounced_ is never reset, so only the first tick that finds a shooting state raises the
  // flag and wakes waiters.
  if (!readyAnnounced_) {
    {
      std::lock_guard<std::mutex> lock(readyMutex_);
      isReady_ = true;
    }
    // Waiters are woken after the lock is released, so they do not wake only to block on the
    // mutex.
    readyCondition_.notify_all();
    readyAnnounced_ = true;
  }

  const platform::SensorReadings s = sensors_.read();
  headingAccuracy_.store(s.headingAccuracy, std::memory_order_relaxed);
  if (sensors_.isDeviceMotionAvailable()) {
    const auto& mr = s.motionRate;
    // Magnitude of the rotation-rate vector: (0.3, 0.4, 0) gives 0.5. A NaN becomes 0. The stored
    // value is -1 when device motion is not active or not available.
    const double speed = std::sqrt(mr.x * mr.x + mr.y * mr.y + mr.z * mr.z);
    rotationSpeed_.store(sensors_.isDeviceMotionActive() ? (std::isnan(speed) ? 0.0 : speed) : -1.0,
                         std::memory_order_relaxed);
    // Systems before 6 corrected the y-axis bias poorly: integrate the raw rate plus our own
    // bias estimate there.
    const bool oldSystem = sensors_.systemMajorVersion() < 6;
    // On systems below 6 the integrated rate is gyroRate; otherwise it is motionRate. The second
    // argument is motionRate in both cases.
    sh->updateWithMotion(oldSystem ? s.gyroRate : s.motionRate, s.motionRate, s.attitude,
                         s.quaternion);
  } else {
    rotationSpeed_.store(-1.0, std::memory_order_relaxed);
    sh->updateWithCompass(s.acceleration, s.headingField, s.headingAccuracy);
    // compassEvent is posted only when interference begins and on the first tick after it ends.
    // While it lasts, each tick returns here and skips verticality, shooting and finishing.
    if (sh->compassInterference()) {
      if (!hadCompassInterference_) post(&TrackerEvents::compassEvent);
      hadCompassInterference_ = true;
      return;
    }
    if (hadCompassInterference_) post(&TrackerEvents::compassEvent);
    hadCompassInterference_ = false;
  }

  const bool vertical = sh->isVertical();
  // One verticality event is posted per change, plus one forced event after each timer start.
  if (vertical != deviceWasVertical_ || forceVerticalityEvent_) {
    forceVerticalityEvent_ = false;
    deviceWasVertical_ = vertical;
    TrackerEvents* events = &events_;
    main_.post([events, vertical] { events->deviceVerticalityChanged(vertical); }, events);
  }

  // Both flags are cleared together, so neither another shot nor a finish can fire before
  // photoTaken reports the photo of this shot.
  if (checkToShoot_ && sh->shouldShoot()) {
    checkToShoot_ = false;
    checkToFinish_ = false;
    post(&TrackerEvents::takePhoto);
    sh->shotTriggered();
  }

  // A finish needs at least two recorded shots and a tilted device. After it is posted,
  // checkToFinish_ stays clear until the next photoTaken.
  if (checkToFinish_ && sh->shotCount() > 1 && sh->isTilted()) {
    post(&TrackerEvents::finishShooting);
    checkToFinish_ = false;
  }
}

void RollPitchYawManager::photoTaken(double exposureSeconds) {
  assertOnThread();
  ShootingManager* sh = shootingState_.load();
  if (!sh) return;
  sh->recordShot(exposureSeconds);
  // Once the maximum field of view is reached, finishShooting is posted and both flags stay clear,
  // so no later tick shoots or posts a second finish.
  if (sh->isMaxFovReached()) {
    post(&TrackerEvents::finishShooting);
    return;  // checkToShoot stays clear: no shot after the last one
  }
  checkToShoot_ = true;
  checkToFinish_ = true;
}

void RollPitchYawManager::startLocation() {
  if (locationSource_) locationSource_->startUpdatingLocation();
}

void RollPitchYawManager::stopLocation() {
  if (locationSource_) locationSource_->stopUpdatingLocation();
}

bool RollPitchYawManager::isReady() const {
  std::lock_guard<std::mutex> lock(readyMutex_);
  return isReady_;
}

void RollPitchYawManager::waitUntilReady() const {
  std::unique_lock<std::mutex> lock(readyMutex_);
  // The predicate form returns at once if the flag is already set and ignores spurious wakeups.
  readyCondition_.wait(lock, [this] { return isReady_; });
}

}  // namespace kv::capture
