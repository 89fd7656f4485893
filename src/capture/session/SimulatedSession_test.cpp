#include "capture/session/SimulatedSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <numbers>

#include "capture/session/DeviceCategory.h"
#include "capture/session/PanoramaExport.h"
#include "capture/session/PanoramaRecord.h"
#include "capture/session/ShootingSettings.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/Image.h"
#include "capture/stitch/output/AutoSaveDirectory.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "platform/Files.h"
#include "platform/testing/TestMain.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/PersistentStoreCoordinator.h"

namespace kv::capture {
namespace {

constexpr double kPi = std::numbers::pi;

std::shared_ptr<const RgbImage> smallScene() {
  static auto scene = std::make_shared<const RgbImage>(sim::makeSyntheticScene(1024, 512, 3));
  return scene;
}

class SimulatedSessionTest : public kv::testing::MainLoopTest {
 protected:
  SimulatedSessionOptions options(std::uint64_t seed) {
    SimulatedSessionOptions o;
    o.seed = seed;
    o.scene = smallScene();
    o.platform = "x86_64";  // 34 mm: a 43.3-degree photo
    o.singleCore = true;    // 640 x 480 photos, low-resolution frames: fast
    o.documents = tempPath();
    return o;
  }
  Result<SimulatedSessionResult> shoot(SimulatedSessionOptions o) {
    SimulatedSession capture(std::move(o), clock(), loop());
    return capture.run();
  }
};

// The shots the rule allows for a full circle: the first photo covers fovX, every further one
// adds 85 to 105 % of 0.6 fovX, and the circle closes at 2 pi + fovX / 4.
std::pair<int, int> shotRange(double fovX) {
  const double remaining = 2 * kPi + fovX / 4 - fovX;
  const double step = 0.6 * fovX;
  return {1 + static_cast<int>(std::ceil(remaining / (1.05 * step))),
          1 + static_cast<int>(std::ceil(remaining / (0.85 * step)))};
}

TEST_F(SimulatedSessionTest, FullCircleClosesStitchesAndBecomesAGalleryRecord) {
  auto o = options(7);
  o.location = platform::GeoLocation{-33.9, 151.2};
  SimulatedSession capture(o, clock(), loop());
  auto r = capture.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto [least, most] = shotRange(2 * std::atan(13.5 / 34.0));
  EXPECT_GE(r->shots, least);
  EXPECT_LE(r->shots, most);
  EXPECT_TRUE(r->isFullCircle);
  EXPECT_FALSE(r->finishedByTimeLimit);
  EXPECT_EQ(r->fovx, 360);
  EXPECT_EQ(r->photosStitched, r->shots);
  EXPECT_GE(r->coverageDegrees, 360 + 43.31 / 4);
  ASSERT_EQ(static_cast<int>(r->shotOrientations.size()), r->shots);
  // Every photo was taken upright.
  for (const auto& shot : r->shotOrientations) {
    EXPECT_LT(std::fabs(shot.roll), 10 * kPi / 180);
    EXPECT_LT(std::fabs(shot.pitch), 10 * kPi / 180);
  }

  // The shooting screen's export, then "Next" into the gallery. A write killed midway an hour
  // ago left its temporary file beside the work file; the export takes it away.
  const auto leftover = tempPath() / ".panorama-1.jpg.tmp42";
  std::ofstream(leftover) << "x";
  std::filesystem::last_write_time(
      leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  auto captured = exportCapturedPanorama(capture.monitor(), capture.device().profile(), r->fovx,
                                         capture.location(), tempPath() / "equi.jpg", r->shots);
  ASSERT_TRUE(captured.ok()) << captured.error().message;
  EXPECT_FALSE(std::filesystem::exists(tempPath() / "equi.jpg"));
  EXPECT_FALSE(std::filesystem::exists(leftover));
  auto coordinator = store::PersistentStoreCoordinator::open(":memory:");
  ASSERT_TRUE(coordinator.ok());
  store::Context main(**coordinator, notes());
  auto id = storeCapturedPanorama(main, *captured, store::dateFromSecondsSince1970(1.7e9));
  ASSERT_TRUE(id.ok()) << id.error().message;

  auto* panorama = main.objectWithID<store::Panorama>(*id);
  ASSERT_NE(panorama, nullptr);
  EXPECT_EQ(panorama->state(), 1);
  EXPECT_EQ(panorama->horizontalFov(), 360.0);
  EXPECT_GT(panorama->verticalFov().value_or(0), 0.0);
  EXPECT_EQ(panorama->user(), nullptr);  // nobody signed in
  ASSERT_NE(panorama->location(), nullptr);
  EXPECT_EQ(panorama->location()->lat(), -33.9);
  EXPECT_EQ(panorama->location()->lng(), 151.2);
  ASSERT_NE(panorama->image(), nullptr);
  const auto& jpeg = panorama->image()->data();
  ASSERT_TRUE(jpeg.has_value());
  auto decoded = decodeJpegRgb(*jpeg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->height, 1300);
  EXPECT_GT(decoded->width, 2 * decoded->height);
  auto meta = readPanoramaMetadata(*jpeg);
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  EXPECT_EQ(meta->userComment, "Kelvora-compatible; HFOV=360");
  EXPECT_FALSE(meta->dateTimeOriginal.empty());
  EXPECT_TRUE(meta->hasGps);
  EXPECT_NEAR(meta->latitude, 33.9, 1e-6);
  EXPECT_EQ(meta->latitudeRef, "S");
  EXPECT_NEAR(meta->longitude, 151.2, 1e-6);
  EXPECT_EQ(meta->longitudeRef, "E");
  ASSERT_NE(panorama->thumbnail(), nullptr);
  EXPECT_TRUE(
      decodeJpegRgb(panorama->thumbnail()->data().value_or(std::vector<std::uint8_t>{})).ok());
}

TEST_F(SimulatedSessionTest, SameSeedSameShots) {
  auto a = shoot(options(11));
  auto b = shoot(options(11));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->shots, b->shots);
  for (int i = 0; i < a->shots; ++i) {
    EXPECT_EQ(a->shotOrientations[i].heading, b->shotOrientations[i].heading) << i;
    EXPECT_EQ(a->shotOrientations[i].roll, b->shotOrientations[i].roll) << i;
  }
  EXPECT_NEAR(a->captureSeconds, b->captureSeconds, 1e-9);
}

// The compass path (no device motion: accelerometer and magnetometer, the slower progress
// filter and the wider window) closes the circle too.
TEST_F(SimulatedSessionTest, CompassPathClosesTheCircle) {
  auto o = options(1);
  o.compass = true;
  auto r = shoot(std::move(o));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->finishedByTimeLimit);
  EXPECT_TRUE(r->isFullCircle) << r->shots << " shots";
  EXPECT_EQ(r->photosStitched, r->shots);
}

// Shot with the full-resolution setting on as well: the auto-save gets every photo and the
// export afterwards is at the photos' own scale, not the device's height.
TEST_F(SimulatedSessionTest, MaxFov180EndsOpenAutoSavesAndExportsAtFullResolution) {
  auto o = options(5);
  o.maxFovX = 180;
  o.autoSave = true;
  platform::UserDefaults defaults;
  defaults.setInteger(kShootingFullResolutionKey, 1);
  o.defaults = &defaults;
  SimulatedSession capture(o, clock(), loop());
  auto r = capture.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->isFullCircle);
  EXPECT_GE(r->coverageDegrees, 180);
  EXPECT_LT(r->coverageDegrees, 180 + 0.6 * 43.31 * 1.05 + 1);
  EXPECT_LT(r->fovx, 360);
  auto record = readAutoSaveDirectory(tempPath() / "ZUVIdar" / "tmp");
  ASSERT_TRUE(record.ok()) << record.error().message;
  EXPECT_FALSE(record->is360);
  EXPECT_FALSE(record->fullres);
  EXPECT_EQ(static_cast<int>(record->images.size()), r->shots);
  EXPECT_EQ(std::abs(record->ori), 1);
  EXPECT_TRUE(std::filesystem::exists(tempPath() / "ZUVIdar" / "tmp" / "equi_thumb.jpeg"));
  EXPECT_TRUE(std::filesystem::exists(tempPath() / "ZUVIdar" / "tmp" / "0.jpeg"));
  // Beside them, how each seam met, so that a weak pair can be found.
  auto seams = platform::readFile(tempPath() / "ZUVIdar" / "tmp" / "seams.json");
  ASSERT_TRUE(seams.ok()) << seams.error().message;
  const auto json = nlohmann::json::parse(seams->begin(), seams->end());
  EXPECT_EQ(json["total"].get<int>(), r->shots);
  ASSERT_EQ(json["items"].size(), static_cast<std::size_t>(r->shots));
  for (const auto& item : json["items"]) {
    EXPECT_TRUE(item.contains("seamNcc"));
    EXPECT_TRUE(item.contains("shiftSigmaDegrees"));
  }
  int fullHeight = 0;
  capture.monitor().engineMgr().thread().postAndWait(
      [&] { fullHeight = capture.monitor().engineMgr().panorama().fullResolutionHeight(); });
  ASSERT_GT(fullHeight, 0);
  ASSERT_NE(fullHeight, shooterResolutionHeight(capture.device().profile()));
  auto captured = exportCapturedPanorama(capture.monitor(), capture.device().profile(), r->fovx,
                                         capture.location(), tempPath() / "equi.jpg", r->shots);
  ASSERT_TRUE(captured.ok()) << captured.error().message;
  auto decoded = decodeJpegRgb(captured->data);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->height, fullHeight);
  EXPECT_GT(decoded->width, decoded->height);
  auto meta = readPanoramaMetadata(captured->data);
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  EXPECT_EQ(meta->userComment, userCommentWithFovX(r->fovx));

  // The recorded capture replays through the same sources: the same shots again.
  const auto recorded = tempPath() / "recorded";
  std::filesystem::rename(tempPath() / "ZUVIdar" / "tmp", recorded);
  auto replay = options(5);
  replay.maxFovX = 180;
  replay.scene = nullptr;
  replay.replayDirectory = recorded;
  auto again = shoot(replay);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->shots, r->shots);
  EXPECT_EQ(again->photosStitched, r->shots);
  EXPECT_FALSE(again->isFullCircle);
  EXPECT_NEAR(again->coverageDegrees, r->coverageDegrees, 2.0);
}

// A live screen's step never waits for the engine: while the engine is held in a task (as by a
// long stitch) the clock, the person, the tracker and the camera run on, a shot is taken and its
// photo arrives; once the engine is let go it places every photo. Should a live step wait for the
// engine, the held task gives up after a minute and the test fails instead of hanging.
TEST_F(SimulatedSessionTest, LiveStepsRunOnWhileTheEngineIsBusy) {
  SimulatedSession capture(options(3), clock(), loop());
  ASSERT_TRUE(capture.prepare().ok());
  Monitor& monitor = capture.monitor();
  monitor.rpyMgr().startLocation();
  monitor.restart();
  for (int i = 0; i < 50; ++i) capture.step();
  monitor.startShootingHD(false, 360, false);
  capture.settle();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held = true, gaveUp = false;
  monitor.engineMgr().thread().post([&, released] {
    gaveUp = released.wait_for(std::chrono::minutes(1)) == std::future_status::timeout;
    held = false;
  });
  const auto start = clock().monotonic();
  const ShootingManager& sh = monitor.engineMgr().shM();
  // Until a shot is taken and its photo (developed on the background loop, which live steps do
  // not wait for either) has reached the session.
  auto photoIn = [&] { return sh.shotCount() >= 1 && !monitor.camMgr().isCapturing(); };
  for (int i = 0; i < 60000 && !photoIn(); ++i) capture.stepLive();
  EXPECT_TRUE(photoIn()) << sh.shotCount() << " shots";
  EXPECT_GT(clock().monotonic() - start, std::chrono::seconds(1));
  EXPECT_TRUE(held);
  release.set_value();

  int placed = 0;
  for (int i = 0; i < 1000 && placed < sh.shotCount(); ++i) {
    capture.step();
    monitor.engineMgr().thread().postAndWait(
        [&] { placed = monitor.engineMgr().panorama().frameCount(); });
  }
  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(placed, sh.shotCount());
}

TEST_F(SimulatedSessionTest, UnreadableReplayIsAnError) {
  auto o = options(1);
  o.replayDirectory = tempPath() / "missing";
  auto r = shoot(o);
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace kv::capture
