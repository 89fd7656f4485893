#include "capture/stitch/FrameRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "capture/sim/SyntheticScene.h"
#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/stitch.h"

namespace kv::capture {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

TEST(FrameRender, RollSafeCrop) {
  const Crop none = rollSafeCrop(1296, 968, 0);
  EXPECT_FLOAT_EQ(none.invWidth, 1.0f / 1296);
  EXPECT_FLOAT_EQ(none.invHeight, 1.0f / 968);
  // The crop turned by 8 degrees must stay inside the image: its corners' extents fit.
  const float a = static_cast<float>(8 * kDeg);
  const Crop c = rollSafeCrop(1296, 968, a);
  const double w = 1 / c.invWidth, h = 1 / c.invHeight;
  EXPECT_NEAR(w * std::cos(a) + h * std::sin(a), 1296, 0.5);
  EXPECT_NEAR(w * std::sin(a) + h * std::cos(a), 968, 0.5);
}

TEST(FrameRender, AngleLut) {
  const float h = 0.3f;
  const auto lut = makeAngleLut(h, 128);
  EXPECT_NEAR(lut[0], 0.0f, 1e-6);          // column 0 is the left edge
  EXPECT_NEAR(lut[64], 0.5f, 1e-6);         // column 64 the centre
  EXPECT_NEAR(lut[128 + 64], 0.5f * std::cos(h), 1e-6);
  EXPECT_NEAR(lut[128 + 0], 0.5f, 1e-6);
}

double rms(const MipRgb& a, const MipRgb& b, int margin) {
  double sum = 0;
  int n = 0;
  const int s = a.size;
  for (int y = margin; y < s - margin; ++y)
    for (int x = margin; x < s - margin; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = a.level(0)[(y * s + x) * 3 + c] - b.level(0)[(y * s + x) * 3 + c];
        sum += d * d;
        ++n;
      }
  return std::sqrt(sum / n);
}

MipRgb frameOf(const sim::VirtualCamera& camera, double roll, float engineRoll) {
  auto jpeg = camera.takePhoto({0.3, 0.05, roll, 1});
  EXPECT_TRUE(jpeg.ok());
  YCbCrPlanes planes;
  planes.allocate(camera.model().sensorWidth, camera.model().sensorHeight);
  EXPECT_TRUE(decodeJpegPlanes(*jpeg, 8, planes).ok());
  MipRgb out;
  const float tol = static_cast<float>(8 * kDeg);
  renderFrameImage(planes, rollSafeCrop(planes.width, planes.height, tol), engineRoll, tol, 256,
                   out);
  return out;
}

// A photo taken at a roll and turned back by that roll shows what an upright photo shows; the
// same photo not turned back does not.
TEST(FrameRender, TurnsThePhotoUprightByTheRoll) {
  sim::VirtualCamera camera(std::make_shared<const RgbImage>(sim::makeSyntheticScene(1024, 512, 2)),
                            sim::CameraModel{320, 240, 34, 95, 0, 0});
  const MipRgb upright = frameOf(camera, 0, 0);
  const MipRgb rolled = frameOf(camera, 5 * kDeg, static_cast<float>(5 * kDeg));
  const MipRgb uncorrected = frameOf(camera, 5 * kDeg, 0);
  const double good = rms(upright, rolled, 8), bad = rms(upright, uncorrected, 8);
  EXPECT_LT(good, bad / 3);
  EXPECT_EQ(upright.levels.size(), 9u);  // 256 down to 1
  // The sky is at the top of the upright frame.
  const auto& l0 = upright.level(0);
  EXPECT_GT(lumaOf(&l0[(10 * 256 + 128) * 3]), lumaOf(&l0[(245 * 256 + 128) * 3]));
}

}  // namespace
}  // namespace kv::capture
