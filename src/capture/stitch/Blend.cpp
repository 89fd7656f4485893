#include "capture/stitch/Blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/stitch/Parallel.h"
#include "capture/stitch/Simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv::capture {
namespace {

constexpr float kMinGain = 2.0f / 3.0f;
constexpr float kMaxGain = 2.0f;
constexpr std::array<float, kBlendLevels> kSteepness = {1, 1, 2, 5, 8};

float columnSum(const std::uint8_t* thumb, int side, int column) {
  float sum = 0;
  for (int y = 0; y < side; ++y) sum += thumb[y * side + column];
  return sum;
}

// The blended image's row loops, also built for AVX2 (Simd.h).
// a = base * coefficient.
KV_INLINE_BODY void weightRowBody(const std::uint8_t* base, const float* coef, float* a, int n) {
  for (int i = 0; i < n; ++i) a[i] = static_cast<float>(base[i]) * coef[i];
}
KV_TARGET_AVX2 void weightRowAvx2(const std::uint8_t* base, const float* coef, float* a, int n) {
  weightRowBody(base, coef, a, n);
}
void weightRowPlain(const std::uint8_t* base, const float* coef, float* a, int n) {
  weightRowBody(base, coef, a, n);
}
void weightRow(const std::uint8_t* base, const float* coef, float* a, int n) {
  cpuHasAvx2() ? weightRowAvx2(base, coef, a, n) : weightRowPlain(base, coef, a, n);
}

// a += a coarse level's widened rows r0 and r1, fy of the way to r1, over [begin, end).
KV_INLINE_BODY void addLevelRowBody(float* __restrict a, const float* r0, const float* r1, float fy,
                                    int begin, int end) {
  for (int i = begin; i < end; ++i) a[i] += r0[i] + (r1[i] - r0[i]) * fy;
}
KV_TARGET_AVX2 void addLevelRowAvx2(float* a, const float* r0, const float* r1, float fy, int begin,
                                    int end) {
  addLevelRowBody(a, r0, r1, fy, begin, end);
}
void addLevelRowPlain(float* a, const float* r0, const float* r1, float fy, int begin, int end) {
  addLevelRowBody(a, r0, r1, fy, begin, end);
}
void addLevelRow(float* a, const float* r0, const float* r1, float fy, int begin, int end) {
  cpuHasAvx2() ? addLevelRowAvx2(a, r0, r1, fy, begin, end)
               : addLevelRowPlain(a, r0, r1, fy, begin, end);
}

// JFIF's RGB to YCbCr (without the chroma's offset of 128).
constexpr float kYr = 0.299f, kYg = 0.587f, kYb = 0.114f;
constexpr float kCbR = -0.168736f, kCbG = -0.331264f, kCbB = 0.5f;
constexpr float kCrR = 0.5f, kCrG = -0.418688f, kCrB = -0.081312f;

// Two blended rows (RGB, `half` pairs of pixels each) to their luma rows and the chroma row of
// their 2 x 2 blocks (the blocks' mean).
KV_INLINE_BODY void toYCbCrBody(const float* __restrict a0, const float* __restrict a1, int half,
                                float* __restrict y0, float* __restrict y1, float* __restrict cb,
                                float* __restrict cr) {
  for (int i = 0; i < half; ++i) {
    const float* p = a0 + 6 * i;
    const float* q = a1 + 6 * i;
    y0[2 * i] = kYr * p[0] + kYg * p[1] + kYb * p[2];
    y0[2 * i + 1] = kYr * p[3] + kYg * p[4] + kYb * p[5];
    y1[2 * i] = kYr * q[0] + kYg * q[1] + kYb * q[2];
    y1[2 * i + 1] = kYr * q[3] + kYg * q[4] + kYb * q[5];
    const float r = 0.25f * (p[0] + p[3] + q[0] + q[3]);
    const float g = 0.25f * (p[1] + p[4] + q[1] + q[4]);
    const float b = 0.25f * (p[2] + p[5] + q[2] + q[5]);
    cb[i] = kCbR * r + kCbG * g + kCbB * b;
    cr[i] = kCrR * r + kCrG * g + kCrB * b;
  }
}
#if defined(__x86_64__)
// Eight RGB pixels (24 values from p) as their R, G and B: each vector blended from the three
// loads (the lanes that hold its channel), then put in pixel order.
KV_TARGET_AVX2 [[gnu::always_inline]] inline void channels8(const float* p, __m256& r, __m256& g,
                                                            __m256& b) {
  const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
  r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24),
                               _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49),
                               _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
  b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92),
                               _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// R, G and B to a luma or colour difference with the coefficients k (in this order).
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256 combine(float kr, float kg, float kb, __m256 r,
                                                            __m256 g, __m256 b) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kr), r), _mm256_mul_ps(_mm256_set1_ps(kg), g)),
      _mm256_mul_ps(_mm256_set1_ps(kb), b));
}

// The 2 x 2 blocks' means of a channel from its two rows' sixteen pixels (a and b, eight each).
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256 blockMeans(const __m256* a, const __m256* b) {
  const __m256 ae = _mm256_shuffle_ps(a[0], a[1], 0x88), ao = _mm256_shuffle_ps(a[0], a[1], 0xDD);
  const __m256 be = _mm256_shuffle_ps(b[0], b[1], 0x88), bo = _mm256_shuffle_ps(b[0], b[1], 0xDD);
  const __m256 sum = _mm256_mul_ps(_mm256_set1_ps(0.25f),
                                   _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ae, ao), be), bo));
  // The shuffles left the blocks as 0 1 4 5 | 2 3 6 7.
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sum), 0xD8));
}

// The same sixteen pixels (eight blocks) at a time, each value's steps those of the body, in its
// order.
KV_TARGET_AVX2 void toYCbCrAvx2(const float* a0, const float* a1, int half, float* y0, float* y1,
                                float* cb, float* cr) {
  int i = 0;
  for (; i + 8 <= half; i += 8) {
    __m256 ra[2], ga[2], ba[2], rb[2], gb[2], bb[2];
    for (int h = 0; h < 2; ++h) {
      channels8(a0 + 6 * i + 24 * h, ra[h], ga[h], ba[h]);
      channels8(a1 + 6 * i + 24 * h, rb[h], gb[h], bb[h]);
      _mm256_storeu_ps(y0 + 2 * i + 8 * h, combine(kYr, kYg, kYb, ra[h], ga[h], ba[h]));
      _mm256_storeu_ps(y1 + 2 * i + 8 * h, combine(kYr, kYg, kYb, rb[h], gb[h], bb[h]));
    }
    const __m256 r = blockMeans(ra, rb), g = blockMeans(ga, gb), b = blockMeans(ba, bb);
    _mm256_storeu_ps(cb + i, combine(kCbR, kCbG, kCbB, r, g, b));
    _mm256_storeu_ps(cr + i, combine(kCrR, kCrG, kCrB, r, g, b));
  }
  toYCbCrBody(a0 + 6 * i, a1 + 6 * i, half - i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i);
}
#endif
void toYCbCrPlain(const float* a0, const float* a1, int half, float* y0, float* y1, float* cb,
                  float* cr) {
  toYCbCrBody(a0, a1, half, y0, y1, cb, cr);
}
void toYCbCr(const float* a0, const float* a1, int half, float* y0, float* y1, float* cb,
             float* cr) {
#if defined(__x86_64__)
  if (cpuHasAvx2()) return toYCbCrAvx2(a0, a1, half, y0, y1, cb, cr);
#endif
  toYCbCrPlain(a0, a1, half, y0, y1, cb, cr);
}

}  // namespace

#if defined(__x86_64__)
namespace {
// toSixteenths sixteen at a time, the same steps lane by lane; returns where it stopped.
KV_TARGET_AVX2 int toSixteenthsAvx2(const float* a, std::int16_t* dst, int n) {
  const __m256 scale = _mm256_set1_ps(16.0f), lo = _mm256_set1_ps(-32768.0f);
  const __m256 hi = _mm256_set1_ps(32767.0f), offset = _mm256_set1_ps(32768.5f);
  const __m256i offsetInt = _mm256_set1_epi32(32768);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256 v = _mm256_min_ps(
          _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(a + i + 8 * h), scale), lo), hi);
      half[h] = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(v, offset)), offsetInt);
    }
    // packs works within each 128-bit half: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(half[0], half[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
  }
  return i;
}
}  // namespace
#endif

void toSixteenths(const float* a, std::int16_t* dst, int n) {
  int i = 0;
#if defined(__x86_64__)
  if (cpuHasAvx2()) i = toSixteenthsAvx2(a, dst, n);
#endif
#if defined(__SSE2__)
  // Eight at a time (the compiler leaves the clamp's selects as branches).
  const __m128 scale = _mm_set1_ps(16.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const __m128 offset = _mm_set1_ps(32768.5f);
  const __m128i offsetInt = _mm_set1_epi32(32768);
  auto four = [&](const float* p) {
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), lo), hi);
    return _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(v, offset)), offsetInt);
  };
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packs_epi32(four(a + i), four(a + i + 4)));
  }
#endif
  for (; i < n; ++i) {
    const float v = std::clamp(a[i] * 16.0f, -32768.0f, 32767.0f);
    dst[i] = static_cast<std::int16_t>(static_cast<int>(v + 32768.5f) - 32768);
  }
}

float levelSteepness(int level, int frameSize) {
  if (level == kBlendLevels - 1 && frameSize == 512) return 7;
  return kSteepness[level];
}

void computeOverlapParameters(fram& f, float h) {
  const fram* left = f.left;
  const float d = left ? 2 * h * f.shift : 2 * h;
  f.overlapRatio = std::cos(h) / std::cos(d - h);
  f.overlapEdge = 0.5f - 0.5f * std::tan(d - h) / std::tan(h);
  f.gain = 1;
  const float o = f.overlapEdge;
  if (left && o <= 0.5f && f.hasThumbs && left->hasThumbs) {
    float s = 0, t = 0;
    if (o <= 0.125f) {
      const int cols = o <= 0.0625f ? 1 : 2;
      for (int c = 0; c < cols; ++c) {
        s += columnSum(f.thumb16.data(), 16, c);
        t += columnSum(left->thumb16.data(), 16, 15 - c);
      }
    } else {
      const int cols = o <= 0.25f ? 1 : 2;
      for (int c = 0; c < cols; ++c) {
        s += columnSum(f.thumb4.data(), 4, c);
        t += columnSum(left->thumb4.data(), 4, 3 - c);
      }
    }
    f.gain = s == 0 ? 1.0f : (s + t) * 0.5f / s;
    // The left neighbour's side is scaled by G / (2G - 1), which is infinite when its edge is
    // black (G = 0.5); keep both factors within 2/3 .. 2.
    f.gain = std::clamp(f.gain, kMinGain, kMaxGain);
  }
  f.rampStretch = 1;
  f.blendZone = o;
  if (o > 0.5f) {
    const float r = f.overlapRatio;
    f.blendZone = 0.5f;
    f.rampStretch = 0.5f / (r * 0.5f / (o + (r - 1) * 0.5f) - 0.5f);
  }
}

float rampWeight(float m, float e) {
  if (m < (1 - 1 / e) * 0.5f) return 0;
  if (m > (1 + 1 / e) * 0.5f) return 1;
  return (m - 0.5f) * e + 0.5f;
}

void computeColumnWeights(const fram& f, int size, std::vector<float>& weights,
                          std::vector<float>* coverage) {
  const fram* right = f.right;
  float b = 1, c = 0, e = 0, rr = 1, lr = 1;
  if (right) {
    const float g = right->gain;
    b = g / (2 * g - 1);
    c = right->blendZone;
    e = right->overlapEdge;
    rr = right->overlapRatio;
    lr = right->rampStretch;
  }
  weights.assign(static_cast<std::size_t>(kBlendLevels) * size, 0.0f);
  if (coverage) coverage->assign(size, 1.0f);
  for (int i = 0; i < size; ++i) {
    const float g = (i + 0.5f) / size;
    float ramp = 1;
    if (g <= 0.5f) ramp = f.gain + g * (1 - f.gain) * 2;
    if (g >= 0.5f) ramp = b + (1 - b) * (1 - g) * 2;
    float m = 1, l = 1;
    if (g <= f.blendZone) {
      const float r = f.overlapRatio;
      l = f.rampStretch;
      m = g * r / (f.overlapEdge + g * (r - 1));
    }
    if (g >= 1 - c) {
      l = lr;
      m = rr * (1 - g) / (e + (rr - 1) * (1 - g));
    }
    for (int j = 0; j < kBlendLevels; ++j) {
      const float w = rampWeight(m, l * levelSteepness(j, size));
      weights[static_cast<std::size_t>(j) * size + i] = ramp * w;
      if (j == 0 && coverage) (*coverage)[i] = w;
    }
  }
}

void blendFrameImage(const MipRgb& image, const std::vector<float>& weights, BlendedImage& out,
                     int rowBegin, int rowEnd) {
  const int size = image.size;
  // The coarse levels keep their angular scale at every frame size: one mip level per doubling.
  // (The finest level is always the frame's own pixels.)
  int levelShift = 0;
  for (int s = 1024; s < size; s <<= 1) ++levelShift;
  for (int s = 1024; s > size && s > 1; s >>= 1) --levelShift;
  const int n3 = size * 3;
  // Whole pairs of rows: each pair gives a row of the chroma planes.
  rowBegin = std::clamp(rowBegin, 0, size) & ~1;
  rowEnd = rowEnd < 0 ? size : std::clamp((rowEnd + 1) & ~1, rowBegin, size);
  out.size = size;
  out.firstRow = rowBegin;
  out.rows = rowEnd - rowBegin;
  out.planes.resize(out.planeValues());  // every value is written below
  // Per column, blended = sum_j U_j (W_j - W_{j+1}) with U_j level j's image brought to full size
  // and W_5 = 0: the telescoped form of sum_j W_j (U_j - U_{j-1}). The coefficients are spread
  // to one per channel so that the row loops below run over contiguous arrays.
  std::array<std::vector<float>, kBlendLevels> coef;
  // Where c_j != 0, as runs of columns [first, last) (in channel values): the coarse levels only
  // in the overlaps at both sides (in between every level has the same weight).
  struct Run {
    int begin, end;
  };
  std::array<std::vector<Run>, kBlendLevels> runs;
  for (int j = 0; j < kBlendLevels; ++j) {
    coef[j].assign(n3, 0.0f);
    for (int i = 0; i < size; ++i) {
      const float wj = weights[static_cast<std::size_t>(j) * size + i];
      const float next =
          j + 1 < kBlendLevels ? weights[static_cast<std::size_t>(j + 1) * size + i] : 0;
      const float c = wj - next;
      if (c == 0) continue;
      coef[j][3 * i] = coef[j][3 * i + 1] = coef[j][3 * i + 2] = c;
      if (!runs[j].empty() && runs[j].back().end == 3 * i)
        runs[j].back().end = 3 * i + 3;
      else
        runs[j].push_back({3 * i, 3 * i + 3});
    }
  }
  // Bilinear magnification is separable: each coarse level's rows are first widened to full
  // width (and multiplied by their coefficients) once, so that an output row only needs a
  // vertical interpolation between two such rows per level.
  struct Widened {
    int lod = 0, rows = 0;
    PixelVector<float> data;  // rows x n3, written (and read) only within the level's runs
  };
  std::array<Widened, kBlendLevels - 1> widened;
  for (int j = 0; j < kBlendLevels - 1; ++j) {
    if (runs[j].empty()) continue;
    Widened& wd = widened[j];
    wd.lod = std::max(0, kBlendLod[j] + levelShift);
    const int s = size >> wd.lod;
    wd.rows = s;
    wd.data.resize(static_cast<std::size_t>(s) * n3);
    const std::uint8_t* lev = image.level(wd.lod);
    const float step = 1.0f / static_cast<float>(1 << wd.lod);
    // Per column of the runs: the level's two texels and the weight of the second.
    std::vector<int> cols, x0s, x1s;
    std::vector<float> fxs;
    for (const Run& run : runs[j]) {
      for (int i = run.begin / 3; i < run.end / 3; ++i) {
        const float tx = std::clamp((i + 0.5f) * step - 0.5f, 0.0f, static_cast<float>(s - 1));
        const int x0 = static_cast<int>(tx);
        cols.push_back(i);
        x0s.push_back(3 * x0);
        x1s.push_back(3 * std::min(x0 + 1, s - 1));
        fxs.push_back(tx - static_cast<float>(x0));
      }
    }
    parallelRows(s, [&](int yBegin, int yEnd) {
      for (int y = yBegin; y < yEnd; ++y) {
        const std::uint8_t* row = lev + static_cast<std::size_t>(y) * s * 3;
        float* d = wd.data.data() + static_cast<std::size_t>(y) * n3;
        for (std::size_t k = 0; k < cols.size(); ++k) {
          const int i = cols[k], x0 = x0s[k], x1 = x1s[k];
          const float fx = fxs[k], c = coef[j][3 * i];
          for (int ch = 0; ch < 3; ++ch) {
            const float a = row[x0 + ch], b = row[x1 + ch];
            d[3 * i + ch] = c * (a + (b - a) * fx);
          }
        }
      }
    });
  }
  const std::vector<float>& c4 = coef[kBlendLevels - 1];
  // Row y of the blend, RGB, into a.
  auto blendRow = [&](int y, float* a) {
    weightRow(image.level(0) + static_cast<std::size_t>(y) * n3, c4.data(), a, n3);
    for (int j = 0; j < kBlendLevels - 1; ++j) {
      const Widened& wd = widened[j];
      if (wd.rows == 0) continue;
      // The level's rows around this row's centre.
      const float ty = std::clamp((y + 0.5f) / static_cast<float>(1 << wd.lod) - 0.5f, 0.0f,
                                  static_cast<float>(wd.rows - 1));
      const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, wd.rows - 1);
      const float fy = ty - y0;
      const float* r0 = wd.data.data() + static_cast<std::size_t>(y0) * n3;
      const float* r1 = wd.data.data() + static_cast<std::size_t>(y1) * n3;
      for (const Run& run : runs[j]) addLevelRow(a, r0, r1, fy, run.begin, run.end);
    }
  };
  const int half = size / 2;
  std::int16_t* lumaPlane = out.plane(0);
  std::int16_t* cbPlane = out.plane(1);
  std::int16_t* crPlane = out.plane(2);
  parallelRows(out.rows / 2, [&](int pairBegin, int pairEnd) {
    std::vector<float> acc(static_cast<std::size_t>(2) * n3);
    std::vector<float> ycc(static_cast<std::size_t>(3) * size);  // two luma rows, Cb and Cr
    float* luma = ycc.data();
    float* cb = luma + 2 * size;
    float* cr = cb + half;
    for (int pair = pairBegin; pair < pairEnd; ++pair) {
      const int top = rowBegin + 2 * pair;
      blendRow(top, acc.data());
      blendRow(top + 1, acc.data() + n3);
      toYCbCr(acc.data(), acc.data() + n3, half, luma, luma + size, cb, cr);
      const std::size_t row = static_cast<std::size_t>(2 * pair);
      toSixteenths(luma, lumaPlane + row * size, 2 * size);
      toSixteenths(cb, cbPlane + row / 2 * half, half);
      toSixteenths(cr, crPlane + row / 2 * half, half);
    }
  });
}

void computeWarp(fram& f) {
  const fram* right = f.right;
  const float sl = f.left ? f.verticalShift : 0.0f;
  const float sr = right ? right->verticalShift : 0.0f;
  const float a0 = -std::max(sl, 0.0f), b0 = std::max(-sl, 0.0f);
  const float x0 = f.overlapEdge / (f.overlapRatio + 1);
  const float x1 = right ? right->overlapEdge / (right->overlapRatio + 1) : 0.0f;
  const float z = 1 - x0 - x1;
  const float topSlope = (std::min(sr, 0.0f) - a0) / z;
  const float bottomSlope = (std::max(sr, 0.0f) - b0) / z;
  f.vTopSlope = topSlope;
  f.vTop0 = 1 + a0 - topSlope * x0;
  f.vBottomSlope = bottomSlope;
  f.vBottom0 = b0 - bottomSlope * x0;
}

}  // namespace kv::capture
