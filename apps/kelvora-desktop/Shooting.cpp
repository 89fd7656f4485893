/*
 * Supplies the simulated rig's scene and wires the rig into the shooting screens, both for the app
 * and for the screenshot tour. loadShootingScene reads a JPEG, either the user's or the default
 * one (installed next to the executable, else in the source tree), or generates a scene when the
 * default file is missing. It also takes the place from the JPEG's GPS tags.
 * installShootingScreens registers a factory with the camera tab that builds a new rig for each
 * screen. shootingScreenshots builds its own rig with a fixed seed and steps it by hand until the
 * capture reaches each state it pictures.
 */
#include "Shooting.h"

#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <numbers>
#include <random>

#include "app/RootScreens.h"
#include "app/TabBarController.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "platform/Files.h"
#include "screens/PreviewViewController.h"
#include "screens/ShooterViewController.h"
#include "screens/SimulatedRig.h"
#include "ui/NavigationController.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::desktop {
namespace {

// The installed copy sits in share/kelvora/scenes beside the executable's directory. Otherwise the
// path under the source tree built in as KV_SOURCE_DIR is used.
std::filesystem::path defaultScenePath() {
  const QString installed =
      QCoreApplication::applicationDirPath() + "/../share/kelvora/scenes/default-street.jpg";
  if (QFile::exists(installed)) return installed.toStdString();
  return std::filesystem::path(KV_SOURCE_DIR) / "resources/scenes/default-street.jpg";
}

}  // namespace

Result<ShootingScene> loadShootingScene(const std::string& file) {
  const std::filesystem::path path =
      file.empty() ? defaultScenePath() : std::filesystem::path(file);
  // Only the default scene falls back to a generated one. A chosen file that is missing comes back
  // as the read error.
  if (file.empty() && !std::filesystem::exists(path)) {
    return ShootingScene{std::make_shared<const capture::RgbImage>(
                             capture::sim::makeSyntheticScene(4096, 2048, 2026)),
                         kDefaultScenePlace};
  }
  // A read error carries the context "scene".
  auto bytes = platform::readFile(path);
  if (!bytes) return bytes.error().withContext("scene");
  auto image = capture::decodeJpegRgb(*bytes);
  if (!image) return image.error().withContext("scene " + path.string());
  // At least 64 by 32 pixels, the 2:1 shape of an equirectangular image.
  if (image->width < 64 || image->height < 32) {
    return Error("scene " + path.string() + ": too small for a 360-degree scene");
  }
  ShootingScene scene{std::make_shared<const capture::RgbImage>(std::move(*image)),
                      kDefaultScenePlace};
  // The Exif degrees are unsigned, and the reference letter gives the hemisphere. For example,
  // latitude 33.9 with ref "S" becomes -33.9. Without GPS tags the place stays kDefaultScenePlace.
  if (auto tags = capture::readPanoramaMetadata(*bytes); tags && tags->hasGps) {
    scene.place.latitude = tags->latitudeRef == "S" ? -tags->latitude : tags->latitude;
    scene.place.longitude = tags->longitudeRef == "W" ? -tags->longitude : tags->longitude;
  }
  return scene;
}

void installShootingScreens(platform::UserDefaults& defaults, std::filesystem::path documents,
                            ShootingScene scene, bool scripted) {
  // `defaults` is captured by reference, so it must outlive every screen the factory makes.
  // `documents` and `scene` are captured by value; the scene's image is a shared pointer, so the
  // pixels are shared, not duplicated.
  app::CameraViewController::setShootingScreenFactory(
      [&defaults, documents, scene, scripted](const app::Collaborators& c,
                                              std::shared_ptr<screens::RemoteMission> mission) {
        screens::SimulatedRigOptions o;
        o.scene = scene.image;
        o.location = scene.place;
        // With `scripted`, the user does not steer and the scripted person turns the rig.
        o.userSteers = !scripted;
        o.documents = documents;
        // A fresh random seed for each screen, so repeated captures differ.
        o.seed = std::random_device{}();
        auto rig = std::make_unique<screens::SimulatedRig>(o);
        // The user pointer is taken before the rig's ownership moves into the screen.
        auto* user = rig->user();
        return screens::makeShootingScreen(c, std::move(rig), defaults, std::move(mission), {},
                                           user);
      });
}

void shootingScreenshots(app::TabBarController& tbc, ui::testing::ScreenDriver& screen,
                         std::function<void()> settle, std::function<void(const std::string&)> shot,
                         platform::UserDefaults& defaults, const std::filesystem::path& documents) {
  // The tour always uses the default scene. If it cannot load, the tour takes no shooting shots.
  auto scene = loadShootingScene("");
  if (!scene) return;
  screens::SimulatedRigOptions o;
  o.scene = scene->image;
  o.location = scene->place;
  o.documents = documents;
  // A fixed seed and a fixed platform name, so the screenshots come out the same from run to run.
  o.seed = 3;
  o.platform = "x86_64";
  o.singleCore = true;  // small photos: the tour stays quick
  auto rig = std::make_unique<screens::SimulatedRig>(o);
  // A raw pointer kept for stepping the rig after the screen owns it.
  screens::SimulatedRig* r = rig.get();
  auto nav = screens::makeShootingScreen(
      tbc.rootScreen<app::CameraViewController>()->collaborators(), std::move(rig), defaults);
  // The returned screen is taken to be a navigation controller whose root is the shooter.
  auto* shooter = dynamic_cast<screens::ShooterViewController*>(
      static_cast<ui::NavigationController*>(nav.get())->rootViewController());
  // The tour steps the rig itself, so each state is reached at a known step rather than on the run
  // loop's timing.
  shooter->setDrivesRig(false);
  tbc.presentViewController(std::move(nav), false);
  settle();
  while (auto* alert = screen.alerts().top()) screen.alerts().removeAlert(*alert);
  if (!shooter->shooterView()) return;
  const capture::ShootingManager& state = r->monitor().engineMgr().shM();
  // At most 24000 steps per phase. The settle afterwards runs whether or not `done` was reached,
  // so a phase that never gets there is still shot.
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 24000 && !done(); ++i) r->step();
    settle();
  };
  // Each shot waits for an overlay frame drawn from the state as it is now.
  auto overlayShot = [&](const std::string& name) {
    auto& overlay = shooter->shooterView()->overlay();
    // Waiting for two frames beyond the current count makes sure at least one frame began after
    // the state was reached.
    overlay.frames().waitFor(overlay.frames().count() + 2, 10);
    shot(name);
  };
  // 50 steps before the tutor is hidden and the capture starts.
  for (int i = 0; i < 50; ++i) r->step();
  shooter->view()->viewWithTag(screens::ShooterViewController::kTutorTag)->setHidden(true);
  shooter->start(false);
  // After the first photo, with meetProgress under 0.2, the next target is still far from the
  // view.
  runUntil([&] { return state.shotCount() >= 1 && state.meetProgress() < 0.2; });
  overlayShot("ShooterPanoramaViewController-target-far");
  runUntil([&] { return state.shotCount() >= 2 && state.holdAngle() > 2.5; });
  overlayShot("ShooterPanoramaViewController-holding");
  // Covered angle times scale of at least pi is half of the full 2-pi turn. For example, 1.6 times
  // 2 gives 3.2, which passes.
  runUntil([&] {
    return state.coverage() * state.coverageScale() >= std::numbers::pi &&
           state.meetProgress() < 0.6;
  });
  overlayShot("ShooterPanoramaViewController-half-covered");
  // Runs until the presented navigation controller's top screen is the preview.
  runUntil([&] {
    return dynamic_cast<screens::PreviewViewController*>(
               tbc.presentedViewController()
                   ? static_cast<ui::NavigationController*>(tbc.presentedViewController())
                         ->topViewController()
                   : nullptr) != nullptr;
  });
  auto* preview = dynamic_cast<screens::PreviewViewController*>(
      static_cast<ui::NavigationController*>(tbc.presentedViewController())->topViewController());
  // The viewer's engine draws its first picture on its own thread: wait for it.
  if (preview && preview->viewer()) preview->viewer()->displayFrame();
  shot("PreviewPanoramaViewController");
  // The post-capture viewer a moment later, zoomed in on the turning view.
  if (preview && preview->viewer()) {
    // 120 frames let the view turn on its own. A scroll of -150 then zooms in before the last
    // frame and shot.
    for (int i = 0; i < 120; ++i) preview->viewer()->displayFrame();
    preview->viewer()->handleScroll({}, -150);
    preview->viewer()->displayFrame();
    shot("PanoViewer");
  }
  // Dismisses the shooting screens and settles so the tour continues from the tab bar.
  tbc.dismissViewControllerAnimated(false);
  settle();
}

}  // namespace kv::desktop
