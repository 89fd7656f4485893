#include "screens/PostCaptureView.h"

#include <algorithm>
#include <cmath>

#include "capture/stitch/Image.h"
#include "capture/stitch/TurboJpeg.h"
#include "platform/Log.h"

namespace kv::screens {
namespace {

constexpr int kMaxTextureWidth = 4096;  // finer than a phone-sized view shows the panorama

// The stitched image, reduced while decoding to about kMaxTextureWidth wide; none when it cannot
// be read.
std::shared_ptr<const capture::RgbImage> decodePanorama(const capture::CapturedPanorama& p) {
  auto header = capture::openJpeg(p.data);
  auto image =
      header ? capture::decodeJpegRgbScaled(
                   p.data,
                   std::clamp(static_cast<double>(kMaxTextureWidth) / header->width, 0.125, 1.0))
             : Result<capture::RgbImage>(header.error());
  if (!image || image->empty()) {
    LOG(ERROR) << "post-capture viewer: the panorama cannot be read"
               << (image ? std::string() : ": " + image.error().message);
    return nullptr;
  }
  return std::make_shared<const capture::RgbImage>(std::move(*image));
}

}  // namespace

PostCaptureView::PostCaptureView(ui::Rect frame, const capture::CapturedPanorama& panorama,
                                 int direction, double pixelsPerPoint)
    : ui::FrameView(frame), pixelsPerPoint_(pixelsPerPoint) {
  setUserInteractionEnabled(true);
  setBackgroundColor(ui::Color::white(0));
  if (auto image = decodePanorama(panorama)) {
    engine_ = std::make_unique<capture::PanoViewerGL>(
        pixelSize(),
        capture::PanoViewerGL::Panorama{std::move(image), panorama.attributes.value("fovx", 360.0),
                                        panorama.attributes.value("fovy", 60.0)},
        direction);
  }
  setFrameSource([this] { return picture(); });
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

std::shared_ptr<const ui::PixelFrame> PostCaptureView::picture() {
  if (!engine_) return nullptr;
  auto frame = engine_->latestFrame();
  if (!frame) return nullptr;
  if (frame->number != pictureNumber_ || !picture_) {
    auto px = std::make_shared<ui::PixelFrame>();
    px->width = frame->width;
    px->height = frame->height;
    px->rgba = frame->rgba;
    picture_ = std::move(px);
    pictureNumber_ = frame->number;
  }
  return picture_;
}

}  // namespace kv::screens
