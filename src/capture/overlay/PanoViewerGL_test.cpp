#include "capture/overlay/PanoViewerGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/testing/Threads.h"

namespace kv::capture {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int W = 64, H = 48;
constexpr int kBands = 8;

// Eight bands of 45 degrees around a full circle, each its own colour, bright above the horizon
// and half as bright below it. Column 0 is at yaw +180 degrees (yaw grows to the left).
const int kColours[kBands][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                 {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};

std::shared_ptr<const RgbImage> bandStrip() {
  auto image = std::make_shared<RgbImage>(512, 128);
  for (int y = 0; y < image->height; ++y) {
    const int dim = y < image->height / 2 ? 1 : 2;
    for (int x = 0; x < image->width; ++x) {
      const int* c = kColours[x * kBands / image->width];
      for (int k = 0; k < 3; ++k) image->row(y)[x * 3 + k] = static_cast<std::uint8_t>(c[k] / dim);
    }
  }
  return image;
}

// The yaw at the middle of band k.
double bandYaw(int k) { return kPi - (k + 0.5) * 2 * kPi / kBands; }

struct Rgb {
  int r, g, b;
};
Rgb pixelAt(const OverlayFrame& f, int x, int y) {
  const std::uint8_t* p = &f.rgba[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return {p[0], p[1], p[2]};
}
bool near(Rgb p, const int* c, int dim = 1) {
  return std::abs(p.r - c[0] / dim) < 24 && std::abs(p.g - c[1] / dim) < 24 &&
         std::abs(p.b - c[2] / dim) < 24;
}
std::string show(Rgb p) {
  return "rgb(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

// Turns the view to `yaw` by drags from the centre of at most a radian each (one move each: no
// inertia follows).
void turnTo(PanoViewerGL& engine, double yaw) {
  const double cx = W / 2.0 + 0.5, cy = H / 2.0 + 0.5;
  for (int i = 0; i < 20 && std::abs(yaw - engine.view().yaw) > 1e-9; ++i) {
    const double f = H / 2.0 / std::tan(engine.view().fov / 2);
    const double delta = std::clamp(yaw - engine.view().yaw, -1.0, 1.0);
    engine.touchBegan(cx, cy);
    engine.touchMoved(cx + f * std::tan(delta), cy);
    engine.touchEnded();
  }
}

using platform::testing::threadCount;

TEST(PanoViewerGLTest, CentreShowsThePanoramaAtTheViewsYawWithTheSkyUp) {
  PanoViewerGL engine({W, H}, {bandStrip(), 360, 90, nullptr}, 1);
  ASSERT_TRUE(engine.displayFrame()) << engine.frames().error();
  // Band centres on both sides, a yaw past the seam (a full circle wraps), and back.
  const struct {
    double yaw;
    int band;
  } cases[] = {{bandYaw(3), 3}, {bandYaw(1), 1},           {bandYaw(6), 6},
               {bandYaw(0), 0}, {bandYaw(7) - 2 * kPi, 7}, {bandYaw(7) + 2 * kPi, 7}};
  for (const auto& c : cases) {
    turnTo(engine, c.yaw);
    EXPECT_NEAR(engine.view().yaw, c.yaw, 1e-6);
    ASSERT_TRUE(engine.displayFrame()) << engine.frames().error();
    auto frame = engine.frames().latest();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, W);
    ASSERT_EQ(frame->height, H);
    const Rgb above = pixelAt(*frame, W / 2, H / 2 - 8), below = pixelAt(*frame, W / 2, H / 2 + 8);
    EXPECT_TRUE(near(above, kColours[c.band])) << "yaw " << c.yaw << ": " << show(above);
    EXPECT_TRUE(near(below, kColours[c.band], 2)) << "yaw " << c.yaw << ": " << show(below);
  }
}

// Given the stitched JPEG, the engine decodes it on its own thread and shows it as it shows the
// pixels; an unreadable JPEG is its error, and nothing is drawn.
TEST(PanoViewerGLTest, DecodesTheJpegOnItsThreadAndReportsAnUnreadableOne) {
  auto jpeg = encodeJpegRgb(*bandStrip(), 95, false);
  ASSERT_TRUE(jpeg.ok());
  PanoViewerGL::Panorama p{nullptr, 360, 90,
                           std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg))};
  PanoViewerGL engine({W, H}, p, 1);
  turnTo(engine, bandYaw(5));
  ASSERT_TRUE(engine.displayFrame()) << engine.frames().error();
  const Rgb above = pixelAt(*engine.frames().latest(), W / 2, H / 2 - 8);
  EXPECT_TRUE(near(above, kColours[5])) << show(above);

  for (const std::vector<std::uint8_t>& bad :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(4000, 0x5a)}) {
    PanoViewerGL broken(
        {W, H}, {nullptr, 360, 90, std::make_shared<const std::vector<std::uint8_t>>(bad)}, 1);
    EXPECT_FALSE(broken.displayFrame());
    EXPECT_EQ(broken.frames().count(), 0u);
    EXPECT_NE(broken.frames().error(), "");
  }
}

TEST(PanoViewerGLTest, OpenPanoramaFillsTheViewAndDrawsOnlyWhenTheViewChanged) {
  // A 90-degree strip: the view narrows until the strip fills it.
  PanoViewerGL engine({W, H}, {bandStrip(), 90, 90, nullptr}, 1);
  ASSERT_TRUE(engine.displayFrame()) << engine.frames().error();
  const std::uint64_t drawn = engine.frames().count();
  EXPECT_FALSE(engine.displayFrame());  // nothing moved
  EXPECT_EQ(engine.frames().count(), drawn);
  auto frame = engine.frames().latest();
  ASSERT_TRUE(frame);
  const Rgb centre = pixelAt(*frame, W / 2, H / 4);
  EXPECT_GT(centre.r + centre.g + centre.b, 200) << show(centre);
  const Rgb top = pixelAt(*frame, W / 2, 0);  // the view's pitch range fits inside the strip's
  EXPECT_GT(top.r + top.g + top.b, 200) << show(top);

  // A double tap at the centre zooms in without turning; each step draws a frame.
  const double yaw = engine.view().yaw, fov = engine.view().fov;
  engine.doubleTap(W / 2.0 + 0.5, H / 2.0 + 0.5);
  int frames = 0;
  while (engine.view().animating && frames < 100) frames += engine.displayFrame();
  EXPECT_GT(frames, 10);
  EXPECT_LT(engine.view().fov, fov);
  EXPECT_NEAR(engine.view().yaw, yaw, 1e-9);
  EXPECT_EQ(engine.frames().count(), drawn + frames);
}

TEST(PanoViewerGLTest, TurnsWhileStartedStopsDrawingWhenStoppedAndEndsItsThread) {
  const int threadsBefore = threadCount();
  {
    PanoViewerGL engine({W, H}, {bandStrip(), 360, 90, nullptr}, -1);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    const double yaw = engine.view().yaw;
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(engine.frames().waitFor(3, 30)) << engine.frames().error();
    EXPECT_LT(engine.view().yaw, yaw);  // the slow rotation in the capture's direction

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    const std::uint64_t stoppedAt = engine.frames().count();
    const double stoppedYaw = engine.view().yaw;
    // The display link is off: a later frame would show in the count or the view.
    EXPECT_FALSE(engine.frames().waitFor(stoppedAt + 1, 0.2));
    EXPECT_EQ(engine.view().yaw, stoppedYaw);
  }
  EXPECT_EQ(threadCount(), threadsBefore);  // the engine thread is gone
}

}  // namespace
}  // namespace kv::capture
