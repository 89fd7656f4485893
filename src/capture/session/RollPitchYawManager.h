// RollPitchYawManager: the orientation tracker and the clock of the capture subsystem. A 100 Hz
// tick on its own thread reads the sensors, feeds the shooting state and turns its verdicts into
// events for the session (take a photo, finish shooting, upright or not, compass usable or not),
// which it posts to the main thread without waiting.
//
//   tick (0.01 s) --read--> SensorSource --updateWith*--> ShootingManager
//        |-- compass interference appears / goes ----------> compassEvent        (main thread)
//        |-- upright state changed, or first tick after startTimer --> deviceVerticalityChanged
//        |-- checkToShoot && shouldShoot --> takePhoto, shotTriggered at once; no further shot
//        |                                   until photoTaken() (the photo has arrived)
//        '-- checkToFinish && shotCount > 1 && isTilted --> finishShooting
//
// Threads: everything below runs on the tracker's run loop (its own thread in the application;
// a test may hand in the loop it drives) except the constructor, the read-only queries and the
// lifecycle notification handlers, which post onward. The sensor source is opened and closed on
// the tracker's thread. One per process, created by Monitor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "capture/session/ShootingManager.h"
#include "platform/LocationSource.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/SensorSource.h"
#include "platform/Timer.h"

namespace kv::capture {

// What the tracker tells the session; called on the main thread.
class TrackerEvents {
 public:
  virtual ~TrackerEvents() = default;
  virtual void takePhoto() = 0;
  virtual void finishShooting() = 0;
  virtual void compassEvent() = 0;
  virtual void deviceVerticalityChanged(bool isVertical) = 0;
};

class RollPitchYawManager {
 public:
  // `thread` runs the ticks; `main` receives the events. All references outlive this.
  RollPitchYawManager(
      platform::RunLoop& thread, platform::RunLoop& main, platform::SensorSource& sensors,
      platform::LocationSource* location, TrackerEvents& events,
      platform::NotificationCenter& notes = platform::NotificationCenter::defaultCenter());
  ~RollPitchYawManager();
  RollPitchYawManager(const RollPitchYawManager&) = delete;
  RollPitchYawManager& operator=(const RollPitchYawManager&) = delete;

  platform::RunLoop& thread() const { return thread_; }

  // The shooting state appears once the engine has created it; until then ticks do nothing.
  // Any thread.
  void setShootingState(ShootingManager* state) { shootingState_.store(state); }

  // Tracker thread.
  void create();
  void destroySensors();
  void start();
  void stop();
  void startTimer();
  void stopTimer();
  void update();
  // The photo of the last shot has arrived (the caller waits for this on the tracker's thread).
  void photoTaken(double exposureSeconds);

  // Main thread: position updates of the tracker's location source.
  void startLocation();
  void stopLocation();
  std::optional<platform::GeoLocation> location() const { return location_; }

  // Any thread.
  bool isHighPrecision() const { return sensors_.isDeviceMotionAvailable(); }
  double headingAccuracy() const { return headingAccuracy_.load(std::memory_order_relaxed); }
  double rotationSpeed() const { return rotationSpeed_.load(std::memory_order_relaxed); }
  bool canShowCompassCalibrationMessage() const { return canShowCalibration_.load(); }
  // The readiness latch: set by the first tick of the process that finds the shooting state;
  // the overlay thread waits on it before it builds its scene.
  bool isReady() const;
  void waitUntilReady() const;

  // For tests: the tick timer is running.
  bool isTimerRunning() const { return timer_.isRunning(); }

 private:
  void assertOnThread() const;
  void willResignActive();
  void didBecomeActive();
  void didEnterBackground();
  void post(void (TrackerEvents::*event)());

  platform::RunLoop& thread_;
  platform::RunLoop& main_;
  platform::SensorSource& sensors_;
  platform::LocationSource* locationSource_;  // may be null: no positions
  TrackerEvents& events_;
  platform::NotificationCenter& notes_;
  std::atomic<ShootingManager*> shootingState_{nullptr};

  platform::RepeatingTimer timer_;
  mutable std::mutex readyMutex_;
  mutable std::condition_variable readyCondition_;
  bool isReady_ = false;          // guarded by readyMutex_
  bool readyAnnounced_ = false;   // once per process (there is one tracker per process)

  std::atomic<bool> canShowCalibration_{false};
  std::atomic<double> headingAccuracy_{0};
  std::atomic<double> rotationSpeed_{-1};
  bool checkToShoot_ = false;
  bool checkToFinish_ = false;
  bool hadCompassInterference_ = false;
  bool deviceWasVertical_ = false;
  bool forceVerticalityEvent_ = false;

  std::optional<platform::GeoLocation> location_;  // main thread

  platform::Subscription onWillResignActive_;
  platform::Subscription onDidBecomeActive_;
  platform::Subscription onDidEnterBackground_;
};

}  // namespace kv::capture
