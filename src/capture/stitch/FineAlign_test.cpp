#include "capture/stitch/FineAlign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "capture/stitch/FrameRender.h"

namespace kv::capture {
namespace {

MipRgb frameOf(const std::function<std::uint8_t(int x, int y)> &luma) {
  MipRgb m;
  m.size = 512;
  m.levels.emplace_back(static_cast<std::size_t>(512) * 512 * 3);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      std::uint8_t *p = m.levels[0].data() + (static_cast<std::size_t>(y) * 512 + x) * 3;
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

}  // namespace
}  // namespace kv::capture
