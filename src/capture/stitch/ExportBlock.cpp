#include "capture/stitch/ExportBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/stitch/Simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv::capture {

void setTapColumn(Tap& tap, const BlendedImage& image, int size, float tx) {
  tx = std::clamp(tx, 0.0f, static_cast<float>(size - 1));
  tap.image = &image;
  tap.x0 = static_cast<int>(tx);
  tap.x1 = std::min(tap.x0 + 1, size - 1);
  tap.fx = tx - static_cast<float>(tap.x0);
  tap.xPair = std::max(0, std::min(tap.x0, size - 2));
  const int w1 =
      std::clamp(static_cast<int>((tx - static_cast<float>(tap.xPair)) * kTapWeightOne + 0.5f), 0,
                 kTapWeightOne);
  tap.w0 = static_cast<std::int16_t>(kTapWeightOne - w1);
  tap.w1 = static_cast<std::int16_t>(w1);
}

void renderExportBlockPlain(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                            std::uint8_t* image, std::size_t stride) {
  const float offset = block.plane == 0 ? 0.0f : 128.0f * 16.0f;
  for (int row = block.r0; row < block.r1; ++row) {
    std::uint8_t* dst = image + static_cast<std::size_t>(row - block.r0) * stride;
    const float y = block.rowY ? block.rowY[row] : static_cast<float>(row);
    for (int c = block.c0; c < block.c1; ++c) {
      float acc = offset;
      const Tap* tp = taps + static_cast<std::size_t>(c) * kMaxTaps;
      for (int i = 0; i < tapCount[c]; ++i)
        acc += samplePlane(*tp[i].image, block.plane, tp[i].x0, tp[i].x1, tp[i].fx,
                           tp[i].ty0 + tp[i].dty * y);
      dst[c] = toByte(acc);
    }
  }
}

namespace {

// A tap's fixed values for one plane: stored row = ty0 + dty * y - firstRow (in this order, as in
// the plain form), clamped to [0, tyMax]; its first row at most lastPairRow.
struct TapGeometry {
  float ty0, dty, firstRow, tyMax;
  int lastPairRow, lastRow;
  const std::int16_t* pair;  // the texel pair's first value in stored row 0
  int rowValues;
  int weights;  // w0 in the low 16 bits, w1 in the high
};

TapGeometry geometryOf(const Tap& t, int plane) {
  const PlaneRows p = planeRows(*t.image, plane);
  return {t.ty0,
          t.dty,
          static_cast<float>(p.firstRow),
          static_cast<float>(p.rows - 1),
          std::max(0, p.rows - 2),
          p.rows - 1,
          p.data + t.xPair,
          p.size,
          static_cast<int>((static_cast<std::uint32_t>(t.w1) << 16) |
                           static_cast<std::uint16_t>(t.w0))};
}

// Scratch of one column's taps: per padded row its first texel row and vertical weights (fy in
// the high 16 bits, 4096 - fy in the low), and the horizontal step of every stored row the rows
// reach (from the lowest, with room for the horizontal step's last eight).
struct TapScratch {
  std::vector<std::int32_t> texelRow, rowWeights;
  std::vector<std::int16_t> across;
};
struct TapRows {
  const float* ys;
  int padded;
};

// The tap's weighted texel pair of one stored row, rounded back to sixteenths.
inline std::int16_t across(const TapGeometry& g, int row) {
  const std::int16_t* p = g.pair + static_cast<std::size_t>(row) * g.rowValues;
  const int w0 = static_cast<std::int16_t>(g.weights & 0xFFFF), w1 = g.weights >> 16;
  const int v = (p[0] * w0 + p[1] * w1 + kTapWeightOne / 2) >> 12;
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// One tap's share of a column of a block: the sums of the rows `ys` set (the first tap) or
// added to, in 4096ths of sixteenths.
void addTapScalar(const TapGeometry& g, TapRows r, bool first, std::int32_t* sums, TapScratch& s) {
  int low = g.lastPairRow, high = 0;
  for (int k = 0; k < r.padded; ++k) {
    float ty = (g.ty0 + g.dty * r.ys[k]) - g.firstRow;
    ty = std::min(std::max(ty, 0.0f), g.tyMax);
    const int y0 = std::min(static_cast<int>(ty), g.lastPairRow);
    const float frac = ty - static_cast<float>(y0);
    const int fy = static_cast<int>(frac * static_cast<float>(kTapWeightOne) + 0.5f);
    s.texelRow[k] = y0;
    s.rowWeights[k] = (fy << 16) | (kTapWeightOne - fy);
    low = std::min(low, y0);
    high = std::max(high, y0);
  }
  const int span = high + 2 - low;
  if (static_cast<int>(s.across.size()) < span) s.across.resize(span);
  for (int k = 0; k < span; ++k) s.across[k] = across(g, std::min(low + k, g.lastRow));
  for (int k = 0; k < r.padded; ++k) {
    const std::int16_t* h = s.across.data() + (s.texelRow[k] - low);
    const int w = s.rowWeights[k];
    const std::int32_t term = h[0] * (w & 0xFFFF) + h[1] * (w >> 16);
    sums[k] = first ? term : sums[k] + term;
  }
}

// The rounded byte of a sum (plus the chroma's offset, in the same units).
inline std::uint8_t sumToByte(std::int32_t sum, std::int32_t offset) {
  return static_cast<std::uint8_t>(std::clamp((sum + offset + (1 << 15)) >> 16, 0, 255));
}

#if defined(__x86_64__)
// The same steps eight rows at a time, the same integers lane by lane: the texel rows' horizontal
// steps and the rows' vertical ones by 32-bit gathers of value pairs.
KV_TARGET_AVX2 void addTapAvx2(const TapGeometry& g, TapRows r, bool first, std::int32_t* sums,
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
  if (static_cast<int>(s.across.size()) < span + 8) s.across.resize(span + 8);  // eight a step
  std::int16_t* across = s.across.data();
  // Horizontal: stored rows low + k .. low + k + 7 (past the last stored one, the last again).
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lastRow = _mm256_set1_epi32(g.lastRow);
  const __m256i rowValues = _mm256_set1_epi32(g.rowValues);
  const __m256i hw = _mm256_set1_epi32(g.weights);
  const __m256i roundWeight = _mm256_set1_epi32(kTapWeightOne / 2);
  const int* pair = reinterpret_cast<const int*>(g.pair);
  for (int k = 0; k < span; k += 8) {
    const __m256i rows =
        _mm256_min_epi32(_mm256_add_epi32(_mm256_set1_epi32(low + k), lane), lastRow);
    const __m256i values = _mm256_i32gather_epi32(pair, _mm256_mullo_epi32(rows, rowValues), 2);
    const __m256i v =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(values, hw), roundWeight), 12);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(across + k), _mm256_castsi256_si128(packed));
  }
  // Vertical: each row's two stored rows as one 32-bit pair from `across`.
  const int* pairs = reinterpret_cast<const int*>(across);
  const __m256i lowRow = _mm256_set1_epi32(low);
  for (int k = 0; k < r.padded; k += 8) {
    const __m256i at = _mm256_sub_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texelRow + k)), lowRow);
    const __m256i hv = _mm256_i32gather_epi32(pairs, at, 2);
    const __m256i term =
        _mm256_madd_epi16(hv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowWeights + k)));
    auto* sum = reinterpret_cast<__m256i*>(sums + k);
    _mm256_storeu_si256(sum, first ? term : _mm256_add_epi32(_mm256_loadu_si256(sum), term));
  }
}

// Row k of eight columns (their sums `padded` apart) as eight bytes, as sumToByte.
KV_TARGET_AVX2 void writeEightAvx2(const std::int32_t* sums, int padded, int rows,
                                   std::int32_t offset, std::uint8_t* dst, std::size_t stride) {
  const __m256i at =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(padded));
  const __m256i add = _mm256_set1_epi32(offset + (1 << 15));
  for (int k = 0; k < rows; ++k, dst += stride) {
    const __m256i v =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_i32gather_epi32(sums + k, at, 4), add), 16);
    const __m256i words = _mm256_packs_epi32(v, v);  // 0 1 2 3 0 1 2 3 | 4 5 6 7 4 5 6 7
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const std::uint32_t lo = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes));
    const std::uint32_t hi =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    const std::uint64_t eight = lo | (static_cast<std::uint64_t>(hi) << 32);
    std::memcpy(dst, &eight, 8);
  }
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
  auto addTap = addTapScalar;
#if defined(__x86_64__)
  if (avx2) addTap = addTapAvx2;
#endif
  const std::int32_t offset = block.plane == 0 ? 0 : 128 << 16;
  // Columns go in groups whose pixels are then written a row at a time: written a column at a
  // time, every pixel would land on another row's cache line.
  constexpr int kGroup = 8;
  std::vector<std::int32_t> sums(static_cast<std::size_t>(kGroup) * padded);
  for (int g0 = block.c0; g0 < block.c1; g0 += kGroup) {
    const int g1 = std::min(block.c1, g0 + kGroup);
    for (int c = g0; c < g1; ++c) {
      std::int32_t* columnSums = sums.data() + static_cast<std::size_t>(c - g0) * padded;
      // The first tap sets the sums; a column without taps is black (or grey, for the chroma).
      if (tapCount[c] == 0) std::fill(columnSums, columnSums + padded, 0);
      for (int i = 0; i < tapCount[c]; ++i)
        addTap(geometryOf(taps[static_cast<std::size_t>(c) * kMaxTaps + i], block.plane),
               {ys.data(), padded}, i == 0, columnSums, scratch);
    }
    std::uint8_t* dst = image + static_cast<std::size_t>(g0);
#if defined(__x86_64__)
    if (g1 - g0 == kGroup && avx2) {
      writeEightAvx2(sums.data(), padded, rows, offset, dst, stride);
      continue;
    }
#endif
    for (int k = 0; k < rows; ++k, dst += stride)
      for (int c = g0; c < g1; ++c)
        dst[c - g0] = sumToByte(sums[static_cast<std::size_t>(c - g0) * padded + k], offset);
  }
}

}  // namespace kv::capture
