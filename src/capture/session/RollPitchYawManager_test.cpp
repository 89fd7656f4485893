/*
 * Exercises the tracker with fake sensors on the test's manual main loop, which serves as both the
 * tracker's thread and the main thread. Timer ticks and posted events therefore run only as the
 * test advances or drains that loop. ticks(n) advances the clock by n × 10 ms, one tick interval
 * each. The cases cover the readiness latch, forced and changed verticality events, one shot per
 * photo, the two-shot finish gesture, finishing at the maximum field of view, compass
 * interference, lifecycle notifications and the reported rotation speed.
 */
#include "capture/session/RollPitchYawManager.h"

#include <gtest/gtest.h>

#include <numbers>

#include "capture/session/testing/FakeSources.h"
#include "platform/Application.h"
#include "platform/testing/TestMain.h"

namespace kv::capture {
namespace {

// Degrees to radians: 20 * kDeg is about 0.349.
constexpr double kDeg = std::numbers::pi / 180;
using std::chrono::milliseconds;

// Records each event: a count for the three plain events and every verticality value in order.
struct Events : TrackerEvents {
  void takePhoto() override { ++photos; }
  void finishShooting() override { ++finishes; }
  void compassEvent() override { ++compass; }
  void deviceVerticalityChanged(bool v) override { vertical.push_back(v); }
  int photos = 0, finishes = 0, compass = 0;
  std::vector<bool> vertical;
};

// The tracker on the test's main loop (every thread is that loop), ticking on the manual clock.
class TrackerTest : public kv::testing::MainLoopTest {
 protected:
  TrackerTest() {
    shooting.setFocalLength(34);
    shooting.reset();
    sensors.hold(0, 0);
    // Runs the create task that the tracker's constructor posted, which opens the fake sensors.
    loop().runUntilIdle();  // create
  }
  void publish() { tracker.setShootingState(&shooting); }
  void start() {
    tracker.start();
    loop().runUntilIdle();
  }
  void ticks(int n) { loop().advance(milliseconds(10 * n)); }

  testing::FakeSensorSource sensors;
  Events events;
  ShootingManager shooting{clock()};
  // Declared last, because members are constructed in declaration order and the tracker holds
  // references to `sensors` and `events`.
  RollPitchYawManager tracker{loop(), loop(), sensors, nullptr, events, notes()};
};

TEST_F(TrackerTest, WithoutShootingStateTicksDoNothingAndTheLatchStaysDown) {
  start();
  ticks(10);
  // Ten ticks without a published shooting state leave the latch down and post nothing.
  EXPECT_FALSE(tracker.isReady());
  EXPECT_TRUE(events.vertical.empty());
  publish();
  ticks(1);
  EXPECT_TRUE(tracker.isReady());
  tracker.waitUntilReady();  // returns at once
}

TEST_F(TrackerTest, FirstTickAfterStartTimerReportsUprightEvenIfUnchanged) {
  publish();
  start();
  ticks(3);
  EXPECT_EQ(events.vertical, (std::vector<bool>{true}));
  tracker.stopTimer();
  tracker.startTimer();
  ticks(1);
  // The second true comes from the forced event after startTimer, not from a change.
  EXPECT_EQ(events.vertical, (std::vector<bool>{true, true}));
  sensors.hold(0, 20 * kDeg);
  ticks(1);
  EXPECT_EQ(events.vertical.back(), false);
}

TEST_F(TrackerTest, OneShotPerTriggerUntilThePhotoArrives) {
  publish();
  start();
  shooting.start(360);
  ticks(1);
  EXPECT_EQ(events.photos, 1);  // upright after the start: the first shot
  ticks(50);
  EXPECT_EQ(events.photos, 1);
  EXPECT_EQ(shooting.shotCount(), 1);
  tracker.photoTaken(0.03);
  EXPECT_NEAR(shooting.exposure(), 0.03, 1e-12);
  // Turn a step and hold: the second shot.
  sensors.hold(0, 0, 0.5);
  // Turning at 0.5 for 10 ms ticks moves 0.005 per tick, so this many ticks turns through one yaw
  // step.
  ticks(static_cast<int>(shooting.yawStep() / 0.005));
  sensors.hold(0, 0);
  // Holding still for 60 ticks is what lets the second shot trigger after the turn.
  ticks(60);
  EXPECT_EQ(events.photos, 2);
}

TEST_F(TrackerTest, FinishGestureNeedsTwoShotsAndTheLastPhoto) {
  publish();
  start();
  shooting.start(360);
  ticks(1);
  tracker.photoTaken(0.03);
  sensors.hold(0, 50 * kDeg);  // tilted with one shot: nothing
  ticks(5);
  EXPECT_EQ(events.finishes, 0);
  sensors.hold(0, 0, 0.5);
  ticks(static_cast<int>(shooting.yawStep() / 0.005));
  sensors.hold(0, 0);
  ticks(60);
  ASSERT_EQ(events.photos, 2);
  // photoTaken has not been called for the second shot, so checkToFinish_ is still clear and
  // tilting does nothing.
  sensors.hold(0, 50 * kDeg);  // the second photo has not arrived yet
  ticks(5);
  EXPECT_EQ(events.finishes, 0);
  tracker.photoTaken(0.03);
  ticks(1);
  EXPECT_EQ(events.finishes, 1);
  ticks(5);
  EXPECT_EQ(events.finishes, 1);  // once
}

TEST_F(TrackerTest, MaxFovReachedFinishesAndStopsShooting) {
  publish();
  start();
  shooting.start(40);  // the first photo alone covers 43 degrees
  ticks(1);
  tracker.photoTaken(0.03);
  EXPECT_EQ(events.finishes, 0);
  // photoTaken posts finishShooting to the loop, so the event is counted only after the loop is
  // drained.
  loop().runUntilIdle();
  EXPECT_EQ(events.finishes, 1);
  ticks(100);
  EXPECT_EQ(events.photos, 1);
}

TEST_F(TrackerTest, CompassInterferenceReportedOnceEachWayAndSkipsTheRest) {
  sensors.deviceMotion = false;
  publish();
  start();
  sensors.compass(0.0);  // no valid heading: interference
  ticks(1);
  EXPECT_EQ(events.compass, 1);
  EXPECT_TRUE(events.vertical.empty());  // the rest of the tick is skipped
  ticks(10);
  EXPECT_EQ(events.compass, 1);
  sensors.compass(10.0);
  ticks(1);
  EXPECT_EQ(events.compass, 2);
  // The tick on which interference clears also runs the rest of update, which posts the first
  // verticality event.
  EXPECT_EQ(events.vertical.size(), 1u);
  ticks(10);
  EXPECT_EQ(events.compass, 2);
  // Without device motion, the rotation speed reads -1.
  EXPECT_EQ(tracker.rotationSpeed(), -1.0);
}

TEST_F(TrackerTest, LifecycleStopsAndRestartsTheTicks) {
  publish();
  start();
  EXPECT_TRUE(tracker.isTimerRunning());
  notes().post(platform::kApplicationWillResignActiveNotification);
  loop().runUntilIdle();
  EXPECT_FALSE(tracker.isTimerRunning());
  notes().post(platform::kApplicationDidBecomeActiveNotification);
  loop().runUntilIdle();
  EXPECT_TRUE(tracker.isTimerRunning());
  notes().post(platform::kApplicationDidEnterBackgroundNotification);
  loop().runUntilIdle();
  EXPECT_FALSE(tracker.isTimerRunning());
  EXPECT_FALSE(sensors.isOpen());
  // didEnterBackground closed the sensors, so start() finds them closed and opens them again.
  start();  // the next start creates the sensors again
  EXPECT_TRUE(sensors.isOpen());
  EXPECT_TRUE(sensors.isDeviceMotionActive());
}

TEST_F(TrackerTest, RotationSpeedIsTheDeviceMotionRate) {
  publish();
  start();
  // The rate is held about a single axis, so the magnitude computed in update equals 0.7.
  sensors.hold(0, 0, 0.7);
  ticks(1);
  EXPECT_NEAR(tracker.rotationSpeed(), 0.7, 1e-9);
}

}  // namespace
}  // namespace kv::capture
