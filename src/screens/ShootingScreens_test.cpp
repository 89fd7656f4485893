// The shooting screens on the simulated rig, driven as a user would: Start, the scripted person
// turning until the circle closes, the preview, Next, Save.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/RootScreens.h"
#include "app/TabBarController.h"
#include "capture/session/DeviceCategory.h"
#include "capture/session/ShootingSettings.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/Image.h"
#include "location/FixedLocationSource.h"
#include "platform/Application.h"
#include "platform/testing/Threads.h"
#include "screens/PanoramaLocalEditViewController.h"
#include "screens/ShooterViewController.h"
#include "screens/SimulatedRig.h"
#include "screens/testing/TestAppEnvironment.h"
#include "service/api/testing/APIClientTestSupport.h"
#include "store/ApplicationDefaults.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Queries.h"
#include "ui/DoubleTap.h"
#include "ui/NavigationController.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::screens {
namespace {

class NoMission : public RemoteMission {
 public:
  std::int64_t missionId() const override { return 9; }
  std::string title() const override { return "Old town"; }
  void submitMissionWithPanorama(store::Panorama&, const service::Credentials&, Success,
                                 Failure) override {}
};

class MissionDone : public ShooterMissionViewControllerDelegate {
 public:
  void shooterMissionViewControllerDidFinishShooting() override { ++finished; }
  int finished = 0;
  WeakFactory<ShooterMissionViewControllerDelegate> weak{this};
};

using platform::testing::threadCount;

class ShootingScreensTest : public service::testing::ServiceTest {
 protected:
  ShootingScreensTest() {
    paths_ = platform::Paths::underHome(tempPath());
    EXPECT_TRUE(paths_.ensureCreated());
    launch(nullptr);
  }
  // Starts the application with this location service (null: none, as on a desktop without
  // one and without a configured position).
  void launch(std::function<std::unique_ptr<platform::LocationSource>()> source) {
    screen_.reset();
    app_.reset();
    platform::Application::shared().reset();
    if (!source) source = [] { return nullptr; };
    app_ = std::make_unique<app::AppDelegate>(testing::testAppEnvironment(
        paths_, platform::Config{}, loop(), notes(), defaults_, std::move(source)));
    app_->didFinishLaunchingWithOptions();
    loop().runUntilIdle();
    screen_ = std::make_unique<ui::testing::ScreenDriver>(*app_->window());
    if (screen_->find("ENJOY PANORAMAS")) tap("ENJOY PANORAMAS");
  }
  ~ShootingScreensTest() override {
    ui::setCurrentIdiom(ui::Idiom::kPhone);
    screen_.reset();
    app_.reset();
  }
  void settle() {
    loop().runUntilIdle();
    app_->window()->refresh();
  }
  void tap(const std::string& text) {
    ASSERT_TRUE(screen_->tap(text)) << text;
    settle();
  }
  const app::Collaborators& collaborators() {
    return app_->tabBarController()->rootScreen<app::CameraViewController>()->collaborators();
  }
  // Presents the shooting screen on a small rig (640 x 480 photos of a synthetic scene).
  ShooterViewController* present(std::shared_ptr<RemoteMission> mission = nullptr,
                                 std::optional<platform::GeoLocation> place = platform::GeoLocation{
                                     46.5, 6.6}) {
    static auto scene =
        std::make_shared<const capture::RgbImage>(capture::sim::makeSyntheticScene(1024, 512, 3));
    SimulatedRigOptions o;
    o.scene = scene;
    o.platform = "x86_64";
    o.singleCore = true;
    o.documents = tempPath();
    o.seed = 7;
    o.location = place;
    auto rig = std::make_unique<SimulatedRig>(o);
    rig_ = rig.get();
    auto nav = makeShootingScreen(collaborators(), std::move(rig), defaults_, std::move(mission),
                                  missionDone_.weak.get());
    auto* shooter = dynamic_cast<ShooterViewController*>(
        static_cast<ui::NavigationController*>(nav.get())->rootViewController());
    shooter->setDrivesRig(false);  // the test moves the rig
    app_->tabBarController()->presentViewController(std::move(nav), false);
    settle();
    return shooter;
  }
  // The person raises the phone, then the rig runs until `done` (at most `seconds` virtual).
  bool runRig(double seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (done()) return true;
      rig_->step();
      loop().runUntilIdle();
    }
    return done();
  }
  ui::ViewController* top() { return app_->window()->topViewController(); }
  // Start, two photos, then Stop: the part shot so far is stitched and the preview opens (null
  // if it does not).
  PreviewViewController* shootTwoPhotosAndStop() {
    runRig(0.5, [] { return false; });
    tap("Start");
    if (!runRig(60, [&] { return rig_->monitor().engineMgr().shM().shotCount() >= 2; })) {
      return nullptr;
    }
    tap("Stop");
    runRig(60, [&] { return dynamic_cast<PreviewViewController*>(top()); });
    settle();
    return dynamic_cast<PreviewViewController*>(top());
  }
  std::vector<store::Panorama*> gallery() {
    auto all = store::Queries::localGallery(*app_->managedObjectContext(), nullptr);
    return all ? *all : std::vector<store::Panorama*>{};
  }
  platform::Paths paths_;
  platform::UserDefaults defaults_;
  std::unique_ptr<app::AppDelegate> app_;
  std::unique_ptr<ui::testing::ScreenDriver> screen_;
  SimulatedRig* rig_ = nullptr;
  MissionDone missionDone_;
};

TEST_F(ShootingScreensTest, WholeCaptureEndsInThePreviewAndNextAddsOneRecord) {
  ShooterViewController* shooter = present();
  ASSERT_TRUE(shooter->rigError().empty()) << shooter->rigError();
  EXPECT_TRUE(dynamic_cast<ShooterPanoramaViewController_Phone*>(shooter));
  EXPECT_EQ(shooter->buttonMode(), 0);
  // The first appearance shows the tutorial, once.
  EXPECT_FALSE(shooter->view()->viewWithTag(ShooterViewController::kTutorTag)->isHidden());
  EXPECT_TRUE(app_->applicationDefaults()->isOverlayTutorialShown());
  EXPECT_TRUE(shooter->shooterView()->overlay().isRunning());

  runRig(0.5, [] { return false; });
  tap("Start");
  EXPECT_EQ(shooter->buttonMode(), 1);
  EXPECT_TRUE(shooter->view()->viewWithTag(ShooterViewController::kTutorTag)->isHidden());
  // Shots are taken as the person turns; the overlay shows the state meanwhile.
  ASSERT_TRUE(runRig(60, [&] { return rig_->monitor().engineMgr().shM().shotCount() >= 2; }));
  EXPECT_TRUE(shooter->shooterView()->overlay().frames().waitFor(1, 30));
  auto preview = shooter->shooterView()->previewView()->currentFrame();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width * 4, preview->height * 3);  // a 3:4 portrait preview

  ASSERT_TRUE(runRig(240, [&] { return dynamic_cast<PreviewViewController*>(top()); }));
  settle();
  auto* p = dynamic_cast<PreviewPanoramaViewController_Phone*>(top());
  ASSERT_TRUE(p);
  EXPECT_EQ(shooter->buttonMode(), 2);
  EXPECT_FALSE(shooter->shooterView()->overlay().isRunning());
  // The overlay's view shows the presented frame itself: shared with the overlay, not a copy.
  EXPECT_EQ(shooter->shooterView()->overlayView()->currentFrame().get(),
            shooter->shooterView()->overlay().frames().latest().get());
  EXPECT_TRUE(screen_->showsText("PREVIEW"));
  ASSERT_GT(p->captured().data.size(), 1000u);
  EXPECT_EQ(p->captured().attributes.value("latitude", 0.0), 46.5);
  // The post-capture viewer shows the panorama and turns slowly by itself.
  ASSERT_TRUE(p->viewer()->hasPanorama());
  EXPECT_TRUE(p->viewer()->isRunning());
  const double yaw = p->viewer()->engine().view().yaw;
  EXPECT_TRUE(p->viewer()->displayFrame());
  EXPECT_NE(p->viewer()->engine().view().yaw, yaw);
  auto picture = p->viewer()->currentFrame();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, static_cast<int>(p->viewer()->frame().width));
  // A double tap on the screen reaches the viewer: it zooms in.
  const double fov = p->viewer()->engine().view().fov;
  const ui::Rect at = p->viewer()->frameInWindow();
  ASSERT_TRUE(ui::doubleTapAt(*app_->window(), {at.x + at.width / 2, at.y + at.height / 2}));
  for (int i = 0; i < 40; ++i) p->viewer()->displayFrame();
  EXPECT_LT(p->viewer()->engine().view().fov, fov);
  EXPECT_FALSE(std::filesystem::exists(rig_->workFile()));
  EXPECT_TRUE(gallery().empty());  // nothing stored before Next

  const std::size_t imageBytes = p->captured().data.size();
  tap("Next");
  auto* edit = dynamic_cast<PanoramaLocalEditViewController*>(top());
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->editType(), 0);
  tap("Save");
  settle();
  const auto stored = gallery();
  ASSERT_EQ(stored.size(), 1u);
  store::Panorama* panorama = stored[0];
  ASSERT_TRUE(panorama->image());
  EXPECT_EQ(panorama->image()->data()->size(), imageBytes);
  ASSERT_TRUE(panorama->thumbnail());
  EXPECT_FALSE(panorama->thumbnail()->data()->empty());
  ASSERT_TRUE(panorama->location());
  EXPECT_DOUBLE_EQ(*panorama->location()->lat(), 46.5);
  // Saved: the shooting screen closed and the gallery shows the new panorama.
  EXPECT_EQ(app_->tabBarController()->presentedViewController(), nullptr);
}

TEST_F(ShootingScreensTest, CancelAndRestartMidwayLeaveNoRecordAndNoThread) {
  // The process's own threads (the overlay's, the GL driver's) start with the first capture.
  present();
  runRig(0.5, [] { return false; });
  tap("Start");
  runRig(0.5, [] { return false; });
  tap("Cancel");
  const int threadsBefore = threadCount();
  ShooterViewController* shooter = present();
  // The session's orientation, engine and background threads.
  EXPECT_GE(threadCount(), threadsBefore + 3);
  runRig(0.5, [] { return false; });
  tap("Start");
  ASSERT_TRUE(runRig(60, [&] { return rig_->monitor().engineMgr().shM().shotCount() >= 2; }));
  // An export under way on the engine thread when the capture is discarded (the application
  // coming back to the foreground restarts the screen): its result opens nothing.
  shooter->stitchingCompleted({{"fovx", 60}});
  rig_->monitor().engineMgr().thread().postAndWait([] {});  // written; the result is on its way
  tap("Restart");
  rig_->step();  // the tracker's reset runs on the orientation thread
  EXPECT_EQ(top(), shooter);
  EXPECT_EQ(screen_->alerts().top(), nullptr);
  EXPECT_EQ(shooter->buttonMode(), 0);
  EXPECT_FALSE(rig_->monitor().isShooting());
  EXPECT_EQ(rig_->monitor().engineMgr().shM().shotCount(), 0);

  tap("Start");
  ASSERT_TRUE(runRig(60, [&] { return rig_->monitor().engineMgr().shM().shotCount() >= 1; }));
  capture::IndicatorsGL* overlay = &shooter->shooterView()->overlay();
  tap("Cancel");
  EXPECT_EQ(app_->tabBarController()->presentedViewController(), nullptr);
  EXPECT_FALSE(overlay->isRunning());
  EXPECT_TRUE(gallery().empty());
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(ShootingScreensTest, TheRigsPlaceStandsInForAMissingLocationServiceNotForAFix) {
  // No location service: the simulated phone's place is the position, no alert.
  ShooterViewController* shooter = present();
  EXPECT_EQ(screen_->alerts().top(), nullptr);
  ASSERT_TRUE(shooter->capturePosition());
  EXPECT_EQ(shooter->capturePosition()->latitude, 46.5);
  shooter->dismiss();
  settle();

  // A rig that knows no place either: a real absence, the alert stays.
  shooter = present(nullptr, std::nullopt);
  ASSERT_TRUE(screen_->alerts().top());
  EXPECT_EQ(screen_->alerts().top()->title(), "Location unavailable");
  EXPECT_FALSE(shooter->capturePosition());
  screen_->alerts().removeAlert(*screen_->alerts().top());
  shooter->dismiss();
  settle();

  // A configured position wins over the rig's.
  launch(
      [this] { return std::make_unique<location::FixedLocationSource>(45.8, 15.9, 100, &loop()); });
  shooter = present();
  EXPECT_EQ(screen_->alerts().top(), nullptr);
  ASSERT_TRUE(shooter->capturePosition());
  EXPECT_EQ(shooter->capturePosition()->latitude, 45.8);
  EXPECT_EQ(shooter->capturePosition()->longitude, 15.9);
}

TEST_F(ShootingScreensTest, MissionVariantLinksTheRecordToItsMission) {
  auto mission = std::make_shared<NoMission>();
  ShooterViewController* shooter = present(mission);
  ASSERT_TRUE(dynamic_cast<ShooterMissionViewController_Phone*>(shooter));
  PreviewViewController* preview = shootTwoPhotosAndStop();
  ASSERT_TRUE(dynamic_cast<PreviewMissionViewController_Phone*>(preview));
  EXPECT_EQ(preview->mission(), mission);
  tap("Next");
  auto* edit = dynamic_cast<PanoramaLocalEditViewController*>(top());
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->editType(), 2);  // the mission's edit screen: Submit instead of Save
  EXPECT_TRUE(screen_->find("Submit"));
  EXPECT_TRUE(gallery().empty());
}

// "Full" on the resolution strip is kept for later captures, and a capture made with it exports
// at the photos' own scale instead of the device's usual height.
TEST_F(ShootingScreensTest, FullResolutionSwitchExportsAtThePhotosOwnScale) {
  ShooterViewController* shooter = present();
  SlidingButtons* strip = shooter->shooterView()->resolutionStrip();
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->selectedIndex(), 0);
  tap("Standard");  // the collapsed strip shows its choice; a tap opens it
  tap("Full");
  EXPECT_EQ(strip->selectedIndex(), 1);
  EXPECT_EQ(defaults_.integerForKey(capture::kShootingFullResolutionKey), 1);

  PreviewViewController* preview = shootTwoPhotosAndStop();
  ASSERT_TRUE(preview);
  int fullHeight = 0;
  rig_->monitor().engineMgr().thread().postAndWait(
      [&] { fullHeight = rig_->monitor().engineMgr().panorama().fullResolutionHeight(); });
  ASSERT_GT(fullHeight, 0);
  auto image = capture::decodeJpegRgb(preview->captured().data);
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->height, fullHeight);
  EXPECT_NE(image->height, capture::shooterResolutionHeight(rig_->deviceProfile()));
}

TEST_F(ShootingScreensTest, TabletVariantLaysOutWithItsOwnValues) {
  ui::setCurrentIdiom(ui::Idiom::kTablet);
  ShooterViewController* shooter = present();
  ASSERT_TRUE(dynamic_cast<ShooterPanoramaViewController_Pad*>(shooter));
  const ui::Rect tutor = shooter->view()->viewWithTag(ShooterViewController::kTutorTag)->frame();
  EXPECT_EQ(tutor.width, 300);
  EXPECT_EQ(tutor.height, 360);
  const ui::Rect band = shooter->shooterView()->overlayView()->frame();
  const double w = shooter->shooterView()->frame().width;
  EXPECT_DOUBLE_EQ(band.x, 20 * w / 320);
  EXPECT_DOUBLE_EQ(band.height, 75 * w / 320);
  tap("Cancel");
}

}  // namespace
}  // namespace kv::screens
