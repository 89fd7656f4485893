#include "capture/stitch/Correlator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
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

// A search reads only the part of the map searchWindow names, and the correlation made for just
// that part agrees with the whole map there: a map whose outside is poisoned gives the same peak,
// parabola and candidates. On the correlation of a scene that repeats every 20 columns (several
// maxima), for windows at both ends of the range; and on a map with maxima at the window's
// edges: the strongest in its first column (the parabola reads the column before), others in its
// first and last rows (their neighbourhoods reach q rows beyond).
TEST(Correlator, SearchReadsOnlyItsWindow) {
  const int n = 128, m = 256;
  std::vector<float> a(n * n), b(n * n);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> noise(0, 30);
  auto scene = [](int x, int y) {
    return 100 + 60 * std::sin(x * 2 * std::numbers::pi / 20) + 40 * std::cos(y * 0.21 + x * 0.05);
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      a[y * n + x] = static_cast<float>(scene(x, y)) + noise(rng);
      b[y * n + x] = static_cast<float>(scene(x + 47, y - 2)) + noise(rng);
    }
  auto sameSearch = [&](const float* map, float lo, float hi) {
    SCOPED_TRACE(testing::Message() << lo << ".." << hi);
    const Correlator::Window w = searchWindow(n, lo, hi);
    std::vector<float> poisoned(map, map + m * m);
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x)
        if (x < w.x0 || x >= w.x1 || y < w.y0 || y >= w.y1) poisoned[y * m + x] = 0.99f;
    lmaxarray want, got;
    const Peak p = searchPeak(map, n, lo, hi, /*subpixel=*/true, &want);
    const Peak q = searchPeak(poisoned.data(), n, lo, hi, /*subpixel=*/true, &got);
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.shift, q.shift);
    EXPECT_EQ(p.vertical, q.vertical);
    EXPECT_EQ(p.value, q.value);
    ASSERT_EQ(want.count, got.count);
    for (int k = 0; k < want.count; ++k) EXPECT_EQ(want.items[k].y, got.items[k].y);
  };
  Correlator whole(n), part(n);
  whole.correlate(a.data(), b.data());
  for (auto [lo, hi] : {std::pair{0.2f, 0.9f}, std::pair{0.0f, 0.3f}, std::pair{0.6f, 1.0f}}) {
    const Correlator::Window w = searchWindow(n, lo, hi);
    part.correlate(a.data(), b.data(), &w);
    for (int y = w.y0; y < w.y1; ++y)
      for (int x = w.x0; x < w.x1; ++x) ASSERT_EQ(part.ncc()[y * m + x], whole.ncc()[y * m + x]);
    sameSearch(whole.ncc(), lo, hi);
  }
  // lo 0.2, hi 0.9: columns dx 25 to 115 searched, rows dy -38 to 38, neighbourhoods of 5.
  PeakMap edges;
  edges.put(24, 0, 0.5f);
  edges.put(25, 0, 0.9f);
  edges.put(26, 0, 0.7f);
  edges.put(60, 38, 0.8f);
  edges.put(100, -38, 0.7f);
  sameSearch(edges.v.data(), 0.2f, 0.9f);
}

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

// A smooth textured scene over world yaw (radians, growing to the left) and the tangent of the
// elevation: random waves 4 to 12 correlation pixels long, all of them above the horizon's
// lower half when `upperOnly` (so that a whole-overlap match sees the detail off the horizon).
std::function<double(double, double)> smoothScene(unsigned seed, bool upperOnly) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  struct Wave {
    double kx, ky, phase;
  };
  std::vector<Wave> waves;
  for (int i = 0; i < 16; ++i) {
    const double k = 100 + 150 * u(rng), angle = 2 * std::numbers::pi * u(rng);
    waves.push_back({k * std::cos(angle), k * std::sin(angle), 2 * std::numbers::pi * u(rng)});
  }
  return [waves, upperOnly](double yaw, double tanElevation) {
    double v = 0;
    for (const Wave& w : waves) v += std::cos(w.kx * yaw + w.ky * tanElevation + w.phase);
    const double envelope = upperOnly ? 1 / (1 + std::exp(-(tanElevation - 0.1) / 0.03)) : 1;
    return 128 + 10 * v * envelope;
  };
}

// The correlation image of a camera at `yaw`, pitched up by `pitch` (radians, no roll), as
// CorrelationGeometry describes its pixels.
std::vector<float> cameraImage(const std::function<double(double, double)>& scene, int n,
                               const CorrelationGeometry& g, double yaw, double pitch) {
  std::vector<float> img(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double t = -g.halfFovX + i * 2.0 * g.halfFovX / n;
      const double w = (2 * (j + 0.5) / n - 1) * g.halfHeightTan;
      // Camera ray (right sin t, up w, forward cos t) turned up by the pitch.
      const double right = std::sin(t), up = w * std::cos(pitch) + std::cos(t) * std::sin(pitch),
                   forward = std::cos(t) * std::cos(pitch) - w * std::sin(pitch);
      const double azimuthRight = std::atan2(right, forward);
      img[static_cast<std::size_t>(j) * n + i] =
          static_cast<float>(scene(yaw - azimuthRight, up / std::hypot(right, forward)));
    }
  return img;
}

TEST(RefinePeak, RecoversSubpixelYawOfPitchedCameras) {
  // Two cameras 0.7 frame widths and a fraction of a pixel apart; column pitch 2 h / n.
  const int n = 128;
  const CorrelationGeometry g{0.32f, 0.42f};
  const double px = 2.0 * g.halfFovX / n;
  const struct {
    double fraction, pitchA, pitchB;
    bool upperOnly;
  } cases[] = {
      {0.37, 0, 0, false},         // level cameras: a plain translation
      {-0.21, 0, 0, true},         // the same, detail only above the horizon
      {0.37, 0.05, 0.03, true},    // both pitched up: the overlap leans
      {0.12, -0.04, 0.02, true},   // one down, one up, 3.4 degrees apart vertically
      {-0.45, 0.03, 0.05, false},  // leaning, detail everywhere
  };
  Correlator c(n);
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fraction << " px, pitch " << k.pitchA << " / " << k.pitchB
                                    << (k.upperOnly ? ", detail above" : ""));
    const auto scene = smoothScene(11, k.upperOnly);
    const double trueShiftPx = 0.7 * n + k.fraction;
    const auto a = cameraImage(scene, n, g, 1.0 + trueShiftPx * px, k.pitchA);
    const auto b = cameraImage(scene, n, g, 1.0, k.pitchB);
    c.correlate(a.data(), b.data());
    const Peak coarse = searchPeak(c.ncc(), n, 0.2f, 0.9f, /*subpixel=*/false);
    ASSERT_TRUE(coarse.found);
    EXPECT_EQ(coarse.shift * n, std::round(coarse.shift * n));  // the integer search
    EXPECT_NEAR(coarse.shift * n, trueShiftPx, 1.5);
    const Peak fine = refinePeak(a.data(), b.data(), n, coarse, g);
    EXPECT_NEAR(fine.shift * n, trueShiftPx, 0.08);
    EXPECT_EQ(fine.value, coarse.value);
    if (k.upperOnly && k.pitchA + k.pitchB > 0.05) {
      // The fixture does lean: a parabola over the whole overlap misses by a large part of a
      // pixel.
      const Peak parabola = searchPeak(c.ncc(), n, 0.2f, 0.9f, /*subpixel=*/true);
      EXPECT_GT(std::fabs(parabola.shift * n - trueShiftPx), 0.3);
    }
  }
}

TEST(RefinePeak, LeavesAMissingPeakAlone) {
  const int n = 16;
  const auto a = randomImage(n, 4), b = randomImage(n, 5);
  Peak none;  // the window midpoint of a search that found nothing
  none.shift = 0.55f;
  const Peak p = refinePeak(a.data(), b.data(), n, none, {0.32f, 0.42f});
  EXPECT_FALSE(p.found);
  EXPECT_EQ(p.shift, 0.55f);
  EXPECT_EQ(p.vertical, 0.0f);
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
