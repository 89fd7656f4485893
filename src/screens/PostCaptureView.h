// PostCaptureView: the preview screen's post-capture viewer. Shows the stitched panorama as a
// perspective view that PanoViewer moves: the slow initial rotation in the capture's direction,
// a drag turns it (with inertia), the wheel or a pinch zooms. Each view is rendered on the CPU
// from the panorama placed on a full sphere (its field of view from the attributes, centred on
// the horizon), at most once per display frame and only when the view changed.
//
// Lives on the main thread; owned by the preview screen's view. start()/stop() run and halt the
// display timer (the preview's appearance and disappearance).
#pragma once

#include <memory>

#include "capture/overlay/PanoViewer.h"
#include "capture/session/PanoramaExport.h"
#include "capture/sim/VirtualCamera.h"
#include "platform/Timer.h"
#include "ui/FrameView.h"

namespace kv::screens {

class PostCaptureView : public ui::FrameView {
 public:
  PostCaptureView(ui::Rect frame, const capture::CapturedPanorama& panorama, int direction,
                  double pixelsPerPoint = 1);
  const char* kind() const override { return "PostCaptureView"; }
  bool hasPanorama() const { return scene_ != nullptr; }
  capture::PanoViewer& viewer() { return viewer_; }

  void start();
  void stop();
  bool isRunning() const { return timer_.isRunning(); }
  // One display frame: advances the view; true when a new picture was rendered.
  bool displayFrame();

  bool handleSwipe(ui::Point p, double dx) override;
  bool handleScroll(ui::Point p, double dy) override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<const ui::PixelFrame> render();

  double pixelsPerPoint_;
  std::shared_ptr<const capture::RgbImage> scene_;
  capture::PanoViewer viewer_;
  platform::RepeatingTimer timer_;
  std::shared_ptr<const ui::PixelFrame> picture_;
  bool stale_ = true;
};

}  // namespace kv::screens
