/*
 * Drives Monitor and CameraManager against a fake sensor source and a fake camera on one test main
 * loop, advancing loop time so the tracker triggers shots. Each Monitor test builds the session in
 * the fixture, restarts and starts shooting, delivers queued photos from the fake camera, and then
 * checks what reached the delegate, the shooting state and the camera. The CameraManager tests
 * cover exposure parsing, the preset and focal length chosen by core count, the lock sequence of
 * the first capture, and which shooting settings are stored.
 */
#include "capture/session/Monitor.h"

#include <gtest/gtest.h>

#include <numbers>

#include "capture/session/testing/FakeSources.h"
#include "capture/session/ShootingSettings.h"
#include "platform/Application.h"
#include "platform/testing/TestMain.h"

namespace kv::capture {
namespace {

using std::chrono::milliseconds;

// Counts takingPhoto and shootingCompleted calls and records stitching infos and compass event
// numbers in the order they arrive.
struct Delegate : MonitorDelegate {
  void takingPhoto() override { ++photos; }
  void shootingCompleted() override { ++completed; }
  void stitchingCompleted(const nlohmann::json& info) override { stitched.push_back(info); }
  void deviceVerticalityChanged(bool) override {}
  void compassEvent(const nlohmann::json& info) override { compass.push_back(info["event"]); }
  int photos = 0, completed = 0;
  std::vector<nlohmann::json> stitched;
  std::vector<int> compass;
  WeakFactory<Delegate> weak{this};
};

// The session on the test's main loop: every capture thread is that loop.
class MonitorTest : public kv::testing::MainLoopTest {
 protected:
  // All four loops are the one test loop, so engine, orientation and background work all run on it
  // in posting order whenever the test advances or drains it.
  MonitorTest() {
    sensors.hold(0, 0);
    monitor = std::make_unique<Monitor>(Monitor::Loops{loop(), loop(), loop(), loop()},
                                        Monitor::Sources{sensors, camera, nullptr},
                                        DeviceHardware(DeviceProfile::simulated("iPhone4,1")),
                                        tempPath(), notes());
    monitor->setDelegate(delegate.weak.get());
    loop().runUntilIdle();
  }
  // This Monitor was never installed with setInstance, so its destructor's CHECK passes, and it
  // goes while the sensors, camera and delegate it refers to still exist.
  ~MonitorTest() override { monitor.reset(); }
  ShootingManager& sh() { return monitor->engineMgr().shM(); }
  // One tick is 10 ms of loop time, so ticks(100) advances one second.
  void ticks(int n) { loop().advance(milliseconds(10 * n)); }
  void restartAndShoot() {
    monitor->restart();
    loop().runUntilIdle();
    monitor->startShooting();
    // One tick is enough for the tracker to trigger the first shot; the first test expects one
    // takingPhoto right after.
    ticks(1);
  }

  testing::FakeSensorSource sensors;
  testing::FakeCamera camera;
  Delegate delegate;
  std::unique_ptr<Monitor> monitor;
};

TEST_F(MonitorTest, FirstShotTakesAPhotoThatReachesTheTracker) {
  restartAndShoot();
  EXPECT_TRUE(monitor->isShooting());
  EXPECT_EQ(delegate.photos, 1);
  loop().runUntilIdle();
  ASSERT_EQ(camera.pending.size(), 1u);
  // The Exif exposure time 0.05 reaches the tracker through Monitor::photoTaken and is recorded
  // with the first shot.
  camera.deliver({{"{Exif}", {{"ExposureTime", 0.05}}}});
  loop().runUntilIdle();
  EXPECT_EQ(sh().exposure(), 0.05);
  EXPECT_EQ(sh().shotCount(), 1);
}

TEST_F(MonitorTest, PhotoArrivingAfterTheSessionEndedIsDropped) {
  restartAndShoot();
  loop().runUntilIdle();
  ASSERT_EQ(camera.pending.size(), 1u);
  // stopShooting clears isShooting, so photoTaken drops the photo that is still queued in the fake
  // camera when it is delivered.
  monitor->stopShooting();
  loop().runUntilIdle();
  camera.deliver({{"{Exif}", {{"ExposureTime", 0.05}}}});
  loop().runUntilIdle();
  EXPECT_EQ(sh().exposure(), 0.0);  // recordShot never ran
  EXPECT_EQ(sh().shotCount(), 0);   // and the engine's reset went through
}

TEST_F(MonitorTest, PhotoOfAnEarlierCameraRunIsDropped) {
  restartAndShoot();
  loop().runUntilIdle();
  ASSERT_EQ(camera.pending.size(), 1u);
  // Restart and start again before the old photo arrives: it must not count for the new run.
  restartAndShoot();
  loop().runUntilIdle();
  // Monitor's own isShooting check would let this photo through, since the second run is shooting;
  // the test expects it never to reach the tracker.
  camera.deliver({{"{Exif}", {{"ExposureTime", 0.05}}}});
  loop().runUntilIdle();
  EXPECT_EQ(sh().exposure(), 0.0);
}

TEST_F(MonitorTest, FinishingReportsCompletionThenStitching) {
  restartAndShoot();
  loop().runUntilIdle();
  camera.deliver();
  loop().runUntilIdle();
  monitor->finishShooting();
  // shootingCompleted fires at once, while doneStitching arrives only after the posted engine
  // finish has run on the loop.
  EXPECT_FALSE(monitor->isShooting());
  EXPECT_EQ(delegate.completed, 1);
  loop().runUntilIdle();
  ASSERT_EQ(delegate.stitched.size(), 1u);
  EXPECT_TRUE(delegate.stitched[0].contains("fovx"));
  // The camera stop is still posted here, so camera.running is false afterwards, but no second
  // completion is reported.
  monitor->finishShooting();  // not shooting: nothing more
  loop().runUntilIdle();
  EXPECT_EQ(delegate.completed, 1);
  EXPECT_FALSE(camera.running);
}

TEST_F(MonitorTest, CompassEventsBeforeShooting) {
  // The first event 1 is not delivered: lastEventState starts at 1.
  sensors.deviceMotion = false;
  monitor->restart();
  sensors.compass(0.0);
  ticks(2);
  EXPECT_TRUE(delegate.compass.empty());
  sensors.compass(10.0);
  ticks(2);
  EXPECT_EQ(delegate.compass, (std::vector<int>{0}));
  // Event 2 means the compass is unusable with a nonzero heading accuracy, which is why this
  // reading is reported as 2 rather than 1.
  sensors.compass(-1.0);
  ticks(2);
  EXPECT_EQ(delegate.compass, (std::vector<int>{0, 2}));
}

TEST_F(MonitorTest, CompassInterferenceWhileShooting) {
  // With fewer than two shots the session is discarded (restart); with two it is finished.
  const struct {
    int shots;
    int completions;
  } cases[] = {{1, 0}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shots);
    sensors.deviceMotion = false;
    sensors.compass(10.0);
    monitor->restart();
    ticks(100);  // the field strength filter settles before the start
    monitor->startShooting();
    ticks(30);
    ASSERT_EQ(sh().shotCount(), 1);
    while (sh().shotCount() < c.shots) sh().shotTriggered();  // as if turned and shot
    const int completed = delegate.completed;
    // A zero reading while shooting counts as interference: event 3 is reported, and isShooting
    // drops at once through restart or finishShooting.
    sensors.compass(0.0);
    ticks(1);
    EXPECT_FALSE(monitor->isShooting());
    EXPECT_EQ(delegate.compass.back(), 3);
    EXPECT_EQ(delegate.completed, completed + c.completions);
    // Photos still queued in the fake camera are delivered and drained, so the next case starts
    // without them.
    loop().runUntilIdle();
    while (!camera.pending.empty()) camera.deliver();
    loop().runUntilIdle();
  }
}

TEST_F(MonitorTest, BackToTheForegroundDiscardsTheSession) {
  restartAndShoot();
  // The notification runs willEnterForeground at once, clearing isShooting; the posted reInit then
  // zeroes the shot count once the loop drains.
  notes().post(platform::kApplicationWillEnterForegroundNotification);
  EXPECT_FALSE(monitor->isShooting());
  loop().runUntilIdle();
  EXPECT_EQ(sh().shotCount(), 0);
}

// The exposure falls back to 0.03 when the time is missing, non-numeric or zero, and
// MetadataDictionary takes precedence over the Exif dictionary.
TEST(CameraManager, ExposureFromTheSampleAttachments) {
  const struct {
    const char* name;
    nlohmann::json attachments;
    double exposure;
  } cases[] = {
      {"none", nlohmann::json::object(), 0.03},
      {"metadata dictionary", {{"MetadataDictionary", {{"ExposureTime", 0.01}}}}, 0.01},
      {"exif", {{"{Exif}", {{"ExposureTime", 0.125}}}}, 0.125},
      {"metadata wins",
       {{"MetadataDictionary", {{"ExposureTime", 0.02}}}, {"{Exif}", {{"ExposureTime", 0.5}}}},
       0.02},
      {"no time", {{"{Exif}", {{"FNumber", 2.4}}}}, 0.03},
      {"text", {{"{Exif}", {{"ExposureTime", "1/60"}}}}, 0.03},
      {"zero", {{"{Exif}", {{"ExposureTime", 0}}}}, 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CameraManager::exposureFromAttachments(c.attachments), c.exposure);
  }
}

struct Receiver : PhotoReceiver {
  void photoTaken(Photo p) override { photos.push_back(std::move(p)); }
  std::vector<Photo> photos;
};

class CameraManagerTest : public kv::testing::MainLoopTest {
 protected:
  testing::FakeCamera camera;
  Receiver receiver;
};

// A single core gives the VGA preset and no HD, while the two-core simulated iPhone4,1 gets the
// photo preset and HD.
TEST_F(CameraManagerTest, PresetByCoreCountAndFocalLength) {
  DeviceProfile one = DeviceProfile::simulated("iPhone3,1");
  one.coresCount = 1;
  CameraManager single(camera, DeviceHardware(one), loop(), receiver);
  EXPECT_FALSE(single.isHD());
  EXPECT_EQ(camera.preset, platform::CameraPreset::kVga640x480);
  EXPECT_EQ(single.f35(), 32.66600036621094);
  CameraManager dual(camera, DeviceHardware(DeviceProfile::simulated("iPhone4,1")), loop(),
                     receiver);
  EXPECT_TRUE(dual.isHD());
  EXPECT_EQ(camera.preset, platform::CameraPreset::kPhoto);
}

TEST_F(CameraManagerTest, FirstCaptureLocksFocusWhiteBalanceAndOnRequestExposure) {
  CameraManager cam(camera, DeviceHardware(DeviceProfile::simulated("iPhone4,1")), loop(),
                    receiver);
  // With lock-on-first-shot set, the first capture locks exposure as well as focus and white
  // balance.
  cam.setExposureLockOnFirstShot(true);
  cam.start();
  EXPECT_EQ(camera.mode(platform::CameraControl::kFocus), kModeContinuousAuto);
  EXPECT_EQ(camera.mode(platform::CameraControl::kExposure), kModeContinuousAuto);
  cam.capture();
  EXPECT_EQ(camera.mode(platform::CameraControl::kFocus), kModeLocked);
  EXPECT_EQ(camera.mode(platform::CameraControl::kWhiteBalance), kModeLocked);
  EXPECT_EQ(camera.mode(platform::CameraControl::kExposure), kModeLocked);
  camera.deliver();
  camera.modes.clear();
  cam.capture();  // later captures change nothing
  EXPECT_TRUE(camera.modes.empty());
  // A failed delivery is logged and dropped, so the receiver holds only the first photo, whose
  // exposure is the 0.03 fallback.
  camera.deliver(nlohmann::json::object(), /*fail=*/true);  // logged and dropped
  loop().runUntilIdle();
  ASSERT_EQ(receiver.photos.size(), 1u);
  EXPECT_EQ(receiver.photos[0].exposure, 0.03);
  cam.start();  // the next start releases the locks
  EXPECT_EQ(camera.mode(platform::CameraControl::kFocus), kModeContinuousAuto);
}

TEST_F(CameraManagerTest, SettingsStoredOnlyWhenTheCameraTakesThem) {
  // Settings are stored only when the camera accepts them: with no flash, setFlashOn leaves the
  // stored 0, and once the camera is not lockable, setExposureAuto keeps the stored 0.
  platform::UserDefaults defaults;
  camera.hasFlash = false;
  CameraManager cam(camera, DeviceHardware(DeviceProfile::simulated("iPhone4,1")), loop(),
                    receiver);
  ShootingSettings settings(defaults, cam);
  EXPECT_FALSE(cam.isFlashAvailable());
  EXPECT_EQ(settings.applyInitialFlash(), ShootingSettings::FlashOption::kOff);
  EXPECT_EQ(defaults.integerForKey(kShootingFlashModeKey), 0);  // registered on first read
  settings.setFlashOn();
  EXPECT_EQ(defaults.integerForKey(kShootingFlashModeKey), 0);  // refused: unchanged
  EXPECT_EQ(settings.applyInitialExposure(), ShootingSettings::ExposureOption::kAuto);
  EXPECT_EQ(defaults.integerForKey(kShootingExposureModeKey), 2);
  settings.setExposureLockedOnFirst();
  EXPECT_EQ(defaults.integerForKey(kShootingExposureModeKey), 3);
  EXPECT_TRUE(cam.exposureLockOnFirstShot());
  settings.setExposureLocked();
  EXPECT_EQ(defaults.integerForKey(kShootingExposureModeKey), 0);
  EXPECT_FALSE(cam.exposureLockOnFirstShot());
  EXPECT_EQ(settings.applyInitialExposure(), ShootingSettings::ExposureOption::kLocked);
  camera.lockable = false;  // a device that cannot be configured keeps the stored setting
  settings.setExposureAuto();
  EXPECT_EQ(defaults.integerForKey(kShootingExposureModeKey), 0);
  // The full-resolution export: off until chosen, and read by the monitor at the next start.
  EXPECT_FALSE(settings.fullResolution());
  // The key exists in the defaults once the setting has been read, though its value stays off
  // until chosen.
  EXPECT_TRUE(defaults.hasKey(kShootingFullResolutionKey));
  settings.setFullResolution(true);
  EXPECT_TRUE(settings.fullResolution());
}

}  // namespace
}  // namespace kv::capture
