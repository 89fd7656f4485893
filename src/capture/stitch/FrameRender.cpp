#include "capture/stitch/FrameRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "capture/stitch/Parallel.h"
#include "capture/stitch/Simd.h"

namespace kv::capture {
namespace {

inline std::uint8_t clampByte(float v) {
  return static_cast<std::uint8_t>(v <= 0.f ? 0.f : (v >= 255.f ? 255.f : v + 0.5f));
}

// Bilinear sample of an 8-bit plane at continuous pixel coordinates (pixel i's centre at i),
// edges replicated.
inline float sample(const std::uint8_t* plane, int w, int h, float x, float y) {
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float fx = x - x0, fy = y - y0;
  const std::uint8_t* r0 = plane + static_cast<std::size_t>(y0) * w;
  const std::uint8_t* r1 = plane + static_cast<std::size_t>(y1) * w;
  const float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
  const float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
  return top + (bottom - top) * fy;
}

// The same bilinear sample in fixed point, for coordinates known to lie inside the plane with
// a neighbour to the right and below: coordinates in 16.16, result in 8.16.
inline int sampleFixed(const std::uint8_t* plane, int stride, int x16, int y16) {
  const int ax = (x16 >> 8) & 255, ay = (y16 >> 8) & 255;
  const std::uint8_t* r0 = plane + static_cast<std::size_t>(y16 >> 16) * stride + (x16 >> 16);
  const std::uint8_t* r1 = r0 + stride;
  const int top = (r0[0] << 8) + (r0[1] - r0[0]) * ax;
  const int bottom = (r1[0] << 8) + (r1[1] - r1[0]) * ax;
  return (top << 8) + (bottom - top) * ay;
}

inline std::uint8_t clampFixed(int v88) {
  const int v = (v88 + 128) >> 8;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int toFixed(float v) { return static_cast<int>(std::lround(v * 65536.0f)); }

// The four luma samples of a 2 x 2 block of the fast path (pixels (X, Y), (X + 1, Y), (X, Y + 1),
// (X + 1, Y + 1) at 16.16 coordinates x16[k], y16[k]) with the block's colour offsets dr, dg, db
// (8.8) added, written as RGB to row0 and row1 at pixel X. The same integers as sampleFixed and
// clampFixed: the bilinear sum is formed exactly (every product and partial sum is below 2^24,
// so single precision holds it without rounding), four samples at a time.
#if defined(__SSE2__)
inline void putBlock(const std::uint8_t* plane, int stride, const int* x16, const int* y16, int dr,
                     int dg, int db, std::uint8_t* row0, std::uint8_t* row1) {
  // Each texel pair (left, right) as one 16-bit load: the left texel in the low byte.
  alignas(16) std::int32_t upper[4], lower[4];
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* r0 =
        plane + static_cast<std::size_t>(y16[k] >> 16) * stride + (x16[k] >> 16);
    std::uint16_t a, b;
    std::memcpy(&a, r0, 2);
    std::memcpy(&b, r0 + stride, 2);
    upper[k] = a;
    lower[k] = b;
  }
  const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x16));
  const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y16));
  const __m128i byte = _mm_set1_epi32(255);
  const __m128 ax = _mm_cvtepi32_ps(_mm_and_si128(_mm_srai_epi32(xs, 8), byte));
  const __m128 ay = _mm_cvtepi32_ps(_mm_and_si128(_mm_srai_epi32(ys, 8), byte));
  const __m128 full = _mm_set1_ps(256.0f);
  const __m128 bx = _mm_sub_ps(full, ax), by = _mm_sub_ps(full, ay);
  // (p00 (256 - ax) + p01 ax) (256 - ay) + (p10 (256 - ax) + p11 ax) ay: 8.16.
  const __m128i up = _mm_load_si128(reinterpret_cast<const __m128i*>(upper));
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(lower));
  const __m128 p00 = _mm_cvtepi32_ps(_mm_and_si128(up, byte));
  const __m128 p01 = _mm_cvtepi32_ps(_mm_srli_epi32(up, 8));
  const __m128 p10 = _mm_cvtepi32_ps(_mm_and_si128(low, byte));
  const __m128 p11 = _mm_cvtepi32_ps(_mm_srli_epi32(low, 8));
  const __m128 top = _mm_add_ps(_mm_mul_ps(p00, bx), _mm_mul_ps(p01, ax));
  const __m128 bottom = _mm_add_ps(_mm_mul_ps(p10, bx), _mm_mul_ps(p11, ax));
  const __m128 sum = _mm_add_ps(_mm_mul_ps(top, by), _mm_mul_ps(bottom, ay));
  const __m128i l = _mm_srai_epi32(_mm_cvttps_epi32(sum), 8);  // 8.8
  const __m128i half = _mm_set1_epi32(128);
  auto channel = [&](int d) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(l, _mm_set1_epi32(d)), half), 8);
  };
  // R, G and B of the four pixels as bytes (saturated: the clamp to 0..255).
  const __m128i rg = _mm_packs_epi32(channel(dr), channel(dg));
  const __m128i b0 = _mm_packs_epi32(channel(db), _mm_setzero_si128());
  alignas(16) std::uint8_t v[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(rg, b0));
  // v: R0 R1 R2 R3 G0 G1 G2 G3 B0 B1 B2 B3.
  const std::uint8_t px0[6] = {v[0], v[4], v[8], v[1], v[5], v[9]};
  const std::uint8_t px1[6] = {v[2], v[6], v[10], v[3], v[7], v[11]};
  std::memcpy(row0, px0, 6);
  std::memcpy(row1, px1, 6);
}
#endif

#if defined(__x86_64__)
// What the fast path's blocks read: the planes and the 16.16 steps from one pixel to the next
// along a row (dx16, dy16), to the row below (ndx16, ndy16) and from one block's chroma sample
// to the next (cdx16, cdy16).
struct FastPath {
  const std::uint8_t *y, *cb, *cr;
  int stride, chromaStride;
  int dx16, dy16, ndx16, ndy16, cdx16, cdy16;
};

// Eight bilinear samples, 8.8: texel pairs (left in the low byte, right in the next) of the upper
// and lower rows, weights ax and ay in 256ths. Formed exactly in single precision (every product
// and partial sum is below 2^24), so the same integers as sampleFixed >> 8.
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256i bilinear8(__m256i up, __m256i low, __m256 ax,
                                                               __m256 ay) {
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256 full = _mm256_set1_ps(256.0f);
  const __m256 bx = _mm256_sub_ps(full, ax), by = _mm256_sub_ps(full, ay);
  const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(up, byte));
  const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(up, 8), byte));
  const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(low, byte));
  const __m256 p11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(low, 8), byte));
  const __m256 top = _mm256_add_ps(_mm256_mul_ps(p00, bx), _mm256_mul_ps(p01, ax));
  const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(p10, bx), _mm256_mul_ps(p11, ax));
  const __m256 sum = _mm256_add_ps(_mm256_mul_ps(top, by), _mm256_mul_ps(bottom, ay));
  return _mm256_srai_epi32(_mm256_cvttps_epi32(sum), 8);
}

// The bilinear luma samples of eight pixels at 16.16 positions (xs, ys), 8.8: the same integers
// as sampleFixed >> 8 (formed exactly in single precision, as putBlock does). Reads four bytes
// from each texel pair's start: the planes have padding after their last row (JpegPlanes.h).
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256i lumaSamples8(const FastPath& p, __m256i xs,
                                                                  __m256i ys) {
  const __m256i byte = _mm256_set1_epi32(255);
  // Row times stride by a 16-bit multiply-add (rows and strides below 2^15, see renderFrameImage).
  const __m256i offset =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_srai_epi32(ys, 16), _mm256_set1_epi32(p.stride)),
                       _mm256_srai_epi32(xs, 16));
  const __m256i up = _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.y), offset, 1);
  const __m256i low =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.y + p.stride), offset, 1);
  const __m256 ax = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srai_epi32(xs, 8), byte));
  const __m256 ay = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srai_epi32(ys, 8), byte));
  return bilinear8(up, low, ax, ay);
}

// sampleFixed of both chroma planes at four 16.16 positions, >> 8 (Cb in the low half, Cr in the
// high): the same integers, formed exactly in single precision as lumaSamples8 does.
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256i chromaSamples8(const FastPath& p, __m128i xs,
                                                                    __m128i ys) {
  const __m128i offset =
      _mm_add_epi32(_mm_madd_epi16(_mm_srai_epi32(ys, 16), _mm_set1_epi32(p.chromaStride)),
                    _mm_srai_epi32(xs, 16));
  const __m256i up = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_i32gather_epi32(reinterpret_cast<const int*>(p.cb), offset, 1)),
      _mm_i32gather_epi32(reinterpret_cast<const int*>(p.cr), offset, 1), 1);
  const __m256i low = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_i32gather_epi32(reinterpret_cast<const int*>(p.cb + p.chromaStride), offset, 1)),
      _mm_i32gather_epi32(reinterpret_cast<const int*>(p.cr + p.chromaStride), offset, 1), 1);
  const __m256i byte = _mm256_set1_epi32(255);
  const __m128i ax4 = _mm_and_si128(_mm_srai_epi32(xs, 8), _mm256_castsi256_si128(byte));
  const __m128i ay4 = _mm_and_si128(_mm_srai_epi32(ys, 8), _mm256_castsi256_si128(byte));
  const __m256 ax = _mm256_cvtepi32_ps(_mm256_set_m128i(ax4, ax4));
  const __m256 ay = _mm256_cvtepi32_ps(_mm256_set_m128i(ay4, ay4));
  return bilinear8(up, low, ax, ay);
}

// Eight pixels' 8.8 luma plus their block's colour offset, rounded, clamped to bytes and written
// as 24 bytes of RGB.
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256i channel8(__m256i l, __m256i d) {
  const __m256i v =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(l, d), _mm256_set1_epi32(128)), 8);
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

KV_TARGET_AVX2 [[gnu::always_inline]] inline void putRgb8(__m256i l, __m256i dr, __m256i dg,
                                                          __m256i db, std::uint8_t* out) {
  const __m256i rgbx =
      _mm256_or_si256(_mm256_or_si256(channel8(l, dr), _mm256_slli_epi32(channel8(l, dg), 8)),
                      _mm256_slli_epi32(channel8(l, db), 16));
  storeRgb8(rgbx, out);
}

// `groups` runs of four 2 x 2 blocks (pixels X .. X + 7 of row0 and row1) from pixel X's luma
// position (x16, y16) and its block's chroma position (cx16, cy16): the same bytes as the blocks
// one at a time.
KV_TARGET_AVX2 void putBlocksAvx2(const FastPath& path, int x16, int y16, int cx16, int cy16,
                                  int groups, std::uint8_t* row0, std::uint8_t* row1) {
  // A local copy: the vector stores below may alias anything, so the compiler would read the
  // caller's fields again at every step.
  const FastPath p = path;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i stepX = _mm256_mullo_epi32(lane, _mm256_set1_epi32(p.dx16));
  const __m256i stepY = _mm256_mullo_epi32(lane, _mm256_set1_epi32(p.dy16));
  const __m128i block = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i cStepX = _mm_mullo_epi32(block, _mm_set1_epi32(p.cdx16));
  const __m128i cStepY = _mm_mullo_epi32(block, _mm_set1_epi32(p.cdy16));
  const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i neutral = _mm256_set1_epi32(128 << 8);
  for (int g = 0; g < groups; ++g) {
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x16), stepX);
    const __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(y16), stepY);
    const __m256i l0 = lumaSamples8(p, xs, ys);
    const __m256i l1 = lumaSamples8(p, _mm256_add_epi32(xs, _mm256_set1_epi32(p.ndx16)),
                                    _mm256_add_epi32(ys, _mm256_set1_epi32(p.ndy16)));
    const __m128i cxs = _mm_add_epi32(_mm_set1_epi32(cx16), cStepX);
    const __m128i cys = _mm_add_epi32(_mm_set1_epi32(cy16), cStepY);
    const __m256i chroma = _mm256_sub_epi32(chromaSamples8(p, cxs, cys), neutral);
    const __m128i b = _mm256_castsi256_si128(chroma), r = _mm256_extracti128_si256(chroma, 1);
    // BT.601 full range, coefficients in 2.14, as the blocks one at a time. b and r lie in
    // -32768 .. 32512, so 16-bit multiply-adds give the products exactly (the lanes' upper halves,
    // 0 or -1, meet a 0 coefficient).
    const __m128i dr = _mm_srai_epi32(_mm_madd_epi16(r, _mm_set1_epi32(22970)), 14);
    const __m128i br =
        _mm_or_si128(_mm_and_si128(b, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(r, 16));
    const __m128i dg =
        _mm_sub_epi32(_mm_setzero_si128(),
                      _mm_srai_epi32(_mm_madd_epi16(br, _mm_set1_epi32(5638 | (11700 << 16))), 14));
    const __m128i db = _mm_srai_epi32(_mm_madd_epi16(b, _mm_set1_epi32(29032)), 14);
    const __m256i pr = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(dr), spread);
    const __m256i pg = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(dg), spread);
    const __m256i pb = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(db), spread);
    putRgb8(l0, pr, pg, pb, row0);
    putRgb8(l1, pr, pg, pb, row1);
    row0 += 24;
    row1 += 24;
    x16 += 8 * p.dx16;
    y16 += 8 * p.dy16;
    cx16 += 4 * p.cdx16;
    cy16 += 4 * p.cdy16;
  }
}
#endif

int log2i(int v) {
  int k = 0;
  while ((1 << (k + 1)) <= v) ++k;
  return k;
}

}  // namespace

Crop rollSafeCrop(int width, int height, float tolerance) {
  const double s = std::sin(tolerance), c = std::cos(tolerance), k = 1 - 2 * s * s;
  if (tolerance == 0) return {1.0f / width, 1.0f / height};
  return {static_cast<float>(k / (c * width - s * height)),
          static_cast<float>(k / (c * height - s * width))};
}

void renderFrameImage(const YCbCrPlanes& planes, Crop crop, float roll, float tolerance, int size,
                      MipRgb& out) {
  const float rho = std::clamp(roll, -tolerance, tolerance);
  const float cropW = 1.0f / crop.invWidth;   // along the sensor's width (the frame's height)
  const float cropH = 1.0f / crop.invHeight;  // along the sensor's height (the frame's width)
  const float cs = std::cos(rho), sn = std::sin(rho);
  // Frame pixel (X, Y), top row first, has the upright offset (fx * cropH, fy * cropW) from the
  // centre, fx to the right and fy up, each in -0.5..0.5. Turning it back by the roll gives the
  // device's own axes (dx, dy); the sensor image lies on its side, so the device's right is the
  // sensor's up and the device's up is the sensor's left: sensor (x right, y down) = (-dy, -dx).
  // All of this is affine in (X, Y).
  const float inv = 1.0f / size;
  // d(dx)/dX etc.
  const float ux = cropH * inv, vy = -cropW * inv;  // upright offset per pixel step
  const float dxdX = ux * cs, dydX = -ux * sn;
  const float dxdY = vy * sn, dydY = vy * cs;
  const float sxdX = -dydX, sydX = -dxdX;
  const float sxdY = -dydY, sydY = -dxdY;
  const float cx = planes.width * 0.5f, cy = planes.height * 0.5f;
  // Offset of pixel (0, 0)'s centre.
  const float ox0 = (0.5f * inv - 0.5f) * cropH, oy0 = (0.5f - 0.5f * inv) * cropW;
  const float dx0 = ox0 * cs + oy0 * sn, dy0 = -ox0 * sn + oy0 * cs;
  const float sx0 = cx - dy0 - 0.5f, sy0 = cy - dx0 - 0.5f;  // luma pixel coordinates

  out.size = size;
  out.levels.clear();
  out.levels.emplace_back(static_cast<std::size_t>(size) * size * 3);
  std::uint8_t* dst = out.levels[0].data();
  const int w = planes.width, h = planes.height, cw = planes.chromaWidth, ch = planes.chromaHeight;
  const std::uint8_t* py = planes.y.data();
  const std::uint8_t* pcb = planes.cb.data();
  const std::uint8_t* pcr = planes.cr.data();
  // Chroma samples sit between luma pairs: chroma coordinate = (luma + 0.5) / 2 - 0.5.
  auto chroma = [](float v) { return (v + 0.5f) * 0.5f - 0.5f; };
  // Rows go in pairs, and in the fixed-point path each 2 x 2 block of pixels shares one chroma
  // sample taken at its centre: the photo's chroma has half its luma's resolution, and the frame
  // scale is close to the photo's, so per-pixel chroma would only interpolate more finely between
  // the same samples, at twice the cost. A pair whose samples all lie inside the planes (with a
  // neighbour right and below) takes that path; the coordinates are affine along a row, so the
  // ends decide. Other pairs (a crop reaching the photo's edge) go pixel by pixel, clamped.
  auto inside = [](float x, float y, int pw, int ph) {
    return x >= 0 && y >= 0 && x < pw - 1.001f && y < ph - 1.001f;
  };
  const int dx16 = toFixed(sxdX), dy16 = toFixed(sydX);
  const int ndx16 = toFixed(sxdY), ndy16 = toFixed(sydY);  // to the next row
  const int cdx16 = toFixed(sxdX), cdy16 = toFixed(sydX);  // chroma: 2 pixels, half the scale
  auto plainRow = [&](int Y) {
    std::uint8_t* row = dst + static_cast<std::size_t>(Y) * size * 3;
    float x = sx0 + sxdY * Y, y = sy0 + sydY * Y;
    for (int X = 0; X < size; ++X, x += sxdX, y += sydX) {
      const float l = sample(py, w, h, x, y);
      const float b = sample(pcb, cw, ch, chroma(x), chroma(y)) - 128.0f;
      const float r = sample(pcr, cw, ch, chroma(x), chroma(y)) - 128.0f;
      row[X * 3 + 0] = clampByte(l + 1.402f * r);
      row[X * 3 + 1] = clampByte(l - 0.34414f * b - 0.71414f * r);
      row[X * 3 + 2] = clampByte(l + 1.772f * b);
    }
  };
  const int pairs = size / 2;
#if defined(__x86_64__)
  // (Its 16-bit multiply-adds of rows by strides need both below 2^15.)
  const bool avx2 = cpuHasAvx2() && w < 32768 && h < 32768;
  const FastPath path{py, pcb, pcr, w, cw, dx16, dy16, ndx16, ndy16, cdx16, cdy16};
#endif
  // Along a frame row the photo is read down a column (it lies on its side), so the rows are
  // made in tiles of kTile columns: the photo's few rows a tile reads stay in the cache from one
  // pair of rows to the next. The tiles go over blocks of kPairBlock pairs of rows at a time, so
  // that the frame's rows are written while their cache lines are at hand (tile after tile down
  // the whole frame, every tile's writes had to fetch lines of their own).
  constexpr int kTile = 64, kPairBlock = 16;
  // Columns [tile, tileEnd) of the fixed-point pair of rows 2 pair, 2 pair + 1.
  auto fastTile = [&](int pair, int tile, int tileEnd) {
    const int Y = 2 * pair;
    const float sx = sx0 + sxdY * Y, sy = sy0 + sydY * Y;
    const float bx = sx + 0.5f * (sxdX + sxdY), by = sy + 0.5f * (sydX + sydY);
    std::uint8_t* row0 = dst + static_cast<std::size_t>(Y) * size * 3;
    std::uint8_t* row1 = row0 + static_cast<std::size_t>(size) * 3;
    // The same fixed-point steps from the row's start as a walk along the whole row.
    int x16 = toFixed(sx) + tile * dx16, y16 = toFixed(sy) + tile * dy16;
    int cx16 = toFixed(chroma(bx)) + tile / 2 * cdx16;
    int cy16 = toFixed(chroma(by)) + tile / 2 * cdy16;
    int X = tile;
#if defined(__x86_64__)
    if (avx2) {
      const int groups = (tileEnd - tile) / 8;
      putBlocksAvx2(path, x16, y16, cx16, cy16, groups, row0 + X * 3, row1 + X * 3);
      X += 8 * groups;
      x16 += 8 * groups * dx16;
      y16 += 8 * groups * dy16;
      cx16 += 4 * groups * cdx16;
      cy16 += 4 * groups * cdy16;
    }
#endif
    for (; X < tileEnd; X += 2) {
      const int b = (sampleFixed(pcb, cw, cx16, cy16) >> 8) - (128 << 8);
      const int r = (sampleFixed(pcr, cw, cx16, cy16) >> 8) - (128 << 8);
      // BT.601 full range, coefficients in 2.14.
      const int dr = (22970 * r) >> 14, dg = -((5638 * b + 11700 * r) >> 14),
                db = (29032 * b) >> 14;
#if defined(__SSE2__)
      const int xs[4] = {x16, x16 + dx16, x16 + ndx16, x16 + ndx16 + dx16};
      const int ys[4] = {y16, y16 + dy16, y16 + ndy16, y16 + ndy16 + dy16};
      putBlock(py, w, xs, ys, dr, dg, db, row0 + X * 3, row1 + X * 3);
#else
      auto put = [&](std::uint8_t* px, int x, int y) {
        const int l = sampleFixed(py, w, x, y) >> 8;  // 8.8
        px[0] = clampFixed(l + dr);
        px[1] = clampFixed(l + dg);
        px[2] = clampFixed(l + db);
      };
      put(row0 + X * 3, x16, y16);
      put(row0 + X * 3 + 3, x16 + dx16, y16 + dy16);
      put(row1 + X * 3, x16 + ndx16, y16 + ndy16);
      put(row1 + X * 3 + 3, x16 + ndx16 + dx16, y16 + ndy16 + dy16);
#endif
      x16 += 2 * dx16;
      y16 += 2 * dy16;
      cx16 += cdx16;
      cy16 += cdy16;
    }
  };
  parallelRows(
      pairs,
      [&](int pairBegin, int pairEnd) {
        std::vector<char> fastPair(pairEnd - pairBegin, 0);
        for (int pair = pairBegin; pair < pairEnd; ++pair) {
          const int Y = 2 * pair;
          const float sx = sx0 + sxdY * Y, sy = sy0 + sydY * Y;
          const float span = static_cast<float>(size - 1);
          // The first block's centre, in luma coordinates, and the last one's.
          const float bx = sx + 0.5f * (sxdX + sxdY), by = sy + 0.5f * (sydX + sydY);
          const float bex = bx + sxdX * (size - 2), bey = by + sydX * (size - 2);
          const bool fast =
              inside(sx, sy, w, h) && inside(sx + sxdX * span, sy + sydX * span, w, h) &&
              inside(sx + sxdY, sy + sydY, w, h) &&
              inside(sx + sxdY + sxdX * span, sy + sydY + sydX * span, w, h) &&
              inside(chroma(bx), chroma(by), cw, ch) && inside(chroma(bex), chroma(bey), cw, ch);
          fastPair[pair - pairBegin] = fast;
          if (!fast) {
            plainRow(Y);
            plainRow(Y + 1);
          }
        }
        for (int blockBegin = pairBegin; blockBegin < pairEnd; blockBegin += kPairBlock)
          for (int tile = 0; tile < size; tile += kTile)
            for (int pair = blockBegin; pair < std::min(pairEnd, blockBegin + kPairBlock); ++pair)
              if (fastPair[pair - pairBegin])
                fastTile(pair, tile, std::min(size - size % 2, tile + kTile));
      },
      32);
  if (size % 2) plainRow(size - 1);
  buildMipChain(out);
}

namespace {

// Row y of a mip level from rows r0 and r1 of the level above: each channel the rounded mean of
// its 2 x 2 block, output pixels [x0, s).
void mipRow(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* d, int x0, int s) {
  for (int x = x0; x < s; ++x)
    for (int c = 0; c < 3; ++c) {
      const int i = 6 * x + c;
      d[3 * x + c] = static_cast<std::uint8_t>((r0[i] + r0[i + 3] + r1[i] + r1[i + 3] + 2) >> 2);
    }
}

#if defined(__x86_64__)
// The same sums four output pixels at a time per half (eight per step): the two pixels of each
// pair side by side (a byte shuffle), added in pairs (maddubs with ones), the rows added, rounded
// and narrowed. Returns the first output pixel it left for mipRow (it reads four bytes past the
// last pixel of a step, so it stops where that would leave the row).
KV_TARGET_AVX2 int mipRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* d,
                              int s) {
  const __m256i pairUp = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1,  //
                                          0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  int x = 0;
  for (; 6 * x + 28 <= 6 * s; x += 4) {
    const __m256i top =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadTwelveApart(r0 + 6 * x), pairUp), ones);
    const __m256i bottom =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadTwelveApart(r1 + 6 * x), pairUp), ones);
    const __m256i mean = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(top, bottom), two), 2);
    const __m256i bytes = _mm256_packus_epi16(mean, mean);  // per half: 6 values, then junk
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    // Six bytes of each half.
    std::uint64_t a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    std::uint64_t b = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    std::memcpy(d + 3 * x, &a, 6);
    std::memcpy(d + 3 * x + 6, &b, 6);
  }
  return x;
}
#endif

}  // namespace

void buildMipChain(MipRgb& image) {
  image.levels.resize(1);
  const bool avx2 = cpuHasAvx2();
  for (int s = image.size / 2; s >= 1; s /= 2) {
    const PixelVector<std::uint8_t>& src = image.levels.back();
    const int ss = s * 2;
    PixelVector<std::uint8_t> dst(static_cast<std::size_t>(s) * s * 3);
    parallelRows(
        s,
        [&](int yBegin, int yEnd) {
          for (int y = yBegin; y < yEnd; ++y) {
            const std::uint8_t* r0 = src.data() + static_cast<std::size_t>(2 * y) * ss * 3;
            const std::uint8_t* r1 = r0 + static_cast<std::size_t>(ss) * 3;
            std::uint8_t* d = dst.data() + static_cast<std::size_t>(y) * s * 3;
            int x = 0;
#if defined(__x86_64__)
            if (avx2) x = mipRowAvx2(r0, r1, d, s);
#endif
            mipRow(r0, r1, d, x, s);
          }
        },
        256);
    image.levels.push_back(std::move(dst));
  }
}

void computeThumbnails(const MipRgb& image, std::array<std::uint8_t, 256>& thumb16,
                       std::array<std::uint8_t, 16>& thumb4) {
  const int k = log2i(image.size);
  const std::uint8_t* l16 = image.level(k - 4);
  for (int i = 0; i < 256; ++i) thumb16[i] = clampByte(lumaOf(l16 + 3 * i));
  const std::uint8_t* l4 = image.level(k - 2);
  for (int i = 0; i < 16; ++i) thumb4[i] = clampByte(lumaOf(l4 + 3 * i));
}

}  // namespace kv::capture
