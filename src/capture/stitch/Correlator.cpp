#include "capture/stitch/Correlator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "capture/stitch/FineAlign.h"

namespace kv::capture {
namespace {

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock.
std::mutex& planMutex() {
  static std::mutex mu;
  return mu;
}

// Summed-area table of an n x n image and of its squares, (n + 1)^2 entries each, in double so
// that differences of large sums stay exact enough.
struct Sat {
  int n = 0;
  std::vector<double> s, s2;

  void build(const float* img, int size) {
    n = size;
    const int w = n + 1;
    s.assign(static_cast<std::size_t>(w) * w, 0.0);
    s2.assign(s.size(), 0.0);
    for (int y = 0; y < n; ++y) {
      double row = 0, row2 = 0;
      for (int x = 0; x < n; ++x) {
        const double v = img[y * n + x];
        row += v;
        row2 += v * v;
        s[(y + 1) * w + x + 1] = s[y * w + x + 1] + row;
        s2[(y + 1) * w + x + 1] = s2[y * w + x + 1] + row2;
      }
    }
  }
  // Sums over [x0, x1) x [y0, y1).
  void rect(int x0, int x1, int y0, int y1, double& sum, double& sum2) const {
    const int w = n + 1;
    sum = s[y1 * w + x1] - s[y0 * w + x1] - s[y1 * w + x0] + s[y0 * w + x0];
    sum2 = s2[y1 * w + x1] - s2[y0 * w + x1] - s2[y1 * w + x0] + s2[y0 * w + x0];
  }
};

// Pearson correlation of A(x + dx, y + dy) with B(x, y) over B's rows [y0, y1) where both are
// defined (n x n images); 0 when the overlap has (almost) no variance.
double overlapNcc(const float* a, const float* b, int n, int dx, int dy, int y0, int y1) {
  const int x0 = std::max(0, -dx), x1 = std::min(n, n - dx);
  y0 = std::max(y0, -dy);
  y1 = std::min(y1, n - dy);
  if (x1 <= x0 || y1 <= y0) return 0;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = y0; y < y1; ++y) {
    const float* ra = a + static_cast<std::size_t>(y + dy) * n;
    const float* rb = b + static_cast<std::size_t>(y) * n;
    for (int x = x0; x < x1; ++x) {
      const double va = ra[x + dx], vb = rb[x];
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
  }
  const double count = static_cast<double>(x1 - x0) * (y1 - y0);
  const double den = (count * saa - sa * sa) * (count * sbb - sb * sb);
  if (den < 0.01) return 0;
  return (count * sab - sa * sb) / std::sqrt(den);
}

// The vertex of the quadratic through a 3 x 3 neighbourhood f[dy + 1][dx + 1]: offsets from the
// centre in pixels and the curvature across columns (negative at a maximum). False when the
// surface is not a clear maximum there.
struct Vertex {
  double x = 0, y = 0, curvatureX = 0;
};
bool quadraticVertex(const double f[3][3], Vertex& out) {
  const double gx = 0.5 * (f[1][2] - f[1][0]), gy = 0.5 * (f[2][1] - f[0][1]);
  const double hxx = f[1][2] - 2 * f[1][1] + f[1][0];
  const double hyy = f[2][1] - 2 * f[1][1] + f[0][1];
  const double hxy = 0.25 * (f[2][2] - f[2][0] - f[0][2] + f[0][0]);
  const double det = hxx * hyy - hxy * hxy;
  if (hxx >= 0 || hyy >= 0 || det <= 0) return false;
  out.x = -(hyy * gx - hxy * gy) / det;
  out.y = -(hxx * gy - hxy * gx) / det;
  out.curvatureX = hxx;
  return std::fabs(out.x) <= 1 && std::fabs(out.y) <= 1;
}

// The NCC of rows [y0, y1) of B on a 5 x 5 grid of shifts around (x, y); the best shift refined
// by quadraticVertex. False when the best shift lies on the grid's edge or is no clear maximum.
struct BandPeak {
  double dx = 0, dy = 0, value = 0, curvatureX = 0;
};
bool bandPeak(const float* a, const float* b, int n, int x, int y, int y0, int y1, BandPeak& out) {
  double grid[5][5];
  int bi = 2, bj = 2;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) {
      grid[j][i] = overlapNcc(a, b, n, x + i - 2, y + j - 2, y0, y1);
      if (grid[j][i] > grid[bj][bi]) bi = i, bj = j;
    }
  if (bi == 0 || bi == 4 || bj == 0 || bj == 4) return false;
  double f[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) f[j][i] = grid[bj + j - 1][bi + i - 1];
  Vertex v;
  if (!quadraticVertex(f, v)) return false;
  out.dx = x + bi - 2 + v.x;
  out.dy = y + bj - 2 + v.y;
  out.value = grid[bj][bi];
  out.curvatureX = v.curvatureX;
  return true;
}

// Row of B (fractional) where the horizontal detail of rows [y0, y1) is centred: rows weighted
// by their squared horizontal differences, over B's columns that overlap A at shift dx.
double detailCentre(const float* b, int n, int dx, int y0, int y1) {
  const int x0 = std::max(1, -dx), x1 = std::min(n - 1, n - dx);
  double sum = 0, weighted = 0;
  for (int y = y0; y < y1; ++y) {
    const float* r = b + static_cast<std::size_t>(y) * n;
    double row = 0;
    for (int x = x0; x < x1; ++x) {
      const double g = r[x + 1] - r[x - 1];
      row += g * g;
    }
    sum += row;
    weighted += row * y;
  }
  return sum > 0 ? weighted / sum : 0.5 * (y0 + y1 - 1);
}

}  // namespace

struct Correlator::Fft {
  int m;
  float* realA;
  float* realB;
  fftwf_complex* specA;
  fftwf_complex* specB;
  fftwf_plan forward;
  fftwf_plan inverse;
  Sat satA, satB;
  std::vector<float> a, b;  // mean-free copies of the inputs

  explicit Fft(int size) : m(size) {
    const std::size_t real = static_cast<std::size_t>(m) * m;
    const std::size_t cplx = static_cast<std::size_t>(m) * (m / 2 + 1);
    realA = fftwf_alloc_real(real);
    realB = fftwf_alloc_real(real);
    specA = fftwf_alloc_complex(cplx);
    specB = fftwf_alloc_complex(cplx);
    std::lock_guard<std::mutex> lock(planMutex());
    forward = fftwf_plan_dft_r2c_2d(m, m, realA, specA, FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_c2r_2d(m, m, specA, realA, FFTW_ESTIMATE);
  }
  ~Fft() {
    {
      std::lock_guard<std::mutex> lock(planMutex());
      fftwf_destroy_plan(forward);
      fftwf_destroy_plan(inverse);
    }
    fftwf_free(realA);
    fftwf_free(realB);
    fftwf_free(specA);
    fftwf_free(specB);
  }
};

Correlator::Correlator(int n)
    : n_(n), m_(2 * n), fft_(std::make_unique<Fft>(2 * n)),
      ncc_(new float[static_cast<std::size_t>(2 * n) * 2 * n]) {}

Correlator::~Correlator() = default;

void Correlator::correlate(const float* a, const float* b, const Window* only) {
  const int n = n_, m = m_;
  Fft& f = *fft_;
  // NCC does not change when a constant is added to either image; taking the means out first
  // keeps the single-precision products small, so the normalisation does not cancel badly.
  auto meanFree = [n](const float* src, std::vector<float>& dst) {
    double sum = 0;
    for (int i = 0; i < n * n; ++i) sum += src[i];
    const float mean = static_cast<float>(sum / (n * n));
    dst.resize(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n * n; ++i) dst[i] = src[i] - mean;
  };
  meanFree(a, f.a);
  meanFree(b, f.b);

  std::fill(f.realA, f.realA + m * m, 0.0f);
  std::fill(f.realB, f.realB + m * m, 0.0f);
  for (int y = 0; y < n; ++y) {
    std::copy(f.a.data() + y * n, f.a.data() + (y + 1) * n, f.realA + y * m);
    std::copy(f.b.data() + y * n, f.b.data() + (y + 1) * n, f.realB + y * m);
  }
  fftwf_execute_dft_r2c(f.forward, f.realA, f.specA);
  fftwf_execute_dft_r2c(f.forward, f.realB, f.specB);
  // A's spectrum times the conjugate of B's: the inverse is sum A(x + d) B(x).
  const int cplx = m * (m / 2 + 1);
  for (int i = 0; i < cplx; ++i) {
    const float ar = f.specA[i][0], ai = f.specA[i][1];
    const float br = f.specB[i][0], bi = -f.specB[i][1];
    f.specA[i][0] = ar * br - ai * bi;
    f.specA[i][1] = ar * bi + ai * br;
  }
  fftwf_execute_dft_c2r(f.inverse, f.specA, f.realA);
  const float scale = 1.0f / (static_cast<float>(m) * m);

  f.satA.build(f.a.data(), n);
  f.satB.build(f.b.data(), n);
  float* out = ncc_.get();
  const Window all{0, m, 0, m};
  const Window w = only ? *only : all;
  if (only) std::fill(out, out + static_cast<std::size_t>(m) * m, 0.0f);
  for (int Y = std::max(0, w.y0); Y < std::min(m, w.y1); ++Y) {
    const int dy = Y - (n - 1);
    const int ay0 = std::max(dy, 0), ay1 = std::min(n, n + dy);
    const int by0 = std::max(0, -dy), by1 = std::min(n, n - dy);
    const int srcRow = ((dy % m) + m) % m;
    for (int X = std::max(0, w.x0); X < std::min(m, w.x1); ++X) {
      const int dx = X - (n - 1);
      const int ax0 = std::max(dx, 0), ax1 = std::min(n, n + dx);
      const int bx0 = std::max(0, -dx), bx1 = std::min(n, n - dx);
      float value = 0;
      if (ax1 > ax0 && ay1 > ay0) {
        const double count = static_cast<double>(ax1 - ax0) * (ay1 - ay0);
        double sa, sa2, sb, sb2;
        f.satA.rect(ax0, ax1, ay0, ay1, sa, sa2);
        f.satB.rect(bx0, bx1, by0, by1, sb, sb2);
        const double sab = f.realA[srcRow * m + ((dx % m) + m) % m] * scale;
        const double den = (count * sa2 - sa * sa) * (count * sb2 - sb * sb);
        if (den >= 0.01) {
          value = static_cast<float>(std::min(1.0, (count * sab - sa * sb) / std::sqrt(den)));
        }
      }
      out[Y * m + X] = value;
    }
  }
}

Correlator::Window searchWindow(int n, float lo, float hi) {
  if (lo > hi) return {0, 0, 0, 0};
  const int m = 2 * n;
  const int first = std::clamp(static_cast<int>(std::floor(lo * n)) + n - 1, 0, m - 1);
  const int last = std::clamp(static_cast<int>(std::floor(hi * n)) + n - 1, 0, m - 1);
  const int r = static_cast<int>(std::floor(0.3 * n));
  const int q = ((2 * n) >> 6) + 1;  // (at least 1: the parabola's rows are inside)
  return {std::max(0, first - 1), std::min(m, last + 2), std::max(0, n - 1 - r - q),
          std::min(m, n + r + q)};
}

Peak searchPeak(const float* ncc, int n, float lo, float hi, bool subpixel, lmaxarray* candidates) {
  Peak peak;
  if (candidates) candidates->count = 0;
  if (lo > hi) return peak;  // shift 0.75, vertical 0
  const int m = 2 * n;
  const int first = std::clamp(static_cast<int>(std::floor(lo * n)) + n - 1, 0, m - 1);
  const int last = std::clamp(static_cast<int>(std::floor(hi * n)) + n - 1, 0, m - 1);
  const int r = static_cast<int>(std::floor(0.3 * n));
  const int q = ((2 * n) >> 6) + 1;
  lmaxarray maxima;
  int bestX = -1, bestY = -1;
  for (int y = n - 1 - r; y <= n - 1 + r; ++y) {
    for (int x = first; x <= last; ++x) {
      const float v = ncc[y * m + x];
      if (v <= 0.4f) continue;
      bool isMax = true;
      for (int yy = std::max(0, y - q); yy <= std::min(m - 1, y + q) && isMax; ++yy) {
        for (int xx = std::max(first, x - q); xx <= std::min(x + q, last); ++xx) {
          if (ncc[yy * m + xx] > v) {
            isMax = false;
            break;
          }
        }
      }
      if (!isMax) continue;
      const float before = maxima.count ? maxima.items[0].value : -2.0f;
      maxima.insert({static_cast<float>(x - (n - 1)) / n, static_cast<float>(y - (n - 1)) / n, v});
      if (v >= before) {
        bestX = x;
        bestY = y;
      }
    }
  }
  if (candidates) *candidates = maxima;
  if (maxima.count == 0) {
    peak.shift = (lo + hi) / 2;
    peak.vertical = 0;
    return peak;
  }
  peak.found = true;
  peak.shift = maxima.items[0].x;
  peak.vertical = maxima.items[0].y;
  peak.value = maxima.items[0].value;
  if (subpixel && bestX > 0 && bestX < m - 1 && bestY > 0 && bestY < m - 1) {
    // A parabola through the peak and its two neighbours in each direction.
    auto refine = [](float l, float c, float r) {
      const float den = l - 2 * c + r;
      if (den >= 0) return 0.0f;
      return std::clamp(0.5f * (l - r) / den, -0.5f, 0.5f);
    };
    const float c = ncc[bestY * m + bestX];
    peak.shift += refine(ncc[bestY * m + bestX - 1], c, ncc[bestY * m + bestX + 1]) / n;
    peak.vertical += refine(ncc[(bestY - 1) * m + bestX], c, ncc[(bestY + 1) * m + bestX]) / n;
  }
  return peak;
}

Peak refinePeak(const float* a, const float* b, int n, const Peak& coarse,
                const CorrelationGeometry& geometry) {
  if (!coarse.found) return coarse;
  const int x = static_cast<int>(std::lround(coarse.shift * n));
  const int y = static_cast<int>(std::lround(coarse.vertical * n));
  // The whole overlap: the estimate to fall back on, and the vertical offset.
  double whole[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) whole[j][i] = overlapNcc(a, b, n, x + i - 1, y + j - 1, 0, n);
  Vertex centre;
  if (!quadraticVertex(whole, centre)) return coarse;
  Peak out = coarse;
  const double dx0 = x + centre.x, dy0 = y + centre.y;
  out.shift = static_cast<float>(dx0 / n);
  out.vertical = static_cast<float>(dy0 / n);

  // Per band of B's rows: the offset and where (tangent of the elevation) the band's detail is.
  constexpr int kBands = 6;
  const int rows0 = std::max(0, -y), rows1 = std::min(n, n - y);
  const double rowTan = 2.0 * geometry.halfHeightTan / n;
  auto rowToTan = [&](double row) { return (row + 0.5) * rowTan - geometry.halfHeightTan; };
  double sw = 0, swt = 0, swx = 0, swtt = 0, swtx = 0;
  int used = 0;
  for (int k = 0; k < kBands; ++k) {
    const int y0 = rows0 + (rows1 - rows0) * k / kBands;
    const int y1 = rows0 + (rows1 - rows0) * (k + 1) / kBands;
    BandPeak p;
    if (y1 - y0 < 4 || !bandPeak(a, b, n, x, y, y0, y1, p) || p.value < 0.5) continue;
    const double weight = -p.curvatureX;
    const double t = rowToTan(detailCentre(b, n, static_cast<int>(std::lround(p.dx)), y0, y1));
    sw += weight;
    swt += weight * t;
    swx += weight * p.dx;
    swtt += weight * t * t;
    swtx += weight * t * p.dx;
    ++used;
  }
  const double spread = sw * swtt - swt * swt;
  if (used < 2 || spread <= 1e-12 * sw * sw) return out;
  // The bands' line: offset(t) = intercept + slope t, in pixels, over B's row tangent t.
  const double slopePx = (sw * swtx - swt * swx) / spread;
  const double interceptPx = (swx - slopePx * swt) / sw;

  const double shiftPx = yawOffsetPx(interceptPx, slopePx, dx0, dy0, n, geometry);
  // A correction beyond a pixel and a half is no lean of a few degrees' pitch; keep the whole.
  if (std::fabs(shiftPx - dx0) > 1.5) return out;
  out.shift = static_cast<float>(shiftPx / n);
  return out;
}

}  // namespace kv::capture
