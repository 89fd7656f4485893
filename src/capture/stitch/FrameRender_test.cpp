#include "capture/stitch/FrameRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "capture/sim/SyntheticScene.h"
#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/Simd.h"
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
  EXPECT_NEAR(lut[0], 0.0f, 1e-6);   // column 0 is the left edge
  EXPECT_NEAR(lut[64], 0.5f, 1e-6);  // column 64 the centre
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

// Colour conversion of the frame render (BT.601 full range), saturated colours included, at
// rolls that take the fixed-point path (inside the photo) and the edge path (no crop margin).
TEST(FrameRender, ConvertsColourFromYCbCr) {
  const struct {
    std::uint8_t y, cb, cr;
  } colours[] = {
      {128, 128, 128}, {0, 128, 128},  {255, 128, 128}, {76, 85, 255},
      {150, 44, 21},   {29, 255, 107}, {200, 10, 240},  {30, 240, 10},
  };
  for (const auto& c : colours)
    for (float tolerance : {0.0f, 0.1f}) {
      YCbCrPlanes planes;
      planes.allocate(64, 48);
      std::fill(planes.y.begin(), planes.y.end(), c.y);
      std::fill(planes.cb.begin(), planes.cb.end(), c.cb);
      std::fill(planes.cr.begin(), planes.cr.end(), c.cr);
      MipRgb out;
      renderFrameImage(planes, rollSafeCrop(64, 48, tolerance), 0.05f, tolerance, 32, out);
      const float b = c.cb - 128.0f, r = c.cr - 128.0f;
      const float want[3] = {c.y + 1.402f * r, c.y - 0.34414f * b - 0.71414f * r, c.y + 1.772f * b};
      for (int px : {0, 17 * 32 + 9, 32 * 32 - 1})
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(out.level(0)[px * 3 + k], std::clamp(want[k], 0.0f, 255.0f), 1.0f)
              << int(c.y) << "/" << int(c.cb) << "/" << int(c.cr) << " tolerance " << tolerance
              << " pixel " << px << " channel " << k;
    }
}

// The eight-pixel AVX2 form gives the baseline form's bytes: noise planes (every texel pair and
// chroma sample differs), rolls both ways, a frame larger and one smaller than the photo, and a
// crop reaching past the photo (rows of both paths).
TEST(FrameRender, Avx2FormMatchesTheBaselineForm) {
  if (!cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  YCbCrPlanes planes;
  planes.allocate(200, 150);
  for (auto* plane : {&planes.y, &planes.cb, &planes.cr})
    for (auto& v : *plane) v = static_cast<std::uint8_t>(rng());
  const float tolerance = 0.12f;
  for (int size : {64, 256})
    for (float roll : {-0.12f, 0.0f, 0.07f})
      for (Crop crop :
           {rollSafeCrop(200, 150, tolerance), Crop{1 / (1.2f * 200), 1 / (1.2f * 150)}}) {
        MipRgb fast, baseline;
        renderFrameImage(planes, crop, roll, tolerance, size, fast);
        {
          BaselineSimdOnly only;
          renderFrameImage(planes, crop, roll, tolerance, size, baseline);
        }
        ASSERT_EQ(fast.levels.size(), baseline.levels.size());
        for (std::size_t k = 0; k < fast.levels.size(); ++k)
          EXPECT_TRUE(fast.levels[k] == baseline.levels[k])
              << "size " << size << " roll " << roll << " level " << k;
      }
}

// Chroma lands where its luma is: planes whose luma and blue-difference chroma are both linear in
// the sensor's x (Cr neutral) give, in every frame pixel, a blue that follows from its red
// (R = Y there). Chroma taken one pixel off shifts the mean error by 2.7 levels. The fast path
// shares a chroma sample per 2 x 2 block, which scatters single pixels by up to a block but not
// their mean; a crop reaching past the photo sends the rows down the clamped per-pixel path.
TEST(FrameRender, ChromaLinesUpWithLuma) {
  YCbCrPlanes planes;
  planes.allocate(64, 48);
  // Y = 128 + 3 (x - 32); chroma sample j sits at luma x = 2j + 0.5: Cb = 128 + 1.5 (x - 32.5).
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      planes.y[y * 64 + x] = static_cast<std::uint8_t>(128 + 3 * (x - 32));
  for (int y = 0; y < 24; ++y)
    for (int j = 0; j < 32; ++j) planes.cb[y * 32 + j] = static_cast<std::uint8_t>(80 + 3 * j);
  const float tolerance = 0.1f;
  const struct {
    const char* path;
    Crop crop;
    double maxError;
  } cases[] = {{"fixed point, shared chroma", rollSafeCrop(64, 48, tolerance), 4.5},
               {"clamped, per pixel", Crop{1 / (1.25f * 64), 1 / (1.25f * 48)}, 2.0}};
  for (const auto& c : cases) {
    MipRgb out;
    renderFrameImage(planes, c.crop, 0.05f, tolerance, 32, out);
    double sum = 0;
    int n = 0;
    for (int i = 0; i < 32 * 32; ++i) {
      const std::uint8_t* px = out.level(0) + i * 3;
      const double x = 32 + (px[0] - 128.0) / 3;  // the luma x this pixel shows
      const double want = px[0] + 1.772 * 1.5 * (x - 32.5);
      if (x < 2 || x > 61 || want < 2 || want > 253) continue;  // clamped or saturated
      EXPECT_NEAR(px[2], want, c.maxError) << c.path << ", pixel " << i % 32 << "," << i / 32;
      sum += px[2] - want;
      ++n;
    }
    ASSERT_GT(n, 300) << c.path;
    EXPECT_NEAR(sum / n, 0.0, 0.6) << c.path;
  }
}

}  // namespace
}  // namespace kv::capture
