#include "capture/stitch/ExportBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/stitch/PixelBuffer.h"
#include "capture/stitch/Simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv::capture {

void setTapColumn(Tap& tap, const BlendedImage& image, float tx) {
  const int s = image.size;
  tx = std::clamp(tx, 0.0f, static_cast<float>(s - 1));
  tap.image = &image;
  tap.x0 = static_cast<int>(tx);
  tap.x1 = std::min(tap.x0 + 1, s - 1);
  tap.fx = tx - static_cast<float>(tap.x0);
  tap.xPair = std::max(0, std::min(tap.x0, s - 2));
  const int w1 =
      std::clamp(static_cast<int>((tx - static_cast<float>(tap.xPair)) * kTapWeightOne + 0.5f), 0,
                 kTapWeightOne);
  tap.w0 = static_cast<std::int16_t>(kTapWeightOne - w1);
  tap.w1 = static_cast<std::int16_t>(w1);
}

void renderExportBlockPlain(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                            std::uint8_t* image, std::size_t stride) {
  for (int row = block.r0; row < block.r1; ++row) {
    std::uint8_t* dst = image + static_cast<std::size_t>(row - block.r0) * stride;
    const float y = block.rowY ? block.rowY[row] : static_cast<float>(row);
    for (int c = block.c0; c < block.c1; ++c) {
      float acc[3] = {0, 0, 0};
      const Tap* tp = taps + static_cast<std::size_t>(c) * kMaxTaps;
      for (int i = 0; i < tapCount[c]; ++i)
        addSample(*tp[i].image, tp[i].x0, tp[i].x1, tp[i].fx, tp[i].ty0 + tp[i].dty * y, acc);
      dst[3 * c] = toByte(acc[0]);
      dst[3 * c + 1] = toByte(acc[1]);
      dst[3 * c + 2] = toByte(acc[2]);
    }
  }
}

#if defined(__SSE2__)
namespace {

// The weighted texel pair of a tap at one stored row, as R G B and a spare lane (x 4096, rounded
// back): the second texel comes from the load two values on, which stays inside the pair (no read
// past the last texel).
inline __m128i horizontalPair(const std::int16_t* p, __m128i weights) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2)), 16);
  const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights);
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kTapWeightOne / 2)), 12);
}

struct alignas(16) Sum {
  std::int32_t lanes[4];  // R G B spare, x 4096 x 16
};

// One tap's share of a column of a block: the rows' coordinates `ys` (padded to eights by
// repeating the last row), `rows` sums set (the first tap) or added to, scratch buffers reused.
struct TapScratch {
  std::vector<std::int32_t> texelRow, rowWeights;  // per padded row
  std::vector<std::int16_t> across;  // 4 values per stored row from the tap's lowest one
};
struct TapRows {
  const float* ys;
  int padded, rows;
};

// The tap's fixed values: stored row = ty0 + dty * y - firstRow (in this order, as in the plain
// form), clamped to [0, tyMax]; its first row at most lastPairRow.
struct TapGeometry {
  float ty0, dty, firstRow, tyMax;
  int lastPairRow, stored;
  const std::int16_t* pair;  // the texel pair's first value in stored row 0
  std::size_t rowValues;
  int weights;  // w0 in the low 16 bits, w1 in the high
};

TapGeometry geometryOf(const Tap& t) {
  const BlendedImage& b = *t.image;
  const int stored = b.storedRows();
  return {t.ty0,
          t.dty,
          static_cast<float>(b.firstRow),
          static_cast<float>(stored - 1),
          std::max(0, stored - 2),
          stored,
          b.rgb.data() + static_cast<std::size_t>(t.xPair) * 3,
          static_cast<std::size_t>(b.size) * 3,
          static_cast<int>((static_cast<std::uint32_t>(t.w1) << 16) |
                           static_cast<std::uint16_t>(t.w0))};
}

// Lane-wise select of 32-bit integers (SSE2 has no minimum or maximum of them).
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

void addTapSse2(const TapGeometry& g, TapRows r, bool first, Sum* sums, TapScratch& s) {
  // Each row's first texel row and vertical weights (fy in the high 16 bits, 4096 - fy in the
  // low), four rows at a time with the same single-precision steps as one at a time.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(static_cast<float>(kTapWeightOne));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 ty0 = _mm_set1_ps(g.ty0), dty = _mm_set1_ps(g.dty);
  const __m128 firstRow = _mm_set1_ps(g.firstRow), tyMax = _mm_set1_ps(g.tyMax);
  const __m128i lastPair = _mm_set1_epi32(g.lastPairRow);
  std::int32_t* texelRow = s.texelRow.data();  // (see addTapAvx2)
  std::int32_t* rowWeights = s.rowWeights.data();
  __m128i lowest = lastPair, highest = _mm_setzero_si128();
  for (int k = 0; k < r.padded; k += 4) {
    const __m128 y = _mm_loadu_ps(r.ys + k);
    __m128 ty = _mm_sub_ps(_mm_add_ps(ty0, _mm_mul_ps(dty, y)), firstRow);
    ty = _mm_min_ps(_mm_max_ps(ty, zero), tyMax);
    __m128i y0 = _mm_cvttps_epi32(ty);
    y0 = select(_mm_cmpgt_epi32(y0, lastPair), lastPair, y0);
    const __m128 frac = _mm_sub_ps(ty, _mm_cvtepi32_ps(y0));
    const __m128i fy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(frac, one), half));
    const __m128i w =
        _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(_mm_set1_epi32(kTapWeightOne), fy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(texelRow + k), y0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rowWeights + k), w);
    lowest = select(_mm_cmpgt_epi32(lowest, y0), y0, lowest);
    highest = select(_mm_cmpgt_epi32(y0, highest), y0, highest);
  }
  alignas(16) std::int32_t lows[4], highs[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), lowest);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), highest);
  const int low = std::min({lows[0], lows[1], lows[2], lows[3]});
  const int high = std::max({highs[0], highs[1], highs[2], highs[3]});
  // The horizontal step for every stored row from `low` to `high + 1` (rows past the last stored
  // one, only when a single row is stored, repeat it).
  const int span = high + 2 - low;
  if (static_cast<int>(s.across.size()) < span * 4 + 8) s.across.resize(span * 4 + 8);
  const __m128i hw = _mm_set1_epi32(g.weights);
  std::int16_t* across = s.across.data();
  for (int k = 0; k < span; ++k) {
    const std::int16_t* p =
        g.pair + static_cast<std::size_t>(std::min(low + k, g.stored - 1)) * g.rowValues;
    const __m128i v = horizontalPair(p, hw);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(across + 4 * k), _mm_packs_epi32(v, v));
  }
  for (int k = 0; k < r.rows; ++k) {
    // The two stored rows' values (R G B spare of the upper, then of the lower) as pairs.
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + 4 * (texelRow[k] - low)));
    const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    auto* sum = reinterpret_cast<__m128i*>(sums[k].lanes);
    const __m128i term = _mm_madd_epi16(pairs, _mm_set1_epi32(rowWeights[k]));
    _mm_store_si128(sum, first ? term : _mm_add_epi32(_mm_load_si128(sum), term));
  }
}

#if defined(__x86_64__)
// The same steps eight rows (positions) and two rows (texel rows, sums) at a time: the same
// integers, lane by lane.
KV_TARGET_AVX2 void addTapAvx2(const TapGeometry& g, TapRows r, bool first, Sum* sums,
                               TapScratch& s) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(static_cast<float>(kTapWeightOne));
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 ty0 = _mm256_set1_ps(g.ty0), dty = _mm256_set1_ps(g.dty);
  const __m256 firstRow = _mm256_set1_ps(g.firstRow), tyMax = _mm256_set1_ps(g.tyMax);
  const __m256i lastPair = _mm256_set1_epi32(g.lastPairRow);
  // Local copies of the scratch buffers' addresses: the vector stores below may alias anything,
  // so the compiler would reload them from the scratch at every step.
  std::int32_t* texelRow = s.texelRow.data();
  std::int32_t* rowWeights = s.rowWeights.data();
  __m256i lowest = lastPair, highest = _mm256_setzero_si256();
  for (int k = 0; k < r.padded; k += 8) {
    const __m256 y = _mm256_loadu_ps(r.ys + k);
    __m256 ty = _mm256_sub_ps(_mm256_add_ps(ty0, _mm256_mul_ps(dty, y)), firstRow);
    ty = _mm256_min_ps(_mm256_max_ps(ty, zero), tyMax);
    const __m256i y0 = _mm256_min_epi32(_mm256_cvttps_epi32(ty), lastPair);
    const __m256 frac = _mm256_sub_ps(ty, _mm256_cvtepi32_ps(y0));
    const __m256i fy = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(frac, one), half));
    const __m256i w = _mm256_or_si256(_mm256_slli_epi32(fy, 16),
                                      _mm256_sub_epi32(_mm256_set1_epi32(kTapWeightOne), fy));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(texelRow + k), y0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowWeights + k), w);
    lowest = _mm256_min_epi32(lowest, y0);
    highest = _mm256_max_epi32(highest, y0);
  }
  alignas(32) std::int32_t lows[8], highs[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), lowest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(highs), highest);
  const int low = *std::min_element(lows, lows + 8);
  const int high = *std::max_element(highs, highs + 8);
  const int span = high + 2 - low;
  if (static_cast<int>(s.across.size()) < span * 4 + 8) s.across.resize(span * 4 + 8);
  const __m256i hw = _mm256_set1_epi32(g.weights);
  const __m256i roundWeight = _mm256_set1_epi32(kTapWeightOne / 2);
  // Stored rows low + k and low + k + 1 in the two halves; a row past the last stored one
  // (only when a single row is stored, or the span's odd end) repeats the one before it.
  const std::int16_t* pair = g.pair;
  const std::size_t rowValues = g.rowValues;
  const int lastRow = g.stored - 1;
  std::int16_t* across = s.across.data();
  const std::int16_t* lowRow = pair + static_cast<std::size_t>(low) * rowValues;
  for (int k = 0; k < span; k += 2) {
    const std::int16_t* p0 = lowRow + static_cast<std::size_t>(k) * rowValues;
    const std::int16_t* p1 = low + k + 1 <= lastRow ? p0 + rowValues : p0;
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), 1);
    const __m256i b = _mm256_srli_epi64(
        _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + 2))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + 2)), 1),
        16);
    const __m256i sum = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), hw);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sum, roundWeight), 12);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(across + 4 * k), _mm256_castsi256_si128(packed));
  }
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  int k = 0;
  for (; k + 1 < r.rows; k += 2) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + 4 * (texelRow[k] - low)))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + 4 * (texelRow[k + 1] - low))), 1);
    const __m256i pairs = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
    const __m256i w = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowWeights + k))),
        spread);
    auto* sum = reinterpret_cast<__m256i*>(sums[k].lanes);
    const __m256i term = _mm256_madd_epi16(pairs, w);
    _mm256_storeu_si256(sum, first ? term : _mm256_add_epi32(_mm256_loadu_si256(sum), term));
  }
  for (; k < r.rows; ++k) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(across + 4 * (texelRow[k] - low)));
    const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
    auto* sum = reinterpret_cast<__m128i*>(sums[k].lanes);
    const __m128i term = _mm_madd_epi16(pairs, _mm_set1_epi32(rowWeights[k]));
    _mm_store_si128(sum, first ? term : _mm_add_epi32(_mm_load_si128(sum), term));
  }
}

// Eight pixels of a row from their sums (a column's sums `rows` apart), as the pixels one at a
// time: rounded, narrowed with the same saturations, 24 bytes of RGB.
KV_TARGET_AVX2 void writeEightAvx2(const Sum* sums, int rows, std::uint8_t* dst) {
  const __m256i roundByte = _mm256_set1_epi32(1 << 15);
  __m256i v[4];
  for (int j = 0; j < 4; ++j) {
    const __m256i two = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(
            reinterpret_cast<const __m128i*>(sums[static_cast<std::size_t>(2 * j) * rows].lanes))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(
            sums[static_cast<std::size_t>(2 * j + 1) * rows].lanes)),
        1);
    v[j] = _mm256_srai_epi32(_mm256_add_epi32(two, roundByte), 16);
  }
  // Halves: pixels 0 2 4 6 and 1 3 5 7 as RGBX bytes; then in order.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  storeRgb8(ordered, dst);
}
#endif

}  // namespace

// Column by column: for each tap of a column, its texel rows are first read across (the
// horizontal step, once per stored row the block's rows reach, instead of twice per output row),
// then each output row takes its two rows of those. The rows' positions are worked out several
// at a time with the same single-precision steps as one at a time, so the pixels are those of a
// row by row walk, and a block's pixels do not depend on how the rows are split into blocks.
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride) {
  const int columns = block.c1 - block.c0, rows = block.r1 - block.r0;
  if (columns <= 0 || rows <= 0) return;
  const int padded = (rows + 7) & ~7;
  std::vector<float> ys(padded);
  for (int k = 0; k < padded; ++k) {
    const int row = block.r0 + std::min(k, rows - 1);
    ys[k] = block.rowY ? block.rowY[row] : static_cast<float>(row);
  }
  TapScratch scratch;
  scratch.texelRow.resize(padded);
  scratch.rowWeights.resize(padded);
  const bool avx2 = cpuHasAvx2();
  auto addTap = addTapSse2;
#if defined(__x86_64__)
  if (avx2) addTap = addTapAvx2;
#endif
  // Columns go in groups whose pixels are then written a row at a time: written a column at a
  // time, every pixel would land on another row's cache line.
  constexpr int kGroup = 8;
  std::vector<Sum> sums(static_cast<std::size_t>(kGroup) * rows);
  const __m128i roundByte = _mm_set1_epi32(1 << 15);
  for (int g0 = block.c0; g0 < block.c1; g0 += kGroup) {
    const int g1 = std::min(block.c1, g0 + kGroup);
    for (int c = g0; c < g1; ++c) {
      Sum* columnSums = sums.data() + static_cast<std::size_t>(c - g0) * rows;
      // The first tap sets the sums; a column without taps is black.
      if (tapCount[c] == 0) std::memset(static_cast<void*>(columnSums), 0, rows * sizeof(Sum));
      for (int i = 0; i < tapCount[c]; ++i)
        addTap(geometryOf(taps[static_cast<std::size_t>(c) * kMaxTaps + i]),
               {ys.data(), padded, rows}, i == 0, columnSums, scratch);
    }
    std::uint8_t* dst = image + 3 * static_cast<std::size_t>(g0);
#if defined(__x86_64__)
    if (g1 - g0 == kGroup && avx2) {
      for (int k = 0; k < rows; ++k, dst += stride) writeEightAvx2(sums.data() + k, rows, dst);
      continue;
    }
#endif
    for (int k = 0; k < rows; ++k, dst += stride) {
      // Four bytes per pixel, the fourth overwritten by the next pixel; three for the last.
      for (int c = g0; c < g1; ++c) {
        const __m128i sum = _mm_load_si128(reinterpret_cast<const __m128i*>(
            sums[static_cast<std::size_t>(c - g0) * rows + k].lanes));
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, roundByte), 16);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        const auto px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        if (c + 1 < g1)
          std::memcpy(dst + 3 * (c - g0), &px, 4);
        else
          std::memcpy(dst + 3 * (c - g0), &px, 3);
      }
    }
  }
}
#else
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride) {
  renderExportBlockPlain(taps, tapCount, block, image, stride);
}
#endif

}  // namespace kv::capture
