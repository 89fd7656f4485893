#include "screens/PostCaptureView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/stitch/TurboJpeg.h"
#include "platform/Log.h"

namespace kv::screens {

PostCaptureView::PostCaptureView(ui::Rect frame, const capture::CapturedPanorama& panorama,
                                 int direction, double pixelsPerPoint)
    : ui::FrameView(frame), pixelsPerPoint_(pixelsPerPoint) {
  setUserInteractionEnabled(true);
  setBackgroundColor(ui::Color::white(0));
  // Only the header is read here; the engine decodes the image on its own thread.
  if (auto header = capture::openJpeg(panorama.data); header) {
    capture::PanoViewerGL::Panorama p;
    p.jpeg = std::make_shared<const std::vector<std::uint8_t>>(panorama.data.begin(),
                                                               panorama.data.end());
    p.fovxDegrees = panorama.attributes.value("fovx", 360.0);
    p.fovyDegrees = panorama.attributes.value("fovy", 60.0);
    engine_ = std::make_unique<capture::PanoViewerGL>(pixelSize(), std::move(p), direction);
  } else {
    LOG(ERROR) << "post-capture viewer: the panorama cannot be read: " << header.error().message;
  }
  // The engine's presented pixels as they are: shared with its thread, not copied.
  setFrameSource([this]() -> std::shared_ptr<const ui::PixelFrame> {
    return engine_ ? engine_->frames().latest() : nullptr;
  });
}

PostCaptureView::~PostCaptureView() = default;

capture::PanoViewerGL::Size PostCaptureView::pixelSize() const {
  return {std::max(2, static_cast<int>(frame().width * pixelsPerPoint_)),
          std::max(2, static_cast<int>(frame().height * pixelsPerPoint_))};
}

void PostCaptureView::layoutSubviews() {
  if (engine_) engine_->setViewSize(pixelSize());
}

void PostCaptureView::start() {
  if (engine_) engine_->start();
}

void PostCaptureView::stop() {
  if (engine_) engine_->stop();
}

bool PostCaptureView::displayFrame() { return engine_ && engine_->displayFrame(); }

bool PostCaptureView::handleSwipe(ui::Point p, double dx) {
  if (!engine_) return false;
  // The toolkit reports a drag as its horizontal travel: the picture follows it.
  const double x = p.x * pixelsPerPoint_, y = p.y * pixelsPerPoint_;
  engine_->touchBegan(x, y);
  engine_->touchMoved(x + dx * pixelsPerPoint_ / 2, y);
  engine_->touchMoved(x + dx * pixelsPerPoint_, y);
  engine_->touchEnded();
  return true;
}

bool PostCaptureView::handleScroll(ui::Point, double dy) {
  if (!engine_) return false;
  engine_->pinchBegan();
  engine_->pinch(std::exp(-dy / 300));
  return true;
}

bool PostCaptureView::handleDoubleTap(ui::Point p) {
  if (!engine_) return false;
  // A double tap stops what moves (as a touch does) and zooms on the point.
  engine_->touchBegan(p.x * pixelsPerPoint_, p.y * pixelsPerPoint_);
  engine_->doubleTap(p.x * pixelsPerPoint_, p.y * pixelsPerPoint_);
  return true;
}

}  // namespace kv::screens
