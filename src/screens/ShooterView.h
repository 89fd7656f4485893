// ShooterView: the capture view of the shooting screens. Black and clipping; the camera preview
// fills it at 3:4 (calculateCameraViewFrameFromSize); over it, in a band at the top, the
// guidance overlay that the process's IndicatorsGL draws on its own thread from the rig's
// shooting state; at the bottom left the flash and exposure option strips, whose choices go to
// the camera, and above them the resolution strip (the device's usual height or the photos' own
// scale, taken when shooting starts); all persist in user defaults (ShootingSettings).
//
// While shown it keeps the overlay running; hiding it (setShown(false)), stop() or destroying it
// stops the overlay and detaches it from this view's rig. A drag turns (horizontally) and tilts
// (vertically) the virtual phone when the user steers the rig.
//
// Lives on the main thread; owned by its screen's view. The rig outlives it.
#pragma once

#include <memory>

#include "capture/overlay/IndicatorsGL.h"
#include "capture/session/ShootingSettings.h"
#include "platform/UserDefaults.h"
#include "screens/ShootingRig.h"
#include "screens/SlidingButtons.h"
#include "ui/FrameView.h"

namespace kv::capture::sim {
class UserPerson;
}

namespace kv::screens {

class ShooterView : public ui::View {
 public:
  // `user`: the person at the desktop who steers the phone, or null.
  ShooterView(ui::Rect frame, ShootingRig& rig, platform::UserDefaults& defaults,
              capture::sim::UserPerson* user = nullptr, double pixelsPerPoint = 2);
  ~ShooterView() override;
  const char* kind() const override { return "ShooterView"; }

  // The preview's frame for a view of w x h points: a 3:4 preview that fills the view.
  static ui::Rect calculateCameraViewFrameFromSize(double w, double h);
  // The overlay's frame: (20 s, 20 s, w - 40 s, 75 s) with s = w / 320.
  static ui::Rect overlayFrameForWidth(double w);

  void start();
  void stop();
  void setShown(bool shown);
  // Stops the overlay and stops reading the rig's state (before the rig goes).
  void detachFromRig();
  void layoutSubviews() override;
  bool handleSwipe(ui::Point p, double dx) override;
  bool handleScroll(ui::Point p, double dy) override;

  capture::IndicatorsGL& overlay() { return *overlay_; }
  ui::FrameView* previewView() const { return preview_; }
  ui::FrameView* overlayView() const { return overlayView_; }
  SlidingButtons* flashStrip() const { return flash_; }
  SlidingButtons* exposureStrip() const { return exposure_; }
  SlidingButtons* resolutionStrip() const { return resolution_; }

 private:
  void setupCameraControls();

  ShootingRig& rig_;
  capture::ShootingSettings settings_;
  capture::sim::UserPerson* user_;
  double pixelsPerPoint_;
  capture::IndicatorsGL* overlay_ = nullptr;  // the process's
  ui::FrameView* preview_ = nullptr;
  ui::FrameView* overlayView_ = nullptr;
  SlidingButtons* flash_ = nullptr;
  SlidingButtons* exposure_ = nullptr;
  SlidingButtons* resolution_ = nullptr;
  bool detached_ = false;
};

}  // namespace kv::screens
