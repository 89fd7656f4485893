#include "capture/stitch/Blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "capture/stitch/FrameRender.h"
#include "capture/stitch/Simd.h"

namespace kv::capture {
namespace {

constexpr float kHalf = 0.32f;  // half field of view of a frame

fram withThumbs(std::uint8_t value) {
  fram f;
  f.thumb16.fill(value);
  f.thumb4.fill(value);
  f.hasThumbs = true;
  return f;
}

TEST(Blend, FrameWithoutLeftNeighbour) {
  fram f = withThumbs(100);
  computeOverlapParameters(f, kHalf);
  EXPECT_FLOAT_EQ(f.gain, 1);
  EXPECT_NEAR(f.overlapEdge, 0, 1e-6);
  EXPECT_FLOAT_EQ(f.rampStretch, 1);
  std::vector<float> w;
  computeColumnWeights(f, 64, w, nullptr);
  for (float v : w) EXPECT_FLOAT_EQ(v, 1);  // flat weight 1 and no right neighbour: b = 1
}

TEST(Blend, OverlapParametersAndGain) {
  const struct {
    float shift;
    std::uint8_t mine, left;
    float gain;
  } cases[] = {
      {0.7f, 100, 120, 1.1f},   // overlap 0.3: thumb4, two columns
      {0.8f, 100, 100, 1.0f},   // equal brightness
      {0.9f, 0, 100, 1.0f},     // zero brightness on this side: gain 1
      {0.7f, 10, 250, 2.0f},    // far brighter neighbour: capped at 2
      {0.7f, 250, 0, 2.0f / 3}, // black neighbour: capped so its own factor stays finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << " " << int(c.mine) << "/" << int(c.left));
    fram left = withThumbs(c.left);
    fram f = withThumbs(c.mine);
    f.left = &left;
    f.shift = c.shift;
    computeOverlapParameters(f, kHalf);
    const float d = 2 * kHalf * c.shift;
    EXPECT_NEAR(f.overlapRatio, std::cos(kHalf) / std::cos(d - kHalf), 1e-6);
    EXPECT_NEAR(f.overlapEdge, 0.5f - 0.5f * std::tan(d - kHalf) / std::tan(kHalf), 1e-6);
    EXPECT_NEAR(f.gain, c.gain, 1e-5);
    EXPECT_FLOAT_EQ(f.blendZone, f.overlapEdge);
  }
}

TEST(Blend, WideOverlapStretchesTheRamps) {
  fram left = withThumbs(100), f = withThumbs(100);
  f.left = &left;
  f.shift = 0.3f;  // neighbours 0.3 frame widths apart: overlap beyond half the frame
  computeOverlapParameters(f, kHalf);
  EXPECT_GT(f.overlapEdge, 0.5f);
  EXPECT_FLOAT_EQ(f.blendZone, 0.5f);
  const float r = f.overlapRatio, o = f.overlapEdge;
  EXPECT_NEAR(f.rampStretch, 0.5f / (r * 0.5f / (o + (r - 1) * 0.5f) - 0.5f), 1e-5);
  EXPECT_GT(f.rampStretch, 1);
  EXPECT_FLOAT_EQ(f.gain, 1);  // gain is only matched when the overlap is at most half
}

TEST(Blend, RampWeight) {
  const struct { float m, e, w; } cases[] = {
      {0.5f, 1, 0.5f}, {0.0f, 1, 0.0f}, {1.0f, 1, 1.0f}, {0.6f, 5, 1.0f},
      {0.55f, 5, 0.75f}, {0.4f, 8, 0.0f}, {0.45f, 2, 0.4f},
  };
  for (const auto& c : cases) EXPECT_NEAR(rampWeight(c.m, c.e), c.w, 1e-6) << c.m << " " << c.e;
}

// Across a seam, the shares of the two frames add up to one at every level (without gain).
TEST(Blend, SeamWeightsAreComplementary) {
  const int size = 512;
  fram l = withThumbs(100), r = withThumbs(100);
  l.right = &r;
  r.left = &l;
  r.shift = 0.7f;
  computeOverlapParameters(l, kHalf);
  computeOverlapParameters(r, kHalf);
  std::vector<float> wl, wr;
  computeColumnWeights(l, size, wl, nullptr);
  computeColumnWeights(r, size, wr, nullptr);
  // Column x of r sees the yaw that column xl of l sees (flat frames at the same distance).
  const float d = 2 * kHalf * r.shift;
  for (int x = 0; x < size; x += 7) {
    const float g = (x + 0.5f) / size;
    const float angle =
        std::atan((g - 0.5f) * 2 * std::tan(kHalf)) + d;  // yaw offset to the right of l's centre
    const float gl = 0.5f + 0.5f * std::tan(angle) / std::tan(kHalf);
    if (gl >= 1) continue;
    const float xl = gl * size - 0.5f;
    const int x0 = static_cast<int>(xl);
    const float fx = xl - x0;
    for (int j = 0; j < kBlendLevels; ++j) {
      const float wj = wl[j * size + x0] * (1 - fx) + wl[j * size + x0 + 1] * fx;
      EXPECT_NEAR(wj + wr[j * size + x], 1.0f, 0.03f) << "column " << x << " level " << j;
    }
  }
}

TEST(Blend, BrightnessRampMeetsTheNeighbourHalfway) {
  const int size = 256;
  fram l = withThumbs(100), r = withThumbs(140);
  l.right = &r;
  r.left = &l;
  r.shift = 0.75f;
  computeOverlapParameters(l, kHalf);
  computeOverlapParameters(r, kHalf);
  const float g = r.gain;  // r is brighter: scaled down at its left edge
  EXPECT_NEAR(g, 240.0f / 280, 1e-5);
  const float b = g / (2 * g - 1);  // l's factor at its right edge
  EXPECT_NEAR(b * 100, g * 140, 1e-3);  // both brought to the mean, 120
  std::vector<float> wl;
  computeColumnWeights(l, size, wl, nullptr);
  // Outside the blend zone the finest weight is 1, so the stored value is the ramp itself:
  // 1 at the centre, rising linearly towards b at the right edge.
  EXPECT_NEAR(wl[4 * size + size / 2], 1.0f, 0.01f);
  const int x = size * 5 / 8;
  const float gx = (x + 0.5f) / size;
  EXPECT_NEAR(wl[4 * size + x], b + (1 - b) * (1 - gx) * 2, 1e-5);
}

TEST(Blend, WarpMeetsTheVerticalShifts) {
  fram l, f, r;
  f.left = &l;
  f.right = &r;
  f.overlapEdge = 0.3f, f.overlapRatio = 1.0f;
  r.overlapEdge = 0.3f, r.overlapRatio = 1.0f;
  f.verticalShift = 0.02f;   // the left neighbour sees things 0.02 higher
  r.verticalShift = -0.01f;  // the right neighbour sees them 0.01 lower than f
  computeWarp(f);
  const float x0 = 0.15f, x1 = 0.85f;
  // At the middle of the left overlap f shows [0, 0.98]; at the right one [0, 1 - 0.01].
  EXPECT_NEAR(f.vTop0 + f.vTopSlope * x0, 0.98f, 1e-6);
  EXPECT_NEAR(f.vBottom0 + f.vBottomSlope * x0, 0.0f, 1e-6);
  EXPECT_NEAR(f.vTop0 + f.vTopSlope * x1, 0.99f, 1e-6);
  EXPECT_NEAR(f.vBottom0 + f.vBottomSlope * x1, 0.0f, 1e-6);
  fram alone;
  computeWarp(alone);
  EXPECT_FLOAT_EQ(alone.vTop0, 1);
  EXPECT_FLOAT_EQ(alone.vTopSlope, 0);
  EXPECT_FLOAT_EQ(alone.vBottom0, 0);
}

// Values to sixteenths, sixteen (AVX2) and eight at a time and the rest one by one: rounded half
// up, and held within int16 beyond it.
TEST(Blend, ToSixteenthsRoundsHalfUpAndSaturates) {
  const struct {
    float value;
    std::int16_t sixteenths;
  } cases[] = {{0, 0},          {1.0f / 32, 1},     {-1.0f / 32, 0},  {-3.0f / 32, -1},
               {12.3f, 197},    {-12.3f, -197},     {2047.9f, 32766}, {2048, 32767},
               {-2048, -32768}, {-2048.1f, -32768}, {1e9f, 32767},    {-1e9f, -32768},
               {255, 4080},     {1.0f / 16, 1},     {-1.0f / 16, -1}, {7.46875f, 120},
               {-0.5f, -8},     {0.99f, 16},        {-0.99f, -16}};
  constexpr int n = static_cast<int>(std::size(cases));
  std::vector<float> values;
  for (const auto& c : cases) values.push_back(c.value);
  // Every start, so that each value is taken by each of the wide loops and by the tail.
  for (bool baseline : {false, true}) {
    std::optional<BaselineSimdOnly> only;
    if (baseline) only.emplace();
    for (int first = 0; first < n; ++first) {
      std::vector<std::int16_t> out(n - first, 7);
      toSixteenths(values.data() + first, out.data(), n - first);
      for (int i = first; i < n; ++i)
        EXPECT_EQ(out[i - first], cases[i].sixteenths) << "value " << cases[i].value;
    }
  }
}

TEST(Blend, BlendedImageOfAFlatFrameIsItsWeightedColour) {
  MipRgb image;
  image.size = 512;
  image.levels.emplace_back(512 * 512 * 3, 200);
  buildMipChain(image);
  fram l = withThumbs(100), f = withThumbs(100);
  f.left = &l;
  f.shift = 0.7f;
  computeOverlapParameters(f, kHalf);
  std::vector<float> w, coverage;
  computeColumnWeights(f, 512, w, &coverage);
  BlendedImage out;
  blendFrameImage(image, w, out);
  for (int x : {0, 40, 100, 256, 511}) {
    // With no detail every band but the coarsest is zero: the value is the coarse weight, and a
    // grey has no colour difference.
    EXPECT_NEAR(out.plane(0)[300 * 512 + x] / 16.0f, 200 * w[x], 0.1f) << x;
    EXPECT_NEAR(out.plane(1)[150 * 256 + x / 2] / 16.0f, 0, 0.1f) << x;
    EXPECT_NEAR(out.plane(2)[150 * 256 + x / 2] / 16.0f, 0, 0.1f) << x;
  }
  EXPECT_NEAR(coverage[0], 0, 0.01);  // the seam's far end
  EXPECT_NEAR(coverage[511], 1, 1e-6);
}

// The blended image against the definition, computed the slow way on a textured frame with
// seams on both sides: sum over levels of (W_j - W_{j+1}) times level j magnified bilinearly, in
// JFIF YCbCr (the chroma the mean of each 2 x 2 block, without its offset).
TEST(Blend, BlendedImageMatchesTheLevelSum) {
  const int size = 512;
  MipRgb image;
  image.size = size;
  image.levels.emplace_back(static_cast<std::size_t>(size) * size * 3);
  std::mt19937 rng(5);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int k = 0; k < 3; ++k)
        image.levels[0][(y * size + x) * 3 + k] = static_cast<std::uint8_t>(
            std::clamp(128 + 100 * std::sin(x * 0.05 + k) * std::cos(y * 0.03) +
                           static_cast<int>(rng() % 40) - 20.0, 0.0, 255.0));
  buildMipChain(image);
  fram l = withThumbs(90), f = withThumbs(100), r = withThumbs(120);
  f.left = &l;
  f.right = &r;
  r.left = &f;
  f.shift = 0.7f;
  r.shift = 0.6f;
  computeOverlapParameters(f, kHalf);
  computeOverlapParameters(r, kHalf);
  std::vector<float> w;
  computeColumnWeights(f, size, w, nullptr);
  BlendedImage out;
  blendFrameImage(image, w, out);
  auto magnified = [&](int lod, int x, int y, int k) {
    const int s = size >> lod;
    const float tx = std::clamp((x + 0.5f) / (1 << lod) - 0.5f, 0.0f, s - 1.0f);
    const float ty = std::clamp((y + 0.5f) / (1 << lod) - 0.5f, 0.0f, s - 1.0f);
    const int x0 = static_cast<int>(tx), y0 = static_cast<int>(ty);
    const int x1 = std::min(x0 + 1, s - 1), y1 = std::min(y0 + 1, s - 1);
    const std::uint8_t* p = image.level(lod);
    auto at = [&](int xx, int yy) { return static_cast<float>(p[(yy * s + xx) * 3 + k]); };
    const float fx = tx - x0, fy = ty - y0;
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
  };
  const int lods[kBlendLevels] = {7, 5, 3, 1, 0};  // a 512 frame: one level less each
  auto blended = [&](int x, int y, int k) {
    float want = 0;
    for (int j = 0; j < kBlendLevels; ++j) {
      const float next = j + 1 < kBlendLevels ? w[(j + 1) * size + x] : 0;
      want += (w[j * size + x] - next) * magnified(lods[j], x, y, k);
    }
    return want;
  };
  const float coefficients[3][3] = {
      {0.299f, 0.587f, 0.114f}, {-0.168736f, -0.331264f, 0.5f}, {0.5f, -0.418688f, -0.081312f}};
  for (int y : {0, 1, 77, 255, 256, 510, 511})
    for (int x = 0; x < size; x += 3) {
      float luma = 0;
      for (int k = 0; k < 3; ++k) luma += coefficients[0][k] * blended(x, y, k);
      ASSERT_NEAR(out.plane(0)[y * size + x] / 16.0f, luma, 0.05f) << "x " << x << " y " << y;
      if (x % 2 || y % 2) continue;
      for (int plane = 1; plane < 3; ++plane) {
        float want = 0;
        for (int k = 0; k < 3; ++k) {
          const float mean = (blended(x, y, k) + blended(x + 1, y, k) + blended(x, y + 1, k) +
                              blended(x + 1, y + 1, k)) /
                             4;
          want += coefficients[plane][k] * mean;
        }
        ASSERT_NEAR(out.plane(plane)[y / 2 * size / 2 + x / 2] / 16.0f, want, 0.05f)
            << "x " << x << " y " << y << " plane " << plane;
      }
    }
}

}  // namespace
}  // namespace kv::capture
