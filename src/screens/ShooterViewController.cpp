/*
 * Runs one shooting screen over a rig it owns. viewDidLoad prepares the rig and builds the capture
 * view, labels, info button and tutorial, or records the rig's error and shows an alert. Each
 * appearance restarts the capture, shows the tutorial once, and starts a 10 ms timer that advances
 * the rig by elapsed time; disappearing undoes this. The monitor's callbacks move the camera
 * button through modes 0, 1 and 2, and after stitching they start an asynchronous export whose
 * result is used only if captureNumber_ still matches. Subclasses choose the preview to push and
 * what finishing means; makeShootingScreen picks one by mission and idiom.
 */
#include "screens/ShooterViewController.h"

#include <cctype>
#include <chrono>

#include "app/ApplicationManager.h"
#include "app/TabBarController.h"
#include "capture/session/PanoramaExport.h"
#include "location/LocationKeys.h"
#include "location/LocationManager.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "ui/Controls.h"
#include "ui/NavigationController.h"

namespace kv::screens {
namespace {

using platform::L;

// The fade time used by toggleOverlay for showing and hiding the tutorial.
constexpr auto kFade = std::chrono::milliseconds(350);

std::string upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 out of the negative range that std::toupper
  // does not accept.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The tutorial box: a dark rounded panel with the shooting instructions.
std::unique_ptr<ui::View> makeTutor(ui::Rect frame) {
  auto tutor = std::make_unique<ui::View>(frame);
  tutor->setBackgroundColor(ui::Color::white(0, 0.75));
  // The image is 90 points square and centred at the top, so a 220-point tutor puts it at x = 65.
  // The label spans from 105 points above the bottom to 5 above it.
  auto image = std::make_unique<ui::ImageView>(ui::Rect{(frame.width - 90) / 2, 10, 90, 90});
  image->setImageName("Shooter-Tutor");
  image->setContentMode(ui::ContentMode::kAspectFit);
  tutor->addSubview(std::move(image));
  auto label = std::make_unique<ui::Label>(
      ui::Rect{10, frame.height - 105, frame.width - 20, 100},
      L("Press Start and rotate your device to make your panorama.\nConnect both parts of the "
        "symbol together to capture a new part of the panorama.\nPress Stop when you are done."));
  label->setFont(ui::Font::system(12));
  label->setTextColor(ui::Color::white(1));
  label->setAlignment(ui::TextAlignment::kCenter);
  label->setNumberOfLines(6);
  tutor->addSubview(std::move(label));
  return tutor;
}

}  // namespace

// The timer is only bound to the main run loop here; viewDidAppear starts it.
ShooterViewController::ShooterViewController(const app::Collaborators& c,
                                             std::unique_ptr<ShootingRig> rig,
                                             platform::UserDefaults& defaults,
                                             capture::sim::UserPerson* user)
    : collaborators_(c),
      rig_(std::move(rig)),
      defaults_(defaults),
      user_(user),
      rigTimer_(platform::RunLoop::main()) {
  navigationItem().backTitle = L("Back");
}

ShooterViewController::~ShooterViewController() {
  // Teardown runs in a fixed order: the timer first so it cannot advance the rig again, then the
  // foreground subscription so willEnterForeground cannot reach this, then the view's hooks, and
  // last the rig's link back to this screen.
  rigTimer_.stop();
  foreground_ = {};
  // The view outlives this part of the screen: its overlay must let go of the rig first.
  if (shooterView_) shooterView_->detachFromRig();
  if (rig_) rig_->setScreen({});
}

void ShooterViewController::viewDidLoad() {
  ui::View* root = view();
  root->setBackgroundColor(ui::Color::white(0));
  const Layout l = layout();
  const ui::Rect b = root->bounds();
  // The content area excludes the toolbar: bounds of 320 x 480 with a 44-point toolbar give 320 x
  // 436.
  const ui::Rect content{0, 0, b.width, b.height - l.toolbarHeight};
  // On failure no ShooterView is made and shooterView_ stays null. start, restart, stop and
  // viewDidAppear then return early, and the camera button stays disabled.
  if (Status s = rig_->prepare(); !s) {
    rigError_ = s.error().message;
    LOG(ERROR) << "shooting screen: " << rigError_;
  } else {
    // The rig is given a weak pointer to this screen, which the destructor replaces with an empty
    // one.
    rig_->setScreen(weak_.get());
    // The shooting settings this screen's controls keep (the session reads the resolution when
    // shooting starts).
    rig_->monitor().setUserDefaults(&defaults_);
    auto shooter = std::make_unique<ShooterView>(content, *rig_, defaults_, user_);
    shooter->setTag(kShooterViewTag);
    shooterView_ = static_cast<ShooterView*>(root->addSubview(std::move(shooter)));
  }
  const double cx = content.width / 2, cy = content.height / 2;

  // Hidden until shootingCompleted shows it; exportCompleted hides it again.
  auto activity =
      std::make_unique<ui::Label>(ui::Rect{0, cy - 20, content.width, 40}, L("Stitching"));
  activity->setTag(kActivityTag);
  activity->setIdentifier("activity");
  activity->setTextColor(ui::Color::white(1));
  activity->setAlignment(ui::TextAlignment::kCenter);
  activity->setFont(ui::Font::condensedBold(20));
  activity->setHidden(true);
  root->addSubview(std::move(activity));

  // Hidden until deviceVerticalityChanged or the tutorial's fade-out reveals it.
  auto hint = std::make_unique<ui::Label>(ui::Rect{20, cy - 80, content.width - 40, 80},
                                          upper(L("Hold device vertically")));
  hint->setTag(kHintTag);
  hint->setFont(ui::Font::condensedBold(l.hintFontSize));
  hint->setTextColor(ui::Color::white(1));
  hint->setAlignment(ui::TextAlignment::kCenter);
  hint->setNumberOfLines(0);
  hint->setHidden(true);
  root->addSubview(std::move(hint));

  // Sits in the content area's bottom-right corner, 44 points square, and toggles the tutorial.
  auto info =
      std::make_unique<ui::Button>(ui::Rect{content.width - 44, content.height - 44, 44, 44});
  info->setStyle(ui::ButtonStyle::kDisclosure);
  info->setIdentifier("info");
  info->setTag(kInfoTag);
  info->setAlpha(0.5);
  info->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) { toggleOverlay(); });
  root->addSubview(std::move(info));

  // Placed at the content area's centre, 15 points lower, with alpha 0 and hidden, so
  // toggleOverlay or the first appearance can reveal it.
  auto tutor =
      makeTutor({cx - l.tutorWidth / 2, cy - l.tutorHeight / 2 + 15, l.tutorWidth, l.tutorHeight});
  tutor->setTag(kTutorTag);
  tutor->setAlpha(0);
  tutor->setHidden(true);
  root->addSubview(std::move(tutor));

  // Builds the first toolbar, with Start disabled when the rig failed to prepare.
  toggleShootingButtonMode(0);
  if (!rigError_.empty()) {
    // This screen is the alert's delegate, so dismissing the alert closes the screen.
    ui::AlertView::create(L("Camera unavailable"), rigError_, weak_.get(), L("OK"))->show();
  }
}

void ShooterViewController::updateToolbar() {
  // The toolbar is rebuilt on every mode change. The camera button's action reads buttonMode_ when
  // tapped, so the one item serves as both Start and Stop.
  auto camera = ui::BarButtonItem::button(buttonMode_ == 1 ? L("Stop") : L("Start"), [this] {
    if (buttonMode_ == 1) {
      stop(true);
    } else {
      start(true);
    }
  });
  camera.image = buttonMode_ == 1 ? "Camera-Default-Selected-Alt" : "Camera-Default-Normal-Alt";
  camera.style = ui::ButtonStyle::kDone;
  // Mode 2, set after shooting completes, disables it, as does a missing capture view.
  camera.enabled = buttonMode_ != 2 && shooterView_ != nullptr;
  auto restartItem = ui::BarButtonItem::button(L("Restart"), [this] { restart(true); });
  restartItem.image = buttonMode_ == 1 ? "Restart-Normal" : "Restart-Disabled";
  restartItem.enabled = buttonMode_ == 1;
  setToolbarItems({ui::BarButtonItem::button(L("Cancel"), [this] { dismiss(); }),
                   ui::BarButtonItem::flexibleSpace(), camera, ui::BarButtonItem::flexibleSpace(),
                   restartItem});
}

void ShooterViewController::toggleShootingButtonMode(int mode) {
  buttonMode_ = mode;
  updateToolbar();
}

void ShooterViewController::viewWillAppear(bool) {
  // Hides the navigation bar and shows the toolbar; viewWillDisappear restores only the bar.
  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(true);
    nav->setToolbarHidden(false);
  }
}

void ShooterViewController::viewWillDisappear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void ShooterViewController::viewDidAppear(bool) {
  view();  // loads it when the screen appears before it is drawn
  // Without a capture view nothing below runs: no notification, long-term task, tutorial or rig
  // timer.
  if (!shooterView_) return;
  platform::NotificationCenter::defaultCenter().post(location::kShooterInitializedNotification,
                                                     nullptr);
  if (collaborators_.applicationManager) collaborators_.applicationManager->startNewLongTermTask();
  checkLocationAndGalleryServicesAccess();
  // Each appearance starts from a fresh capture.
  restart(false);
  shooterView_->setShown(true);
  view()->viewWithTag(kInfoTag)->setHidden(false);
  view()->viewWithTag(kActivityTag)->setHidden(true);
  if (auto* defaults = collaborators_.applicationDefaults;
      defaults && !defaults->isOverlayTutorialShown()) {
    // The flag is set and saved through the managed object context before the tutorial shows, so
    // it appears once; a failed save is only logged.
    defaults->setIsOverlayTutorialShown(true);
    ui::View* tutor = view()->viewWithTag(kTutorTag);
    tutor->setHidden(false);
    tutor->setAlpha(1);
    if (auto* ctx = collaborators_.managedObjectContext) {
      if (Status s = ctx->save(); !s) LOG(ERROR) << "Unresolved error " << s.error().message;
    }
  }
  foreground_ = platform::NotificationCenter::defaultCenter().observe(
      platform::kApplicationWillEnterForegroundNotification,
      [this](const platform::Note&) { willEnterForeground(); });
  if (drivesRig_) {
    // The start time is taken at appearance, so the first tick advances the rig by about 0.01 s
    // rather than by the clock's whole reading.
    lastRigSeconds_ =
        std::chrono::duration<double>(platform::RunLoop::main().clock().monotonic()).count();
    rigTimer_.start(std::chrono::milliseconds(10), [this] {
      const double now =
          std::chrono::duration<double>(platform::RunLoop::main().clock().monotonic()).count();
      // The rig advances by the real elapsed seconds, not a fixed 10 ms, so late ticks catch up.
      rig_->advance(now - lastRigSeconds_);
      lastRigSeconds_ = now;
    });
  }
}

void ShooterViewController::viewDidDisappear(bool) {
  // Undoes viewDidAppear: it ends the long-term task, drops the foreground observer, and stops the
  // rig timer and the overlay.
  if (collaborators_.applicationManager) collaborators_.applicationManager->stopLongTermTask();
  foreground_ = {};
  rigTimer_.stop();
  if (shooterView_) shooterView_->stop();
}

// Returning from the background discards the capture in progress.
void ShooterViewController::willEnterForeground() { restart(false); }

void ShooterViewController::checkLocationAndGalleryServicesAccess() {
  // The rig is the phone: a position it knows (the simulated phone's place in its scene) stands
  // in for the platform's when the machine has no location service.
  auto* location = collaborators_.locationManager;
  // The alert shows only when a location manager exists, has no location available, and the rig
  // has no position either; dismissing it closes the screen.
  if (location && !location->locationAvailable() && !rig_->location()) {
    ui::AlertView::create(L("Location unavailable"),
                          L("Please make sure that location services are enabled."), weak_.get(),
                          L("OK"))
        ->show();
  }
  // Pictures are written to a folder of the user's own: no permission to ask for here.
}

// Any button of any alert that has this as delegate closes the screen, including the camera alert
// from viewDidLoad.
void ShooterViewController::alertViewDidDismissWithButtonIndex(ui::AlertView&, int) { dismiss(); }

void ShooterViewController::start(bool sender) {
  if (!shooterView_) return;
  view()->viewWithTag(kTutorTag)->setHidden(true);
  toggleShootingButtonMode(1);
  rig_->monitor().startShooting();
  // sender is true only for toolbar taps, so only those are logged.
  if (sender) platform::Analytics::shared().logEvent("SHOOTER-START");
}

void ShooterViewController::restart(bool sender) {
  if (!shooterView_) return;
  ++captureNumber_;  // an export under way belongs to the discarded capture
  view()->viewWithTag(kTutorTag)->setHidden(true);
  toggleShootingButtonMode(0);
  rig_->monitor().restart();
  if (sender) platform::Analytics::shared().logEvent("SHOOTER-RESTART");
}

void ShooterViewController::stop(bool sender) {
  if (!shooterView_) return;
  view()->viewWithTag(kTutorTag)->setHidden(true);
  // Stays at mode 0 until the monitor reports shootingCompleted, which sets mode 2.
  toggleShootingButtonMode(0);
  rig_->monitor().finishShooting();
  if (sender) platform::Analytics::shared().logEvent("SHOOTER-STOP");
}

void ShooterViewController::dismiss() {
  rigTimer_.stop();
  if (shooterView_) {
    // stopShooting runs only when the rig was prepared, which is exactly when the capture view
    // exists.
    rig_->monitor().stopShooting();
    shooterView_->stop();
  }
  // When this screen sits in a presented navigation controller, that controller's presenter
  // dismisses it; otherwise this screen's own presenter does.
  if (auto* nav = navigationController()) {
    if (auto* presenter = nav->presentingViewController()) {
      presenter->dismissViewControllerAnimated(true);
      return;
    }
  }
  if (auto* presenter = presentingViewController()) presenter->dismissViewControllerAnimated(true);
}

void ShooterViewController::toggleOverlay() {
  ui::View* tutor = view()->viewWithTag(kTutorTag);
  ui::View* hint = view()->viewWithTag(kHintTag);
  if (tutor->isHidden()) {
    tutor->setHidden(false);
    hint->setHidden(true);
    tutor->animateAlpha(1, kFade);
    platform::Analytics::shared().logEvent("SHOOTER-INFO-OVERLAY-DISPLAYED");
  } else {
    // The fade's completion can run after the screen is gone, and the weak pointer makes it do
    // nothing then.
    WeakPtr<ShooterViewController> self = weak_.get();
    tutor->animateAlpha(0, kFade, [self] {
      if (auto* s = self.get()) {
        s->view()->viewWithTag(kTutorTag)->setHidden(true);
        // The hint comes back only if the last reported orientation was not vertical.
        s->view()->viewWithTag(kHintTag)->setHidden(s->isDeviceVertical_);
      }
    });
  }
}

void ShooterViewController::shootingCompleted() {
  // Mode 2 disables both camera-toolbar buttons while stitching runs, and every view here except
  // the activity label is hidden.
  toggleShootingButtonMode(2);
  for (int tag : {kShooterViewTag, kTutorTag, kInfoTag, kHintTag}) {
    view()->viewWithTag(tag)->setHidden(true);
  }
  if (shooterView_) shooterView_->stop();
  view()->viewWithTag(kActivityTag)->setHidden(false);
}

// The manager's fix is used only when it is available and non-empty; otherwise the rig's position
// is returned, and that may itself be empty.
std::optional<platform::GeoLocation> ShooterViewController::capturePosition() const {
  if (auto* location = collaborators_.locationManager;
      location && location->locationAvailable() && location->currentLocation()) {
    return location->currentLocation();
  }
  return rig_->location();
}

void ShooterViewController::stitchingCompleted(const nlohmann::json& info) {
  // The engine writes and tags the panorama on its own thread; the screen goes on drawing (the
  // activity indicator turns) and opens the preview when the result arrives. A restart or a
  // closed screen in between leaves the result unused.
  const int fovx = info.value("fovx", 0);
  // A missing fovx reads as 0. The export is tagged with a fresh number: if restart raises
  // captureNumber_ from 3 to 4 before the callback, the result for 3 is dropped.
  const int capture = ++captureNumber_;
  WeakPtr<ShooterViewController> self = weak_.get();
  capture::exportCapturedPanoramaAsync(
      rig_->monitor(), rig_->deviceProfile(), fovx, capturePosition(), rig_->workFile(), 0,
      [self, capture](Result<capture::CapturedPanorama> captured) {
        auto* s = self.get();
        // A destroyed screen leaves self empty, so its result is ignored as well.
        if (s && s->captureNumber_ == capture) s->exportCompleted(std::move(captured));
      });
}

void ShooterViewController::exportCompleted(Result<capture::CapturedPanorama> captured) {
  view()->viewWithTag(kActivityTag)->setHidden(true);
  // On failure the alert has no delegate, so OK does not close the screen. The capture restarts,
  // and the views shootingCompleted hid come back, apart from the tutorial and the hint.
  if (!captured) {
    LOG(ERROR) << "shooting screen: " << captured.error().message;
    ui::AlertView::create(L("Panorama not saved"), captured.error().message, nullptr, L("OK"))
        ->show();
    restart(false);
    for (int tag : {kShooterViewTag, kInfoTag}) view()->viewWithTag(tag)->setHidden(false);
    // Restarts the overlay that shootingCompleted stopped.
    shooterView_->setShown(true);
    return;
  }
  auto preview = makePreview(std::move(*captured));
  preview->setDelegate(weak_.get());
  // Any negative direction from the shooting manager maps to -1, and zero or positive maps to 1.
  preview->setDirection(rig_->monitor().engineMgr().shM().direction() < 0 ? -1 : 1);
  if (auto* nav = navigationController()) nav->pushViewController(std::move(preview), true);
}

void ShooterViewController::deviceVerticalityChanged(bool isVertical) {
  isDeviceVertical_ = isVertical;
  ui::View* tutor = view()->viewWithTag(kTutorTag);
  // The hint shows only for a non-vertical device while the tutorial is hidden.
  view()->viewWithTag(kHintTag)->setHidden(isVertical || !tutor->isHidden());
}

void ShooterViewController::compassEvent(const nlohmann::json& info) {
  // A missing event key reads as 0, and any value other than the three listed events gives
  // "Compass ready".
  switch (info.value("event", 0)) {
    case capture::kCompassInitializing:
      compassText_ = L("Initializing the compass");
      break;
    case capture::kCompassNeedsCalibration:
      compassText_ = L("Compass needs calibration");
      break;
    case capture::kCompassInterrupted:
      compassText_ =
          L("Shooting interrupted because of high interference.\n\nPlease calibrate the compass.");
      break;
    default:
      compassText_ = L("Compass ready");
  }
}

void ShooterViewController::previewViewControllerDidFinish(PreviewViewController& preview,
                                                           bool save, bool dismissWhenDone) {
  // A save is logged either way, and a save without dismissWhenDone does nothing more here.
  if (save) platform::Analytics::shared().logEvent("PANORAMA-LOCAL-CREATED");
  if (dismissWhenDone) {
    finishedWithDismissal();
  } else if (!save) {
    // The free panorama's edit screen was cancelled: back to its preview, nothing lost.
    if (auto* nav = navigationController()) nav->popToViewController(&preview, true);
  }
}

void ShooterPanoramaViewController::finishedWithDismissal() {
  // Switches the tab bar to the local list before closing, when a tab bar controller is given.
  if (auto* tbc = collaborators().tbc) tbc->presentLocalListType(0);
  dismiss();
}

void ShooterMissionViewController::finishedWithDismissal() {
  // Only tells the delegate, if it still exists; this screen does not dismiss itself here.
  if (auto* d = delegate_.get()) d->shooterMissionViewControllerDidFinishShooting();
}

std::unique_ptr<PreviewViewController> ShooterPanoramaViewController_Phone::makePreview(
    capture::CapturedPanorama c) {
  // The four makePreview overrides differ only in the preview class they build, and the mission
  // ones also pass the mission.
  return std::make_unique<PreviewPanoramaViewController_Phone>(collaborators(), std::move(c));
}
std::unique_ptr<PreviewViewController> ShooterPanoramaViewController_Pad::makePreview(
    capture::CapturedPanorama c) {
  return std::make_unique<PreviewPanoramaViewController_Pad>(collaborators(), std::move(c));
}
std::unique_ptr<PreviewViewController> ShooterMissionViewController_Phone::makePreview(
    capture::CapturedPanorama c) {
  return std::make_unique<PreviewMissionViewController_Phone>(collaborators(), std::move(c),
                                                              mission_);
}
std::unique_ptr<PreviewViewController> ShooterMissionViewController_Pad::makePreview(
    capture::CapturedPanorama c) {
  return std::make_unique<PreviewMissionViewController_Pad>(collaborators(), std::move(c),
                                                            mission_);
}

std::unique_ptr<ui::ViewController> makeShootingScreen(
    const app::Collaborators& c, std::unique_ptr<ShootingRig> rig, platform::UserDefaults& defaults,
    std::shared_ptr<RemoteMission> mission, WeakPtr<ShooterMissionViewControllerDelegate> delegate,
    capture::sim::UserPerson* user) {
  // A non-null mission picks a mission screen, which receives the delegate; otherwise the delegate
  // is dropped. The tablet idiom picks the _Pad variant with its larger layout.
  const bool pad = ui::currentIdiom() == ui::Idiom::kTablet;
  std::unique_ptr<ShooterViewController> screen;
  if (mission) {
    std::unique_ptr<ShooterMissionViewController> m;
    if (pad) {
      m = std::make_unique<ShooterMissionViewController_Pad>(c, std::move(rig), defaults, mission,
                                                             user);
    } else {
      m = std::make_unique<ShooterMissionViewController_Phone>(c, std::move(rig), defaults, mission,
                                                               user);
    }
    m->setDelegate(std::move(delegate));
    screen = std::move(m);
  } else if (pad) {
    screen = std::make_unique<ShooterPanoramaViewController_Pad>(c, std::move(rig), defaults, user);
  } else {
    screen =
        std::make_unique<ShooterPanoramaViewController_Phone>(c, std::move(rig), defaults, user);
  }
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(screen), ui::NavigationStyle::kStyle3);
  nav->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  return nav;
}

}  // namespace kv::screens
