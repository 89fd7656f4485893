#include "screens/PostCaptureView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "capture/stitch/Image.h"
#include "platform/RunLoop.h"

namespace kv::screens {
namespace {

constexpr double kDeg = std::numbers::pi / 180;
constexpr int kSphereWidth = 2048;  // enough for a phone-sized view

capture::PanoLimits limitsOf(const nlohmann::json& a) {
  capture::PanoLimits l;
  const double fovx = std::clamp(a.value("fovx", 360.0), 1.0, 360.0) * kDeg;
  const double fovy = std::clamp(a.value("fovy", 60.0), 1.0, 180.0) * kDeg;
  l.closed = fovx >= 2 * std::numbers::pi - 1e-6;
  l.yawMin = -fovx / 2;
  l.yawMax = fovx / 2;
  l.pitchMin = -fovy / 2;
  l.pitchMax = fovy / 2;
  l.fovMax = std::min(1.2, fovy * 0.999);
  l.fovMin = std::min(0.35, l.fovMax);
  return l;
}

// The panorama on a full sphere (yaw 0 at its centre, rows centred on the horizon), at most
// kSphereWidth wide; none when the image cannot be read.
std::shared_ptr<const capture::RgbImage> sphereOf(const capture::CapturedPanorama& p) {
  const double fovx = std::clamp(p.attributes.value("fovx", 360.0), 1.0, 360.0);
  const double fovy = std::clamp(p.attributes.value("fovy", 60.0), 1.0, 180.0);
  auto image = capture::decodeJpegRgbScaled(p.data, 0.1);
  if (!image || image->empty()) return nullptr;
  const int width = std::min(kSphereWidth, static_cast<int>(image->width * 360 / fovx));
  auto sphere = std::make_shared<capture::RgbImage>(width, width / 2);
  // Nearest sample of the panorama for each sphere pixel it covers.
  const double colsPerDegree = width / 360.0;
  const int panoWidth = static_cast<int>(fovx * colsPerDegree);
  const int panoHeight = static_cast<int>(fovy * colsPerDegree);
  const int x0 = (width - panoWidth) / 2, y0 = (width / 2 - panoHeight) / 2;
  for (int y = 0; y < panoHeight; ++y) {
    const int sy = std::min(image->height - 1, y * image->height / std::max(1, panoHeight));
    const std::uint8_t* in = image->row(sy);
    std::uint8_t* out = sphere->row(y0 + y);
    for (int x = 0; x < panoWidth; ++x) {
      const int sx = std::min(image->width - 1, x * image->width / std::max(1, panoWidth));
      std::copy_n(in + sx * 3, 3, out + (x0 + x) * 3);
    }
  }
  return sphere;
}

}  // namespace

PostCaptureView::PostCaptureView(ui::Rect frame, const capture::CapturedPanorama& panorama,
                                 int direction, double pixelsPerPoint)
    : ui::FrameView(frame),
      pixelsPerPoint_(pixelsPerPoint),
      scene_(sphereOf(panorama)),
      viewer_(limitsOf(panorama.attributes), direction),
      timer_(platform::RunLoop::main()) {
  setUserInteractionEnabled(true);
  setBackgroundColor(ui::Color::white(0));
  viewer_.setViewport(static_cast<int>(frame.width * pixelsPerPoint_),
                      static_cast<int>(frame.height * pixelsPerPoint_));
  setFrameSource([this] { return render(); });
}

void PostCaptureView::layoutSubviews() {
  viewer_.setViewport(static_cast<int>(frame().width * pixelsPerPoint_),
                      static_cast<int>(frame().height * pixelsPerPoint_));
  stale_ = true;
}

void PostCaptureView::start() {
  viewer_.start();
  timer_.start(std::chrono::microseconds(16667), [this] { displayFrame(); });
}

void PostCaptureView::stop() { timer_.stop(); }

bool PostCaptureView::displayFrame() {
  if (!viewer_.update()) return false;
  stale_ = true;
  return true;
}

bool PostCaptureView::handleSwipe(ui::Point p, double dx) {
  // The toolkit reports a drag as its horizontal travel: the picture follows it.
  const double x = p.x * pixelsPerPoint_, y = p.y * pixelsPerPoint_;
  viewer_.touchBegan(x, y);
  viewer_.touchMoved(x + dx * pixelsPerPoint_ / 2, y);
  viewer_.touchMoved(x + dx * pixelsPerPoint_, y);
  viewer_.touchEnded();
  stale_ = true;
  return true;
}

bool PostCaptureView::handleScroll(ui::Point, double dy) {
  viewer_.pinchBegan();
  viewer_.pinch(std::exp(-dy / 300));
  stale_ = true;
  return true;
}

std::shared_ptr<const ui::PixelFrame> PostCaptureView::render() {
  if (!scene_) return nullptr;
  if (!stale_ && picture_) return picture_;
  const int w = std::max(2, static_cast<int>(frame().width * pixelsPerPoint_));
  const int h = std::max(2, static_cast<int>(frame().height * pixelsPerPoint_));
  // A camera held upright whose picture is this view: its sensor reads out on its side, the
  // view's height along the sensor's width, with the vertical field of view across it.
  capture::sim::CameraModel model;
  model.sensorWidth = h;
  model.sensorHeight = w;
  model.focal35mm = static_cast<float>(18 / std::tan(viewer_.fov() / 2));
  capture::sim::VirtualCamera camera(scene_, model);
  const capture::RgbImage sensor =
      camera.renderSensorImage({viewer_.viewYaw(), viewer_.viewPitch(), 0, 1.0f});
  auto frame = std::make_shared<ui::PixelFrame>();
  frame->width = w;
  frame->height = h;
  frame->rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = &frame->rgba[static_cast<std::size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* in = sensor.row(w - 1 - x) + static_cast<std::size_t>(y) * 3;
      out[x * 4] = in[0];
      out[x * 4 + 1] = in[1];
      out[x * 4 + 2] = in[2];
      out[x * 4 + 3] = 255;
    }
  }
  picture_ = std::move(frame);
  stale_ = false;
  return picture_;
}

}  // namespace kv::screens
