#include "capture/stitch/FineAlign.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "capture/stitch/FrameRender.h"
#include "capture/stitch/Parallel.h"
#include "capture/stitch/Simd.h"
#include "capture/stitch/stitch.h"
#include "platform/Log.h"

namespace kv::capture {
namespace {

// A levelled cylindrical luma image of side n: columns linear in yaw from
// -halfFovX to +halfFovX about the frame's axis, rows linear in the tangent of
// the elevation above the horizon (row 0 the bottom, from -halfHeightTan to
// +halfHeightTan), whatever the camera's pitch: the frame is turned down by its
// pitch first, so that two frames differ by a plain shift of the columns. Only
// columns [c0, c1) are sampled.
struct Cylinder {
  int n = 0;
  PixelVector<float> px;  // a buffer of the same size for every pair: reused, not faulted in anew
  float at(int x, int y) const { return px[static_cast<std::size_t>(y) * n + x]; }
};

// The side of the cylindrical images of the first (finer) scale, at most.
constexpr int kFineSide = 512;

// The mip level sampled for cylindrical images of side n: the first no larger than n.
int cylinderLevel(const MipRgb& image, int n) {
  int level = 0;
  while ((image.size >> level) > n && level + 1 < static_cast<int>(image.levels.size())) ++level;
  return level;
}

#if defined(__x86_64__)
// lumaOf of pixels [0, count) eight at a time (the same products and sums, lane by lane); returns
// where it stopped (it reads four bytes past a step's last pixel, so it stops short of the end).
KV_TARGET_AVX2 std::size_t lumaAvx2(const std::uint8_t* rgb, float* luma, std::size_t count) {
  // Per half: the red, green and blue bytes of four pixels; then the halves' quarters in order.
  const __m256i planar = _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1,  //
                                          0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f);
  const __m256 wb = _mm256_set1_ps(0.114f);
  std::size_t i = 0;
  for (; i + 8 + 2 <= count; i += 8) {
    const std::uint8_t* p = rgb + 3 * i;
    const __m256i v =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(loadTwelveApart(p), planar), order);
    const __m128i rg = _mm256_castsi256_si128(v), b8 = _mm256_extracti128_si256(v, 1);
    const __m256 r = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(rg));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8)));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b8));
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)),
                                     _mm256_mul_ps(wb, b));
    _mm256_storeu_ps(luma + i, sum);
  }
  return i;
}
#endif

void makeLuma(const MipRgb& image, int level, PixelVector<float>& luma) {
  const int s = image.size >> level;
  const std::uint8_t* src = image.level(level);
  luma.resize(static_cast<std::size_t>(s) * s);
  std::size_t i = 0;
#if defined(__x86_64__)
  if (cpuHasAvx2()) i = lumaAvx2(src, luma.data(), luma.size());
#endif
  for (; i < luma.size(); ++i) luma[i] = lumaOf(src + 3 * i);
}

// What a row of a cylinder samples: the luma plane (side s), the pitch's cosine and sine, the
// scales, and per column from c0 the sine and cosine of its angle.
struct CylinderRow {
  const float* src;
  int s;
  double cp, sp, uScale, vScale;
  int c0;
  const double *sinPhi, *cosPhi;
};

// The cylinder's pixel in column i of the row at elevation tangent t.
inline float samplePixel(const CylinderRow& r, double t, int i) {
  // The ray (sin phi, t, -cos phi) in the camera's axes (pitched up by `pitch`).
  const double sinPhi = r.sinPhi[i - r.c0], cosPhi = r.cosPhi[i - r.c0];
  const double inverseDepth = 1 / (r.sp * t + r.cp * cosPhi);
  const double u = 0.5 + r.uScale * sinPhi * inverseDepth;
  const double v = 0.5 + r.vScale * (r.cp * t - r.sp * cosPhi) * inverseDepth;
  const int s = r.s;
  const float tx = std::clamp(static_cast<float>(u * s - 0.5), 0.0f, static_cast<float>(s - 1));
  const float ty =
      std::clamp(static_cast<float>((1 - v) * s - 0.5), 0.0f, static_cast<float>(s - 1));
  const int x0 = static_cast<int>(tx), x1 = std::min(x0 + 1, s - 1);
  const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, s - 1);
  const float fx = tx - x0, fy = ty - y0;
  const float* r0 = r.src + static_cast<std::size_t>(y0) * s;
  const float* r1 = r.src + static_cast<std::size_t>(y1) * s;
  const float p00 = r0[x0], p01 = r0[x1];
  const float p10 = r1[x0], p11 = r1[x1];
  const float top = p00 + (p01 - p00) * fx, bottom = p10 + (p11 - p10) * fx;
  return top + (bottom - top) * fy;
}

#if defined(__x86_64__)
// samplePixel's texel coordinates (before the clamp) of the four columns from i.
KV_TARGET_AVX2 [[gnu::always_inline]] inline void coordinates4(const CylinderRow& r, double t,
                                                               int i, __m128& tx, __m128& ty) {
  const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1), side = _mm256_set1_pd(r.s);
  const __m256d sinPhi = _mm256_loadu_pd(r.sinPhi + (i - r.c0));
  const __m256d cosPhi = _mm256_loadu_pd(r.cosPhi + (i - r.c0));
  const __m256d depth =
      _mm256_add_pd(_mm256_set1_pd(r.sp * t), _mm256_mul_pd(_mm256_set1_pd(r.cp), cosPhi));
  const __m256d inverseDepth = _mm256_div_pd(one, depth);
  const __m256d u = _mm256_add_pd(
      half, _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(r.uScale), sinPhi), inverseDepth));
  const __m256d across =
      _mm256_sub_pd(_mm256_set1_pd(r.cp * t), _mm256_mul_pd(_mm256_set1_pd(r.sp), cosPhi));
  const __m256d v = _mm256_add_pd(
      half, _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(r.vScale), across), inverseDepth));
  tx = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(u, side), half));
  ty = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(one, v), side), half));
}

// samplePixel for columns [c0, c1) eight at a time, the same operations lane by lane (texels
// gathered); returns the first column it left for samplePixel.
KV_TARGET_AVX2 int sampleRowAvx2(const CylinderRow& row, double t, int c0, int c1, float* dst) {
  const CylinderRow r = row;  // (a local copy, as in putBlocksAvx2)
  const __m256 zero = _mm256_setzero_ps(), last = _mm256_set1_ps(static_cast<float>(r.s - 1));
  const __m256i lastIndex = _mm256_set1_epi32(r.s - 1), stride = _mm256_set1_epi32(r.s);
  int i = c0;
  for (; i + 8 <= c1; i += 8) {
    __m128 txLow, tyLow, txHigh, tyHigh;
    coordinates4(r, t, i, txLow, tyLow);
    coordinates4(r, t, i + 4, txHigh, tyHigh);
    const __m256 tx = _mm256_min_ps(
        _mm256_max_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(txLow), txHigh, 1), zero), last);
    const __m256 ty = _mm256_min_ps(
        _mm256_max_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(tyLow), tyHigh, 1), zero), last);
    const __m256i x0 = _mm256_cvttps_epi32(tx), y0 = _mm256_cvttps_epi32(ty);
    const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, _mm256_set1_epi32(1)), lastIndex);
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), lastIndex);
    const __m256 fx = _mm256_sub_ps(tx, _mm256_cvtepi32_ps(x0));
    const __m256 fy = _mm256_sub_ps(ty, _mm256_cvtepi32_ps(y0));
    const __m256i row0 = _mm256_mullo_epi32(y0, stride), row1 = _mm256_mullo_epi32(y1, stride);
    const __m256 p00 = _mm256_i32gather_ps(r.src, _mm256_add_epi32(row0, x0), 4);
    const __m256 p01 = _mm256_i32gather_ps(r.src, _mm256_add_epi32(row0, x1), 4);
    const __m256 p10 = _mm256_i32gather_ps(r.src, _mm256_add_epi32(row1, x0), 4);
    const __m256 p11 = _mm256_i32gather_ps(r.src, _mm256_add_epi32(row1, x1), 4);
    const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), fx));
    const __m256 bottom = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), fx));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fy)));
  }
  return i;
}
#endif

Cylinder sampleCylinder(const MipRgb& image, const CorrelationGeometry& g, float pitch, int n,
                        int c0, int c1) {
  Cylinder out;
  out.n = n;
  out.px.resize(static_cast<std::size_t>(n) * n);  // zero outside the sampled columns, below
  const int level = cylinderLevel(image, n);
  const int s = image.size >> level;
  PixelVector<float> made;
  if (image.lumaLevel != level) makeLuma(image, level, made);
  const float* src = image.lumaLevel == level ? image.luma.data() : made.data();
  c0 = std::max(c0, 0);
  c1 = std::min(c1, n);
  if (c1 <= c0) {
    std::fill(out.px.begin(), out.px.end(), 0.0f);
    return out;
  }
  const double h = g.halfFovX, tanH = std::tan(h);
  // The frame's half height in the tangent of the elevation at its centre
  // column.
  const double halfHeight = g.halfHeightTan / std::cos(h);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const double uScale = 0.5 / tanH, vScale = 0.5 / halfHeight;
  // Row by row, so that the image is written (and the frame mostly read) in
  // order; the column's angle is the same for every row.
  std::vector<double> sinPhi(c1 - c0), cosPhi(c1 - c0);
  for (int i = c0; i < c1; ++i) {
    const double phi = -h + (i + 0.5) * 2 * h / n;
    sinPhi[i - c0] = std::sin(phi);
    cosPhi[i - c0] = std::cos(phi);
  }
  const CylinderRow row{src, s, cp, sp, uScale, vScale, c0, sinPhi.data(), cosPhi.data()};
  const bool avx2 = cpuHasAvx2();
  for (int j = 0; j < n; ++j) {
    const double t = (2.0 * (j + 0.5) / n - 1) * g.halfHeightTan;
    float* dst = out.px.data() + static_cast<std::size_t>(j) * n;
    int i = c0;
#if defined(__x86_64__)
    if (avx2) i = sampleRowAvx2(row, t, c0, c1, dst);
#endif
    for (; i < c1; ++i) dst[i] = samplePixel(row, t, i);
    std::fill(dst, dst + c0, 0.0f);
    std::fill(dst + c1, dst + n, 0.0f);
  }
  return out;
}

// Pearson correlation of A(x + dx, y + dy) with B(x, y) over B's rectangle [x0,
// x1) x [y0, y1) (clipped to where both are defined); 0 without variance.
double rectNcc(const Cylinder& a, const Cylinder& b, int dx, int dy, int x0, int x1, int y0,
               int y1) {
  const int n = a.n;
  x0 = std::max({x0, 0, -dx});
  x1 = std::min({x1, n, n - dx});
  y0 = std::max({y0, 0, -dy});
  y1 = std::min({y1, n, n - dy});
  if (x1 - x0 < 2 || y1 - y0 < 2) return 0;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = y0; y < y1; ++y) {
    const float* ra = a.px.data() + static_cast<std::size_t>(y + dy) * n + dx;
    const float* rb = b.px.data() + static_cast<std::size_t>(y) * n;
    float fa = 0, fb = 0, faa = 0, fbb = 0, fab = 0;
    for (int x = x0; x < x1; ++x) {
      const float va = ra[x], vb = rb[x];
      fa += va;
      fb += vb;
      faa += va * va;
      fbb += vb * vb;
      fab += va * vb;
    }
    sa += fa, sb += fb, saa += faa, sbb += fbb, sab += fab;
  }
  const double count = static_cast<double>(x1 - x0) * (y1 - y0);
  const double den = (count * saa - sa * sa) * (count * sbb - sb * sb);
  if (den < 1e-6) return 0;
  return (count * sab - sa * sb) / std::sqrt(den);
}

// Buffers of nccGrid, reused from window to window.
struct NccScratch {
  std::vector<float> window;       // B's window, less its mean
  std::vector<float> region;       // A's search region, less its mean
  std::vector<double> sum, sumSq;  // summed-area tables of the region
  std::vector<float> rowCross;
  std::vector<double> cross;
};

// acc[i] = the sum over x < win of bt[x] * arow[x + i], for i < gw, each summed in x order in
// single precision.
KV_INLINE_BODY void crossRowBody(const float* bt, const float* __restrict arow, int win, int gw,
                                 float* __restrict acc) {
  std::fill(acc, acc + gw, 0.0f);
  for (int x = 0; x < win; ++x) {
    const float bv = bt[x];
    const float* __restrict ar = arow + x;
    for (int i = 0; i < gw; ++i) acc[i] += bv * ar[i];
  }
}

#if defined(__x86_64__)
// The same sums with the offsets in Blocks registers of eight (acc holds 8 Blocks values; arow
// is read up to seven values past offset gw - 1): each lane the same steps in the same order.
template <int Blocks>
KV_TARGET_AVX2 void crossRowAvx2(const float* bt, const float* arow, int win, float* acc) {
  __m256 sum[Blocks];
  for (int k = 0; k < Blocks; ++k) sum[k] = _mm256_setzero_ps();
  for (int x = 0; x < win; ++x) {
    const __m256 b = _mm256_set1_ps(bt[x]);
    for (int k = 0; k < Blocks; ++k)
      sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(b, _mm256_loadu_ps(arow + x + 8 * k)));
  }
  for (int k = 0; k < Blocks; ++k) _mm256_storeu_ps(acc + 8 * k, sum[k]);
}
#endif

void crossRow(const float* bt, const float* arow, int win, int gw, float* acc) {
#if defined(__x86_64__)
  using Form = void (*)(const float*, const float*, int, float*);
  static constexpr Form kForms[] = {crossRowAvx2<1>, crossRowAvx2<2>, crossRowAvx2<3>,
                                    crossRowAvx2<4>, crossRowAvx2<5>, crossRowAvx2<6>,
                                    crossRowAvx2<7>};
  const int blocks = (gw + 7) / 8;
  if (cpuHasAvx2() && blocks >= 1 && blocks <= 7) return kForms[blocks - 1](bt, arow, win, acc);
#endif
  crossRowBody(bt, arow, win, gw, acc);
}

// The NCC of B's window [x0, x0 + win) x [y0, y0 + win) with A at every offset
// (dxLo + i, dyLo + j), i < gw, j < gh, into grid[j * gw + i]: what rectNcc
// gives at each offset, for a window whose every offset keeps it inside A. The
// window is centred once; A's sums at each offset come from summed-area tables
// of its search region; the cross term is summed for all the horizontal
// offsets of a row at once (crossRow).
void nccGrid(const Cylinder& a, const Cylinder& b, int x0, int y0, int win, int dxLo, int dyLo,
             int gw, int gh, std::vector<double>& grid, NccScratch& scratch) {
  const int n = a.n;
  grid.assign(static_cast<std::size_t>(gw) * gh, 0.0);
  const int rw = win + gw - 1, rh = win + gh - 1;
  const int ax = x0 + dxLo, ay = y0 + dyLo;
  if (win < 2 || ax < 0 || ay < 0 || ax + rw > n || ay + rh > n || x0 < 0 || y0 < 0 ||
      x0 + win > n || y0 + win > n)
    return;
  const double count = static_cast<double>(win) * win;
  double mean = 0;
  for (int y = 0; y < win; ++y)
    for (int x = 0; x < win; ++x) mean += b.at(x0 + x, y0 + y);
  mean /= count;
  scratch.window.resize(static_cast<std::size_t>(win) * win);
  double varB = 0;
  for (int y = 0; y < win; ++y)
    for (int x = 0; x < win; ++x) {
      const float v = static_cast<float>(b.at(x0 + x, y0 + y) - mean);
      scratch.window[static_cast<std::size_t>(y) * win + x] = v;
      varB += static_cast<double>(v) * v;
    }
  // Any constant taken off A leaves the cross term with the centred window as
  // it is; taking off the region's mean keeps the float sums small.
  double meanA = 0;
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) meanA += a.at(ax + x, ay + y);
  meanA /= static_cast<double>(rw) * rh;
  // (Eight spare values: the AVX2 cross term reads up to seven past the last row.)
  scratch.region.resize(static_cast<std::size_t>(rw) * rh + 8);
  const std::size_t stride = static_cast<std::size_t>(rw) + 1;
  scratch.sum.assign(stride * (rh + 1), 0.0);
  scratch.sumSq.assign(stride * (rh + 1), 0.0);
  for (int y = 0; y < rh; ++y) {
    double rowSum = 0, rowSq = 0;
    for (int x = 0; x < rw; ++x) {
      const float v = static_cast<float>(a.at(ax + x, ay + y) - meanA);
      scratch.region[static_cast<std::size_t>(y) * rw + x] = v;
      rowSum += v;
      rowSq += static_cast<double>(v) * v;
      scratch.sum[(y + 1) * stride + x + 1] = scratch.sum[y * stride + x + 1] + rowSum;
      scratch.sumSq[(y + 1) * stride + x + 1] = scratch.sumSq[y * stride + x + 1] + rowSq;
    }
  }
  auto box = [&](const std::vector<double>& t, int i, int j) {
    return t[(j + win) * stride + i + win] - t[j * stride + i + win] - t[(j + win) * stride + i] +
           t[j * stride + i];
  };
  scratch.rowCross.resize((gw + 7) / 8 * 8);
  scratch.cross.resize(gw);
  for (int j = 0; j < gh; ++j) {
    std::fill(scratch.cross.begin(), scratch.cross.end(), 0.0);
    for (int y = 0; y < win; ++y) {
      float* acc = scratch.rowCross.data();
      const float* bt = scratch.window.data() + static_cast<std::size_t>(y) * win;
      const float* arow = scratch.region.data() + static_cast<std::size_t>(j + y) * rw;
      crossRow(bt, arow, win, gw, acc);
      for (int i = 0; i < gw; ++i) scratch.cross[i] += acc[i];
    }
    for (int i = 0; i < gw; ++i) {
      const double sa = box(scratch.sum, i, j);
      const double varA = box(scratch.sumSq, i, j) - sa * sa / count;
      // As rectNcc: no correlation without variance on both sides.
      if (count * varA * count * varB < 1e-6) continue;
      grid[static_cast<std::size_t>(j) * gw + i] = scratch.cross[i] / std::sqrt(varA * varB);
    }
  }
}

struct Window {
  int x = 0, y = 0;     // top-left corner in B (row 0 bottom)
  double minEigen = 0;  // smaller eigenvalue of the structure tensor, per pixel
};

struct WindowMatch {
  double dx = 0, dy = 0;  // offset of A to B, pixels
  double t = 0;           // row tangent of the window's centre in B
  double weight = 0;      // curvature across columns at the peak, times the peak
  double sharpness = 0;   // curvature across columns at the peak
};

double weightedMedian(std::vector<std::pair<double, double>> vw) {
  std::sort(vw.begin(), vw.end());
  double total = 0;
  for (auto& p : vw) total += p.second;
  double run = 0;
  for (auto& p : vw) {
    run += p.second;
    if (run >= 0.5 * total) return p.first;
  }
  return vw.empty() ? 0 : vw.back().first;
}

}  // namespace

void prepareFineAlignment(MipRgb& image) {
  if (image.size <= 0 || image.levels.empty()) return;
  image.lumaLevel = -1;
  const int level = cylinderLevel(image, std::min(kFineSide, image.size));
  makeLuma(image, level, image.luma);
  image.lumaLevel = level;
}

double yawOffsetPx(double interceptPx, double slopePx, double dx0, double dy0, int n,
                   const CorrelationGeometry& geometry) {
  const double h = geometry.halfFovX, colRad = 2 * h / n;
  const double rowTan = 2.0 * geometry.halfHeightTan / n;
  const double sinPhi = std::sin(h * dx0 / n), cosPhi = std::cos(h * dx0 / n);
  if (sinPhi < 0.02) return dx0;  // the overlap is on the axis: the lean tells nothing
  const double slope = slopePx * colRad, intercept = interceptPx * colRad;
  // slope = -sin(phi0) (pA + pB); the vertical offset is cos(phi0) (pB - pA).
  const double sumPitch = std::clamp(-slope / sinPhi, -1.0, 1.0);
  const double diffPitch = std::clamp(dy0 * rowTan / cosPhi, -1.0, 1.0);
  const double pitchB = 0.5 * (sumPitch + diffPitch), pitchA = 0.5 * (sumPitch - diffPitch);
  // B sees the horizon at t = -pB cos(phi0); there the columns differ by
  // atan(tan(phi) / cos(p)) for each frame, the yaw difference plus the
  // second-order term.
  const double horizon = intercept - slope * pitchB * cosPhi;
  const double yaw = horizon - 0.5 * sinPhi * cosPhi * (pitchA * pitchA + pitchB * pitchB);
  return yaw / colRad;
}

namespace {

// The structure tensor's sums over B's window of side win at (x, y): squared and crossed
// central differences, in double precision.
struct Tensor {
  double xx = 0, yy = 0, xy = 0;
};

Tensor structureOf(const Cylinder& c, int x, int y, int win) {
  Tensor t;
  for (int j = y; j < y + win; ++j) {
    for (int i = x; i < x + win; ++i) {
      const double gx = 0.5 * (c.at(i + 1, j) - c.at(i - 1, j));
      const double gy = 0.5 * (c.at(i, j + 1) - c.at(i, j - 1));
      t.xx += gx * gx;
      t.yy += gy * gy;
      t.xy += gx * gy;
    }
  }
  return t;
}

#if defined(__x86_64__)
// structureOf for the four windows at x, x + step, x + 2 step and x + 3 step, one in each lane:
// each window's terms the same and added in the same order.
KV_TARGET_AVX2 void structureOf4(const Cylinder& c, int x, int y, int win, int step, Tensor* out) {
  const __m128i lanes = _mm_setr_epi32(0, step, 2 * step, 3 * step);
  const __m256d half = _mm256_set1_pd(0.5);
  __m256d xx = _mm256_setzero_pd(), yy = _mm256_setzero_pd(), xy = _mm256_setzero_pd();
  const std::size_t n = static_cast<std::size_t>(c.n);
  for (int j = y; j < y + win; ++j) {
    const float* row = c.px.data() + static_cast<std::size_t>(j) * n;
    for (int i = x; i < x + win; ++i) {
      const __m128i at = _mm_add_epi32(lanes, _mm_set1_epi32(i));
      const __m128 right = _mm_i32gather_ps(row + 1, at, 4),
                   left = _mm_i32gather_ps(row - 1, at, 4);
      const __m128 above = _mm_i32gather_ps(row + n, at, 4),
                   below = _mm_i32gather_ps(row - n, at, 4);
      const __m256d gx = _mm256_mul_pd(half, _mm256_cvtps_pd(_mm_sub_ps(right, left)));
      const __m256d gy = _mm256_mul_pd(half, _mm256_cvtps_pd(_mm_sub_ps(above, below)));
      xx = _mm256_add_pd(xx, _mm256_mul_pd(gx, gx));
      yy = _mm256_add_pd(yy, _mm256_mul_pd(gy, gy));
      xy = _mm256_add_pd(xy, _mm256_mul_pd(gx, gy));
    }
  }
  alignas(32) double sxx[4], syy[4], sxy[4];
  _mm256_store_pd(sxx, xx);
  _mm256_store_pd(syy, yy);
  _mm256_store_pd(sxy, xy);
  for (int k = 0; k < 4; ++k) out[k] = {sxx[k], syy[k], sxy[k]};
}
#endif

// fineAlign at one scale: cylindrical images of side n.
PairFit alignAt(const MipRgb& a, const MipRgb& b, const Peak& coarse,
                const CorrelationGeometry& geometry, const FramePitches& pitch, int n) {
  PairFit fit;
  const int win = n / 16;        // window side: about 2.3 degrees
  const int reach = n * 3 / 64;  // search +-6 correlation pixels across
  const int reachY = n / 48;     // and about +-1.5 degrees of pitch up and down
  const int dx0 = static_cast<int>(std::lround(coarse.shift * n));
  const int dy0 = 0;  // the levelled images meet at the horizon
  if (dx0 <= 0 || dx0 >= n - win) return fit;

  // The two cylinders on both cores.
  Cylinder ca, cb;
  parallelRows(
      2,
      [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
          if (k == 0)
            cb = sampleCylinder(b, geometry, pitch.right, n, 0, n - dx0 + reach + 1);
          else
            ca = sampleCylinder(a, geometry, pitch.left, n, dx0 - reach - 1, n);
        }
      },
      2);

  // Candidate windows of B whose every searched offset stays inside A.
  const int xFirst = std::max(1, reach - dx0 + 1), xLast = n - win - dx0 - reach - 1;
  const int yFirst = std::max(1, reachY - dy0 + 1), yLast = n - win - std::max(0, dy0 + reachY) - 1;
  std::vector<Window> windows;
  const int step = win / 2;
  const bool avx2 = cpuHasAvx2();
  for (int y = yFirst; y <= yLast; y += step) {
    for (int x = xFirst; x <= xLast;) {
      // Four windows of the row at once where they fit.
      Tensor sums[4];
      int count = 1;
#if defined(__x86_64__)
      if (avx2 && x + 3 * step <= xLast) {
        structureOf4(cb, x, y, win, step, sums);
        count = 4;
      }
#endif
      if (count == 1) sums[0] = structureOf(cb, x, y, win);
      for (int k = 0; k < count; ++k) {
        const double sxx = sums[k].xx, syy = sums[k].yy, sxy = sums[k].xy;
        const double area = static_cast<double>(win) * win;
        const double half = 0.5 * (sxx + syy) / area, diff = 0.5 * (sxx - syy) / area;
        const double minEigen = half - std::sqrt(diff * diff + (sxy / area) * (sxy / area));
        // Below this the texture is the sensor's noise and JPEG's blocks, not the
        // scene.
        if (minEigen > 0.3) windows.push_back({x + k * step, y, minEigen});
      }
      x += count * step;
    }
  }
  std::sort(windows.begin(), windows.end(),
            [](const Window& l, const Window& r) { return l.minEigen > r.minEigen; });
  std::vector<Window> chosen;
  constexpr std::size_t kMaxWindows = 16;
  for (const Window& w : windows) {
    bool apart = true;
    for (const Window& c : chosen)
      if (std::abs(c.x - w.x) < win && std::abs(c.y - w.y) < win) apart = false;
    if (apart) chosen.push_back(w);
    if (chosen.size() == kMaxWindows) break;
  }

  const double rowTan = 2.0 * geometry.halfHeightTan / n;
  const int gw = 2 * reach + 1, gh = 2 * reachY + 1;
  // Each window is matched on its own; the two halves of the list on both cores.
  std::vector<std::optional<WindowMatch>> found(chosen.size());
  auto matchWindow = [&](const Window& w, std::vector<double>& grid,
                         NccScratch& scratch) -> std::optional<WindowMatch> {
    nccGrid(ca, cb, w.x, w.y, win, dx0 - reach, dy0 - reachY, gw, gh, grid, scratch);
    int bi = 0;
    for (std::size_t k = 1; k < grid.size(); ++k)
      if (grid[k] > grid[bi]) bi = static_cast<int>(k);
    const int px = bi % gw, py = bi / gw;
    const double best = grid[bi];
    if (best < 0.6 || px == 0 || px == gw - 1 || py == 0 || py == gh - 1) return std::nullopt;
    // A second peak nearly as high elsewhere: the window repeats (boards,
    // windows, rows of crops); its match could be either.
    double second = -1;
    for (int j = 1; j < gh - 1; ++j)
      for (int i = 1; i < gw - 1; ++i) {
        if (std::abs(i - px) <= 2 && std::abs(j - py) <= 2) continue;
        const double v = grid[static_cast<std::size_t>(j) * gw + i];
        bool isMax = true;
        for (int q = -1; q <= 1 && isMax; ++q)
          for (int p = -1; p <= 1; ++p)
            if (grid[static_cast<std::size_t>(j + q) * gw + i + p] > v) isMax = false;
        if (isMax) second = std::max(second, v);
      }
    if (second > best - 0.1) return std::nullopt;
    auto g = [&](int i, int j) { return grid[static_cast<std::size_t>(py + j) * gw + px + i]; };
    const double gx = 0.5 * (g(1, 0) - g(-1, 0)), gy = 0.5 * (g(0, 1) - g(0, -1));
    const double hxx = g(1, 0) - 2 * best + g(-1, 0);
    const double hyy = g(0, 1) - 2 * best + g(0, -1);
    const double hxy = 0.25 * (g(1, 1) - g(1, -1) - g(-1, 1) + g(-1, -1));
    const double det = hxx * hyy - hxy * hxy;
    // A peak, not a ridge: curved downwards in both directions.
    if (hxx >= -0.01 || hyy >= -0.01 || det <= 0) return std::nullopt;
    const double ox = -(hyy * gx - hxy * gy) / det, oy = -(hxx * gy - hxy * gx) / det;
    if (std::fabs(ox) > 1 || std::fabs(oy) > 1) return std::nullopt;
    WindowMatch m;
    m.dx = dx0 - reach + px + ox;
    m.dy = dy0 - reachY + py + oy;
    m.t = (w.y + 0.5 * win) * rowTan - geometry.halfHeightTan;
    m.weight = -hxx * best;
    m.sharpness = -hxx;
    return m;
  };
  parallelRows(
      static_cast<int>(chosen.size()),
      [&](int begin, int end) {
        std::vector<double> grid;
        NccScratch scratch;
        for (int k = begin; k < end; ++k) found[k] = matchWindow(chosen[k], grid, scratch);
      },
      4);
  std::vector<WindowMatch> matches;
  std::vector<double> sharpness;
  for (const auto& m : found) {
    if (!m) continue;
    matches.push_back(*m);
    sharpness.push_back(m->sharpness);
  }
  VLOG(2) << "fine alignment at " << n << ": " << windows.size() << " textured windows, "
          << chosen.size() << " chosen, " << matches.size() << " matched";
  if (matches.size() < 3) return fit;

  // The windows' offsets as a line over the row tangent, dx = yaw + lean t,
  // read at the horizon (t = 0). The levelled images differ by the yaw alone;
  // what is left of a lean comes from errors of the pitches, so it is held near
  // 0 (a prior of kPitchError on each frame) unless the windows show it over a
  // spread of heights. Windows that disagree are weighted out (Tukey, kCut
  // pixels at this scale).
  constexpr double kPitchError = 0.6 * 3.14159265358979 / 180;
  constexpr double kWindowError = 0.3;  // pixels: one window's offset, at its typical weight
  constexpr double kCut = 1.5;          // pixels: about 0.1 degree at 512
  const double colRad = 2 * geometry.halfFovX / n;
  const double sinPhi = std::sin(geometry.halfFovX * dx0 / n);
  const double leanSigma = std::max(0.05, sinPhi * std::sqrt(2.0) * kPitchError / colRad);
  double meanWeight = 0;
  for (const auto& m : matches) meanWeight += m.weight;
  meanWeight /= matches.size();
  std::vector<std::pair<double, double>> vw;
  for (const auto& m : matches) vw.emplace_back(m.dx, m.weight);
  double yaw = weightedMedian(vw), lean = 0;
  std::vector<double> u(matches.size());
  int inliers = 0;
  double m00 = 0, m01 = 0, m11 = 0;
  for (int iter = 0; iter < 6; ++iter) {
    double r0 = 0, r1 = 0;
    m00 = m01 = 0;
    m11 = 1 / (leanSigma * leanSigma);
    inliers = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const auto& m = matches[i];
      const double r = (m.dx - (yaw + lean * m.t)) / kCut;
      const double tukey = std::fabs(r) < 1 ? (1 - r * r) * (1 - r * r) : 0;
      u[i] = tukey * m.weight / meanWeight / (kWindowError * kWindowError);
      if (u[i] > 0) ++inliers;
      m00 += u[i], m01 += u[i] * m.t, m11 += u[i] * m.t * m.t;
      r0 += u[i] * m.dx, r1 += u[i] * m.t * m.dx;
    }
    const double det = m00 * m11 - m01 * m01;
    if (inliers < 3 || m00 <= 0 || det <= 0) return fit;
    yaw = (m11 * r0 - m01 * r1) / det;
    lean = (m00 * r1 - m01 * r0) / det;
  }
  // The vertical offset: the agreeing windows' weighted median; the residual
  // scatter.
  vw.clear();
  double sumU = 0, sumRes = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (u[i] <= 0) continue;
    vw.emplace_back(matches[i].dy, u[i]);
    const double r = matches[i].dx - (yaw + lean * matches[i].t);
    sumU += u[i];
    sumRes += u[i] * r * r;
  }
  const double dy = weightedMedian(vw);
  if (platform::Logging::verboseLevel() >= 3) {
    for (std::size_t i = 0; i < matches.size(); ++i)
      VLOG(3) << "  window dx " << matches[i].dx << " dy " << matches[i].dy << " t " << matches[i].t
              << " weight " << matches[i].weight << " kept " << u[i];
    VLOG(3) << "  yaw " << yaw << " lean " << lean;
  }
  // The yaw's standard error from the fit (its covariance scaled by how far the
  // windows scatter beyond what their weights claim), and a floor for what the
  // model leaves out.
  const double scatter = std::sqrt(sumRes / sumU) / kWindowError;
  const double sePx =
      std::hypot(std::sqrt(m11 / (m00 * m11 - m01 * m01)) * std::max(1.0, scatter), 0.1);
  std::sort(sharpness.begin(), sharpness.end());
  fit.ok = true;
  fit.shift = static_cast<float>(yaw / n);
  fit.vertical = static_cast<float>(dy / n);
  fit.sigmaRad = static_cast<float>(sePx * colRad);
  fit.sharpness = static_cast<float>(sharpness[sharpness.size() / 2]);
  fit.windows = inliers;
  const int dxi = static_cast<int>(std::lround(yaw)), dyi = static_cast<int>(std::lround(dy));
  fit.overlapNcc = static_cast<float>(rectNcc(ca, cb, dxi, dyi, 0, n - dxi, 0, n));
  return fit;
}

}  // namespace

PairFit fineAlign(const MipRgb& a, const MipRgb& b, const Peak& coarse,
                  const CorrelationGeometry& geometry, const FramePitches& pitch) {
  if (!coarse.found || a.size <= 0 || b.size <= 0) return {};
  // Four times the correlation's scale; where the overlap's texture is too fine
  // or too faint for that (a soft photo, a distant field), twice.
  const int n = std::min(kFineSide, std::min(a.size, b.size));
  PairFit fit = alignAt(a, b, coarse, geometry, pitch, n);
  if (!fit.ok && n >= 256) fit = alignAt(a, b, coarse, geometry, pitch, n / 2);
  return fit;
}

}  // namespace kv::capture
