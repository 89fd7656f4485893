// The shooting screens: ShooterPanoramaViewController (a free panorama) and
// ShooterMissionViewController (a panorama for a mission), each with _Phone and _Pad variants
// that differ in layout values and in the preview they push. The screen runs one capture on its
// rig: Start begins shooting (photos are taken automatically when the phone is held still in
// the target), Stop or a closed circle ends it, the activity indicator shows while stitching
// and while the engine thread writes and tags the panorama, and the result opens in the
// preview. Restart discards the capture; Cancel stops it and closes the screen.
//
// Views by tag: 11 the capture view (ShooterView), 12 the activity indicator, 13 the "Hold
// device vertically" hint, 14 the information button, 15 the tutorial (shown once, on the first
// appearance). Camera-button modes: 0 ready (Start), 1 shooting (Stop, Restart enabled), 2
// completed (both disabled).
//
// Lives on the main thread; owned by its navigation controller, presented modally by the camera
// tab. It owns the rig; while it is shown the rig is moved on by a 10 ms timer on the main run
// loop (tests step the rig themselves).
#pragma once

#include <memory>

#include "app/Collaborators.h"
#include "capture/session/MonitorDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "screens/PreviewViewController.h"
#include "screens/RemoteMission.h"
#include "screens/ShooterView.h"
#include "screens/ShootingRig.h"
#include "ui/AlertView.h"
#include "ui/ViewController.h"

namespace kv::screens {

class ShooterMissionViewControllerDelegate {
 public:
  virtual ~ShooterMissionViewControllerDelegate() = default;
  virtual void shooterMissionViewControllerDidFinishShooting() {}
};

class ShooterViewController : public ui::ViewController,
                              public capture::MonitorDelegate,
                              public PreviewViewControllerDelegate,
                              public ui::AlertViewDelegate {
 public:
  enum Tag {
    kShooterViewTag = 11,
    kActivityTag = 12,
    kHintTag = 13,
    kInfoTag = 14,
    kTutorTag = 15
  };

  // `defaults` keeps the camera controls' choices; `user` steers the rig's phone, or null.
  ShooterViewController(const app::Collaborators& c, std::unique_ptr<ShootingRig> rig,
                        platform::UserDefaults& defaults, capture::sim::UserPerson* user = nullptr);
  ~ShooterViewController() override;

  ShootingRig& rig() { return *rig_; }
  ShooterView* shooterView() const { return shooterView_; }
  int buttonMode() const { return buttonMode_; }
  bool isDeviceVertical() const { return isDeviceVertical_; }
  // Moves the rig on by the main run loop's clock while shown (the application); off in tests.
  void setDrivesRig(bool drives) { drivesRig_ = drives; }
  // Why the rig could not start (shown in an alert), empty when it runs.
  const std::string& rigError() const { return rigError_; }

  void start(bool sender);
  void restart(bool sender);
  void stop(bool sender);
  void dismiss();
  void toggleShootingButtonMode(int mode);
  void toggleOverlay();
  void checkLocationAndGalleryServicesAccess();
  // Where the panorama is taken: the location manager's fix (the platform's source or the
  // configured position), else the rig's own position (the simulated phone's place), else none.
  std::optional<platform::GeoLocation> capturePosition() const;

  // capture::MonitorDelegate
  void takingPhoto() override {}
  void shootingCompleted() override;
  void stitchingCompleted(const nlohmann::json& info) override;
  void deviceVerticalityChanged(bool isVertical) override;
  void compassEvent(const nlohmann::json& info) override;
  // The text for a compass event (kept, not shown: the hint covers the one case users act on).
  const std::string& compassText() const { return compassText_; }

  // PreviewViewControllerDelegate
  void previewViewControllerDidFinish(PreviewViewController& preview, bool save,
                                      bool dismissWhenDone) override;
  // The location alert's button closes the screen.
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 protected:
  struct Layout {
    double hintFontSize = 26;
    double tutorWidth = 220, tutorHeight = 280;
    double toolbarHeight = 44;
  };
  virtual Layout layout() const { return {}; }
  virtual std::unique_ptr<PreviewViewController> makePreview(capture::CapturedPanorama c) = 0;
  virtual void finishedWithDismissal() = 0;
  const app::Collaborators& collaborators() const { return collaborators_; }

 private:
  void exportCompleted(Result<capture::CapturedPanorama> captured);
  void updateToolbar();
  void showHint();
  void willEnterForeground();

  app::Collaborators collaborators_;
  std::unique_ptr<ShootingRig> rig_;
  platform::UserDefaults& defaults_;
  capture::sim::UserPerson* user_;
  ShooterView* shooterView_ = nullptr;
  int buttonMode_ = 0;
  bool isDeviceVertical_ = true;
  bool drivesRig_ = true;
  std::string rigError_;
  std::string compassText_;
  platform::RepeatingTimer rigTimer_;
  double lastRigSeconds_ = 0;
  int captureNumber_ = 0;  // tells the current capture's export from a discarded one's
  platform::Subscription foreground_;
  WeakFactory<ShooterViewController> weak_{this};  // keep last
};

class ShooterPanoramaViewController : public ShooterViewController {
 public:
  using ShooterViewController::ShooterViewController;

 protected:
  void finishedWithDismissal() override;
};
class ShooterPanoramaViewController_Phone : public ShooterPanoramaViewController {
 public:
  using ShooterPanoramaViewController::ShooterPanoramaViewController;

 protected:
  std::unique_ptr<PreviewViewController> makePreview(capture::CapturedPanorama c) override;
};
class ShooterPanoramaViewController_Pad : public ShooterPanoramaViewController {
 public:
  using ShooterPanoramaViewController::ShooterPanoramaViewController;

 protected:
  Layout layout() const override { return {34, 300, 360, 44}; }
  std::unique_ptr<PreviewViewController> makePreview(capture::CapturedPanorama c) override;
};

class ShooterMissionViewController : public ShooterViewController {
 public:
  ShooterMissionViewController(const app::Collaborators& c, std::unique_ptr<ShootingRig> rig,
                               platform::UserDefaults& defaults,
                               std::shared_ptr<RemoteMission> mission,
                               capture::sim::UserPerson* user = nullptr)
      : ShooterViewController(c, std::move(rig), defaults, user), mission_(std::move(mission)) {}
  void setDelegate(WeakPtr<ShooterMissionViewControllerDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<RemoteMission>& mission() const { return mission_; }

 protected:
  void finishedWithDismissal() override;
  std::shared_ptr<RemoteMission> mission_;
  WeakPtr<ShooterMissionViewControllerDelegate> delegate_;
};
class ShooterMissionViewController_Phone : public ShooterMissionViewController {
 public:
  using ShooterMissionViewController::ShooterMissionViewController;

 protected:
  std::unique_ptr<PreviewViewController> makePreview(capture::CapturedPanorama c) override;
};
class ShooterMissionViewController_Pad : public ShooterMissionViewController {
 public:
  using ShooterMissionViewController::ShooterMissionViewController;

 protected:
  Layout layout() const override { return {34, 300, 360, 44}; }
  std::unique_ptr<PreviewViewController> makePreview(capture::CapturedPanorama c) override;
};

// The shooting screen for the device's idiom, in its modal navigation controller (capture
// style, cross-dissolve), ready to present. `mission` null: a free panorama.
std::unique_ptr<ui::ViewController> makeShootingScreen(
    const app::Collaborators& c, std::unique_ptr<ShootingRig> rig, platform::UserDefaults& defaults,
    std::shared_ptr<RemoteMission> mission = nullptr,
    WeakPtr<ShooterMissionViewControllerDelegate> delegate = {},
    capture::sim::UserPerson* user = nullptr);

}  // namespace kv::screens
