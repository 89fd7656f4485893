#include "capture/stitch/Correlator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kv::capture {
namespace {

// NCC of a and b at shift (dx, dy), computed directly over the overlap.
double directNcc(const std::vector<float>& a, const std::vector<float>& b, int n, int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, count = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int ax = x + dx, ay = y + dy;
      if (ax < 0 || ax >= n || ay < 0 || ay >= n) continue;
      const double va = a[ay * n + ax], vb = b[y * n + x];
      sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb, count += 1;
    }
  const double den = (count * saa - sa * sa) * (count * sbb - sb * sb);
  if (count == 0 || den < 0.01) return 0;
  return std::min(1.0, (count * sab - sa * sb) / std::sqrt(den));
}

std::vector<float> randomImage(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0, 255);
  std::vector<float> img(n * n);
  for (float& v : img) v = d(rng);
  return img;
}

TEST(Correlator, MatchesDirectComputation) {
  const int n = 16, m = 32;
  const auto a = randomImage(n, 1), b = randomImage(n, 2);
  Correlator c(n);
  c.correlate(a.data(), b.data());
  const struct { int dx, dy; } shifts[] = {{0, 0}, {5, -3}, {-7, 2}, {15, 15}, {-15, -15}, {8, 0}};
  for (const auto& s : shifts) {
    SCOPED_TRACE(testing::Message() << s.dx << "," << s.dy);
    const float got = c.ncc()[(s.dy + n - 1) * m + (s.dx + n - 1)];
    EXPECT_NEAR(got, directNcc(a, b, n, s.dx, s.dy), 2e-3);
  }
}

TEST(Correlator, FindsAKnownShiftOfTheSameScene) {
  // B shows the scene of A moved: A's column x + 40 and row y - 3 are B's (x, y).
  const int n = 128;
  const auto scene = randomImage(2 * n, 3);
  std::vector<float> a(n * n), b(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      a[y * n + x] = scene[(y + 60) * 2 * n + x];
      b[y * n + x] = scene[(y + 60 - 3) * 2 * n + x + 40];
    }
  Correlator c(n);
  c.correlate(a.data(), b.data());
  const Peak p = searchPeak(c.ncc(), n, 0.2f, 0.9f, /*subpixel=*/false);
  EXPECT_TRUE(p.found);
  EXPECT_FLOAT_EQ(p.shift, 40.0f / n);
  EXPECT_FLOAT_EQ(p.vertical, -3.0f / n);
  EXPECT_NEAR(p.value, 1.0f, 1e-3);
}

TEST(Correlator, FlatImagesCorrelateToZero) {
  const int n = 16;
  std::vector<float> flat(n * n, 77.0f);
  Correlator c(n);
  c.correlate(flat.data(), flat.data());
  for (int i = 0; i < 4 * n * n; ++i) ASSERT_EQ(c.ncc()[i], 0.0f);
}

// A peak map of zeros with values placed at given offsets (fractions of n) from zero shift.
struct PeakMap {
  static constexpr int n = 128, m = 256;
  std::vector<float> v = std::vector<float>(m * m, 0.0f);
  void put(int dx, int dy, float value) { v[(dy + n - 1) * m + dx + n - 1] = value; }
};

TEST(PeakSearch, Fallbacks) {
  PeakMap map;
  const Peak mid = searchPeak(map.v.data(), PeakMap::n, 0.2f, 0.9f, false);
  EXPECT_FALSE(mid.found);
  EXPECT_FLOAT_EQ(mid.shift, 0.55f);
  EXPECT_EQ(mid.vertical, 0.0f);
  map.put(64, 0, 0.9f);
  const Peak empty = searchPeak(map.v.data(), PeakMap::n, 0.6f, 0.5f, false);
  EXPECT_FLOAT_EQ(empty.shift, 0.75f);
  EXPECT_EQ(empty.vertical, 0.0f);
  // At most 0.4 is no peak.
  PeakMap weak;
  weak.put(64, 0, 0.4f);
  EXPECT_FLOAT_EQ(searchPeak(weak.v.data(), PeakMap::n, 0.2f, 0.9f, false).shift, 0.55f);
}

TEST(PeakSearch, StrongestLocalMaximumInsideTheWindow) {
  PeakMap map;
  map.put(40, 5, 0.6f);
  map.put(90, -10, 0.8f);
  map.put(20, 0, 0.99f);   // left of the window (lo = 0.2 is column 25)
  map.put(64, 50, 0.95f);  // beyond the vertical range of 38 rows
  const Peak p = searchPeak(map.v.data(), PeakMap::n, 0.2f, 0.9f, false);
  EXPECT_FLOAT_EQ(p.shift, 90.0f / 128);
  EXPECT_FLOAT_EQ(p.vertical, -10.0f / 128);
  EXPECT_FLOAT_EQ(p.value, 0.8f);
  // A greater value just outside the window's columns does not hide a maximum at its edge.
  PeakMap edge;
  edge.put(25, 0, 0.7f);
  edge.put(23, 0, 0.9f);
  EXPECT_FLOAT_EQ(searchPeak(edge.v.data(), PeakMap::n, 0.2f, 0.9f, false).shift, 25.0f / 128);
  // A greater neighbour within 5 rows and columns does.
  PeakMap near;
  near.put(60, 0, 0.7f);
  near.put(64, 4, 0.9f);
  near.put(100, 0, 0.8f);
  EXPECT_FLOAT_EQ(searchPeak(near.v.data(), PeakMap::n, 0.2f, 0.9f, false).shift, 64.0f / 128);
}

TEST(PeakSearch, SubpixelRefinementFollowsTheNeighbours) {
  PeakMap map;
  map.put(63, 0, 0.7f);
  map.put(64, 0, 0.9f);
  map.put(65, 0, 0.8f);  // the true peak lies right of 64
  const Peak p = searchPeak(map.v.data(), PeakMap::n, 0.2f, 0.9f, true);
  EXPECT_GT(p.shift, 64.0f / 128);
  EXPECT_LT(p.shift, 64.5f / 128);
  EXPECT_FLOAT_EQ(searchPeak(map.v.data(), PeakMap::n, 0.2f, 0.9f, false).shift, 64.0f / 128);
}

TEST(LmaxArray, KeepsTheThreeLargestInOrder) {
  lmaxarray a;
  for (float v : {0.5f, 0.9f, 0.7f, 0.6f, 0.95f}) a.insert({v, 0, v});
  ASSERT_EQ(a.count, 3);
  EXPECT_FLOAT_EQ(a.items[0].value, 0.95f);
  EXPECT_FLOAT_EQ(a.items[1].value, 0.9f);
  EXPECT_FLOAT_EQ(a.items[2].value, 0.7f);
  a.insert({1, 1, 0.1f});  // falls beyond three
  EXPECT_FLOAT_EQ(a.items[2].value, 0.7f);
}

}  // namespace
}  // namespace kv::capture
