#include "capture/stitch/FineAlign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "capture/stitch/FrameRender.h"

namespace kv::capture {
namespace {

MipRgb frameOf(const std::function<std::uint8_t(int x, int y)>& luma) {
  MipRgb m;
  m.size = 512;
  m.levels.emplace_back(static_cast<std::size_t>(512) * 512 * 3);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      std::uint8_t* p = m.levels[0].data() + (static_cast<std::size_t>(y) * 512 + x) * 3;
      p[0] = p[1] = p[2] = luma(x, y);
    }
  buildMipChain(m);
  return m;
}

// Overlaps with texture in one direction only: a horizon (any shift along it
// matches) and vertical boards (any shift along them matches, and every board
// looks like the next). The correlation peak of such a pair cannot be checked,
// and the coarse estimate stays.
TEST(FineAlign, OneDirectionalTextureIsNotTrusted) {
  const CorrelationGeometry geometry{0.32f, 0.5f};
  const Peak coarse{0.7f, 0.0f, 0.95f, true};
  const MipRgb horizon = frameOf([](int, int y) { return y < 256 ? 200 : 60; });
  EXPECT_FALSE(fineAlign(horizon, horizon, coarse, geometry).ok);
  const MipRgb boards = frameOf([](int x, int) { return (x / 6) % 2 ? 180 : 90; });
  EXPECT_FALSE(fineAlign(boards, boards, coarse, geometry).ok);
}

// Value noise over the sphere's (longitude, latitude) in radians: texture in every direction at a
// few frame pixels' scale, and nothing that repeats within the search.
float noiseAt(double lon, double lat) {
  constexpr double kCell = 0.008;
  const double gx = lon / kCell, gy = lat / kCell;
  const int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
  auto hash = [](int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 255);
  };
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  const double fx = smooth(gx - ix), fy = smooth(gy - iy);
  const double top = hash(ix, iy) + (hash(ix + 1, iy) - hash(ix, iy)) * fx;
  const double bottom = hash(ix, iy + 1) + (hash(ix + 1, iy + 1) - hash(ix, iy + 1)) * fx;
  return static_cast<float>(top + (bottom - top) * fy);
}

// A level frame of the noise looking at longitude `yaw` (radians, to the right), as the engine's
// frames map rays: column tangent across, row tangent (over the column's distance) up.
MipRgb noiseFrame(const CorrelationGeometry& g, double yaw) {
  const double tanH = std::tan(g.halfFovX), halfHeight = g.halfHeightTan / std::cos(g.halfFovX);
  return frameOf([&](int x, int y) {
    const double X = (2 * (x + 0.5) / 512 - 1) * tanH;
    const double Y = (1 - 2 * (y + 0.5) / 512) * halfHeight;
    const double v = noiseAt(yaw + std::atan(X), std::atan(Y / std::hypot(1.0, X)));
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  });
}

// The yaw between two frames of a textured scene is found to a fraction of a pixel from a coarse
// peak a few correlation pixels off, either side, and the seam's NCC says they meet.
TEST(FineAlign, FindsTheYawOfATexturedPairFromAnOffCoarsePeak) {
  const CorrelationGeometry geometry{0.32f, 0.5f};
  const double trueShift = 0.55;  // of the frame's width
  const MipRgb a = noiseFrame(geometry, 0);
  const MipRgb b = noiseFrame(geometry, trueShift * 2 * geometry.halfFovX);
  // The same frames with their luma planes made beforehand, as the engine does.
  MipRgb preparedA = a, preparedB = b;
  prepareFineAlignment(preparedA);
  prepareFineAlignment(preparedB);
  for (double offPixels : {-3.0, -1.0, 0.0, 2.0, 4.0}) {
    SCOPED_TRACE(offPixels);
    const Peak coarse{static_cast<float>(trueShift + offPixels / 128), 0.0f, 0.9f, true};
    const PairFit fit = fineAlign(a, b, coarse, geometry);
    const PairFit prepared = fineAlign(preparedA, preparedB, coarse, geometry);
    EXPECT_EQ(prepared.shift, fit.shift);
    EXPECT_EQ(prepared.overlapNcc, fit.overlapNcc);
    ASSERT_TRUE(fit.ok);
    EXPECT_NEAR(fit.shift * 512, trueShift * 512, 0.1);
    EXPECT_NEAR(fit.vertical * 512, 0, 0.3);
    EXPECT_GE(fit.windows, 8);
    EXPECT_GT(fit.overlapNcc, 0.9f);
  }
}

}  // namespace
}  // namespace kv::capture
