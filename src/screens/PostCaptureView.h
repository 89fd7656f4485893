// PostCaptureView: the preview screen's post-capture viewer. Shows the stitched panorama as a
// perspective view that its engine (PanoViewerGL) draws with GLES2 on a thread of its own: the
// slow initial rotation in the capture's direction, a drag turns it (with inertia), the wheel or
// a pinch zooms, a double tap zooms in on the tapped point (or back out). A new picture is drawn
// only when the view changed; the view shows the engine's latest frame.
//
// Lives on the main thread; owned by the preview screen's view. start()/stop() run and halt the
// engine's display link (the preview's appearance and disappearance); destroying the view ends
// the engine's thread. Gestures wait for the engine to take them.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/overlay/PanoViewerGL.h"
#include "capture/session/PanoramaExport.h"
#include "ui/DoubleTap.h"
#include "ui/FrameView.h"

namespace kv::screens {

class PostCaptureView : public ui::FrameView, public ui::DoubleTapTarget {
 public:
  PostCaptureView(ui::Rect frame, const capture::CapturedPanorama& panorama, int direction,
                  double pixelsPerPoint = 1);
  ~PostCaptureView() override;
  const char* kind() const override { return "PostCaptureView"; }
  // False when the stitched image is not a JPEG: the view stays empty. (A JPEG whose body cannot
  // be decoded shows as the engine's error, once its thread has tried.)
  bool hasPanorama() const { return engine_ != nullptr; }
  // The engine (only with a panorama).
  capture::PanoViewerGL& engine() { return *engine_; }

  void start();
  void stop();
  bool isRunning() const { return engine_ && engine_->isRunning(); }
  // One display frame now, waiting for it: true when a new picture was drawn.
  bool displayFrame();

  bool handleSwipe(ui::Point p, double dx) override;
  bool handleScroll(ui::Point p, double dy) override;
  bool handleDoubleTap(ui::Point p) override;
  void layoutSubviews() override;

 private:
  capture::PanoViewerGL::Size pixelSize() const;

  double pixelsPerPoint_;
  std::unique_ptr<capture::PanoViewerGL> engine_;
};

}  // namespace kv::screens
