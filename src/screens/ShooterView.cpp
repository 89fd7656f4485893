/*
 * Builds the capture view: a 3:4 camera preview clipped to the view, a guidance band over it
 * painted by the shared IndicatorsGL from the rig's shooting state, and the flash, exposure and
 * resolution strips stacked from the bottom. The band's FrameView pulls the overlay's latest frame
 * on each draw. start, stop and setShown run or halt the overlay. detachFromRig clears every hook
 * into the rig and the arrow-key handler, and after it start does nothing. Drags and arrow keys
 * turn the simulated phone only when a user is given.
 */
#include "screens/ShooterView.h"

#include <algorithm>

#include "capture/sim/UserPerson.h"
#include "platform/Localization.h"
#include "ui/ArrowKeys.h"

namespace kv::screens {
namespace {

using platform::L;

// The guidance the overlay draws: none until the tracker's first tick found the state.
capture::IndicatorsGL::StateSource stateOf(capture::Monitor& monitor) {
  // The closure keeps raw pointers into the rig's monitor, so detachFromRig must clear it from the
  // shared overlay before the rig goes.
  capture::RollPitchYawManager* tracker = &monitor.rpyMgr();
  const capture::ShootingManager* state = &monitor.engineMgr().shM();
  return [tracker, state]() -> std::optional<capture::GuidanceState> {
    if (!tracker->isReady()) return std::nullopt;
    return capture::GuidanceState::from(*state);
  };
}

// Converts points to pixels, never below 1 on either side: a 280 x 75 band at scale 2 gives 560 x
// 150, and a zero-width view still gives 1.
capture::IndicatorsGL::Size pixelSize(const ui::Rect& r, double scale) {
  return {std::max(1, static_cast<int>(r.width * scale)),
          std::max(1, static_cast<int>(r.height * scale))};
}

}  // namespace

ui::Rect ShooterView::calculateCameraViewFrameFromSize(double w, double h) {
  // A zero or negative height would divide by zero below, so the frame is returned unchanged.
  if (h <= 0) return {0, 0, w, h};
  // Wider than 3:4 keeps the width and centres a taller preview: 320 x 400 gives height 426.7 at y
  // = -13.3, and the clipping hides the excess.
  if (w / h > 0.75) {
    const double ph = w / 0.75;
    return {0, -(ph - h) / 2, w, ph};
  }
  // Taller than 3:4 keeps the height and centres a wider preview: 300 x 480 gives width 360 at x =
  // -30.
  const double pw = 0.75 * h;
  return {-(pw - w) / 2, 0, pw, h};
}

ui::Rect ShooterView::overlayFrameForWidth(double w) {
  // Scaled from a 320-point width: w = 320 gives (20, 20, 280, 75), and w = 640 gives (40, 40,
  // 560, 150).
  const double s = w / 320;
  return {20 * s, 20 * s, w - 40 * s, 75 * s};
}

ShooterView::ShooterView(ui::Rect frame, ShootingRig& rig, platform::UserDefaults& defaults,
                         capture::sim::UserPerson* user, double pixelsPerPoint)
    : ui::View(frame),
      rig_(rig),
      settings_(defaults, rig.monitor().camMgr()),
      user_(user),
      pixelsPerPoint_(pixelsPerPoint) {
  setBackgroundColor(ui::Color::white(0));
  setClipsToBounds(true);
  auto preview =
      std::make_unique<ui::FrameView>(calculateCameraViewFrameFromSize(frame.width, frame.height));
  preview->setFrameSource([this] { return rig_.previewFrame(); });
  preview_ = static_cast<ui::FrameView*>(addSubview(std::move(preview)));

  const ui::Rect band = overlayFrameForWidth(frame.width);
  // overlay_ must be set before start() and before the band's frame source runs; the overlay is
  // sized to the band in pixels and fed this rig's state.
  overlay_ =
      &capture::IndicatorsGL::shared(pixelSize(band, pixelsPerPoint_), stateOf(rig_.monitor()));
  auto overlayView = std::make_unique<ui::FrameView>(band);
  // The overlay's presented pixels as they are: shared with its thread, not copied.
  overlayView->setFrameSource(
      [this]() -> std::shared_ptr<const ui::PixelFrame> { return overlay_->frames().latest(); });
  overlayView_ = static_cast<ui::FrameView*>(addSubview(std::move(overlayView)));
  start();
  setupCameraControls();
  if (user_) {
    // Arrow keys turn the phone by 5 degrees: left/right its heading, up/down its pitch.
    ui::setArrowKeyHandler([this](int dx, int dy) {
      user_->turnBy(-dx * 0.0873, -dy * 0.0873);
      return true;
    });
  }
}

ShooterView::~ShooterView() { detachFromRig(); }

void ShooterView::detachFromRig() {
  // The controller's destructor and this view's destructor both call this, and only the first call
  // does the work.
  if (detached_) return;
  detached_ = true;
  stop();
  overlay_->setStateSource(nullptr);  // the rig goes with its screen
  preview_->setFrameSource(nullptr);
  if (user_) ui::setArrowKeyHandler(nullptr);
}

void ShooterView::setupCameraControls() {
  using capture::ShootingSettings;
  // Strips stack upward from 64 points above the bottom, 52 apart: at a height of 480 with a flash
  // they sit at 416, 364 and 312, and without a flash exposure and resolution each move down one
  // slot.
  double y = frame().height - 64;
  if (rig_.monitor().camMgr().isFlashAvailable()) {
    auto flash = std::make_unique<SlidingButtons>(ui::Rect{10, y, 70, 32}, "Shooter-Flash");
    flash->addButton(L("On"), [this] { settings_.setFlashOn(); });
    flash->addButton(L("Auto"), [this] { settings_.setFlashAuto(); });
    flash->addButton(L("Off"), [this] { settings_.setFlashOff(); });
    const auto f = settings_.applyInitialFlash();
    // Any stored flash option other than On or Auto selects the third button, Off.
    flash->setSelectedIndex(f == ShootingSettings::FlashOption::kOn     ? 0
                            : f == ShootingSettings::FlashOption::kAuto ? 1
                                                                        : 2);
    flash->setIdentifier("flash");
    flash_ = static_cast<SlidingButtons*>(addSubview(std::move(flash)));
    y -= 52;
  }
  auto exposure = std::make_unique<SlidingButtons>(ui::Rect{10, y, 70, 32}, "Shooter-Exposure");
  exposure->addButton(L("Auto"), [this] { settings_.setExposureAuto(); });
  exposure->addButton(L("Locked"), [this] { settings_.setExposureLocked(); });
  exposure->addButton(L("Locked on Start"), [this] { settings_.setExposureLockedOnFirst(); });
  const auto e = settings_.applyInitialExposure();
  exposure->setSelectedIndex(e == ShootingSettings::ExposureOption::kAuto     ? 0
                             : e == ShootingSettings::ExposureOption::kLocked ? 1
                                                                              : 2);
  exposure->setIdentifier("exposure");
  exposure_ = static_cast<SlidingButtons*>(addSubview(std::move(exposure)));
  y -= 52;
  // The panorama's size: the device's usual height, or the photos' own scale (larger, slower
  // to export); taken when shooting starts.
  auto resolution = std::make_unique<SlidingButtons>(ui::Rect{10, y, 70, 32}, "Shooter-Resolution");
  resolution->addButton(L("Standard"), [this] { settings_.setFullResolution(false); });
  resolution->addButton(L("Full"), [this] { settings_.setFullResolution(true); });
  resolution->setSelectedIndex(settings_.fullResolution() ? 1 : 0);
  resolution->setIdentifier("resolution");
  resolution_ = static_cast<SlidingButtons*>(addSubview(std::move(resolution)));
}

void ShooterView::start() {
  if (!detached_) overlay_->start();
}

void ShooterView::stop() { overlay_->stop(); }

void ShooterView::setShown(bool shown) {
  setHidden(!shown);
  if (shown) {
    start();
  } else {
    stop();
  }
}

void ShooterView::layoutSubviews() {
  // Layout can run before the constructor has made the subviews, and until then there is nothing
  // to place.
  if (!preview_) return;
  preview_->setFrame(calculateCameraViewFrameFromSize(frame().width, frame().height));
  const ui::Rect band = overlayFrameForWidth(frame().width);
  overlayView_->setFrame(band);
  overlay_->setViewSize(pixelSize(band, pixelsPerPoint_));
}

// The width is floored at 1 to avoid dividing by zero: a 160-point drag on a 320-point view turns
// by 0.4.
bool ShooterView::handleSwipe(ui::Point, double dx) {
  if (!user_) return false;
  // Dragging the picture to the right turns the phone to the left: one view width is the
  // preview's field of view, about 45 degrees.
  user_->turnBy(dx / std::max(1.0, frame().width) * 0.8, 0);
  return true;
}

bool ShooterView::handleScroll(ui::Point, double dy) {
  if (!user_) return false;
  // This is the vertical counterpart: a drag over half the height tilts by 0.4.
  user_->turnBy(0, dy / std::max(1.0, frame().height) * 0.8);
  return true;
}

}  // namespace kv::screens
