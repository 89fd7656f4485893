#include "capture/stitch/ExportBlock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/stitch/PixelBuffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

}  // namespace

// Column by column: for each tap of a column, its texel rows are first read across (the
// horizontal step, once per stored row the block's rows reach, instead of twice per output row),
// then each output row takes its two rows of those. The rows' positions are worked out four at a
// time with the same single-precision steps as one at a time, so the pixels are those of a row
// by row walk, and a block's pixels do not depend on how the rows are split into blocks.
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride) {
  const int columns = block.c1 - block.c0, rows = block.r1 - block.r0;
  if (columns <= 0 || rows <= 0) return;
  const int padded = (rows + 3) & ~3;
  // Per row (padded to fours by repeating the last): its coordinate, and for the current tap its
  // first texel row and the vertical weights (fy in the high 16 bits, 4096 - fy in the low).
  std::vector<float> ys(padded);
  for (int k = 0; k < padded; ++k) {
    const int row = block.r0 + std::min(k, rows - 1);
    ys[k] = block.rowY ? block.rowY[row] : static_cast<float>(row);
  }
  std::vector<std::int32_t> texelRow(padded), rowWeights(padded);
  struct alignas(16) Sum {
    std::int32_t lanes[4];
  };
  // Columns go in groups whose pixels are then written a row at a time: written a column at a
  // time, every pixel would land on another row's cache line.
  constexpr int kGroup = 8;
  std::vector<Sum> sums(static_cast<std::size_t>(kGroup) * rows);
  std::vector<std::int16_t> across;  // 4 values per stored row from the tap's lowest one
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(static_cast<float>(kTapWeightOne));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i roundByte = _mm_set1_epi32(1 << 15);
  // Lane-wise minimum and maximum of 32-bit integers (SSE2 has neither).
  auto select = [](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  for (int g0 = block.c0; g0 < block.c1; g0 += kGroup) {
    const int g1 = std::min(block.c1, g0 + kGroup);
    for (int c = g0; c < g1; ++c) {
      Sum* columnSums = sums.data() + static_cast<std::size_t>(c - g0) * rows;
      // The first tap sets the sums; a column without taps is black.
      if (tapCount[c] == 0) std::memset(static_cast<void*>(columnSums), 0, rows * sizeof(Sum));
      for (int i = 0; i < tapCount[c]; ++i) {
        const Tap& t = taps[static_cast<std::size_t>(c) * kMaxTaps + i];
        const BlendedImage& b = *t.image;
        const int stored = b.storedRows();
        const int lastPairRow = std::max(0, stored - 2);
        // Stored row = ty0 + dty * y - firstRow, in this order as in the plain form.
        const __m128 ty0 = _mm_set1_ps(t.ty0), dty = _mm_set1_ps(t.dty);
        const __m128 firstRow = _mm_set1_ps(static_cast<float>(b.firstRow));
        const __m128 tyMax = _mm_set1_ps(static_cast<float>(stored - 1));
        const __m128i lastPair = _mm_set1_epi32(lastPairRow);
        __m128i lowest = lastPair, highest = _mm_setzero_si128();
        for (int k = 0; k < padded; k += 4) {
          const __m128 y = _mm_loadu_ps(ys.data() + k);
          __m128 ty = _mm_sub_ps(_mm_add_ps(ty0, _mm_mul_ps(dty, y)), firstRow);
          ty = _mm_min_ps(_mm_max_ps(ty, zero), tyMax);
          __m128i y0 = _mm_cvttps_epi32(ty);
          y0 = select(_mm_cmpgt_epi32(y0, lastPair), lastPair, y0);
          const __m128 frac = _mm_sub_ps(ty, _mm_cvtepi32_ps(y0));
          const __m128i fy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(frac, one), half));
          const __m128i w = _mm_or_si128(_mm_slli_epi32(fy, 16),
                                         _mm_sub_epi32(_mm_set1_epi32(kTapWeightOne), fy));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(texelRow.data() + k), y0);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(rowWeights.data() + k), w);
          lowest = select(_mm_cmpgt_epi32(lowest, y0), y0, lowest);
          highest = select(_mm_cmpgt_epi32(y0, highest), y0, highest);
        }
        alignas(16) std::int32_t lows[4], highs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), lowest);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), highest);
        const int low = std::min({lows[0], lows[1], lows[2], lows[3]});
        const int high = std::max({highs[0], highs[1], highs[2], highs[3]});
        // The horizontal step for every stored row from `low` to `high + 1` (at most the last).
        const int span = high + 2 - low;
        if (static_cast<int>(across.size()) < span * 4 + 4) across.resize(span * 4 + 4);
        const std::size_t rowValues = static_cast<std::size_t>(b.size) * 3;
        const std::int16_t* pair = b.rgb.data() + static_cast<std::size_t>(t.xPair) * 3;
        const __m128i hw = _mm_set1_epi32(static_cast<int>(
            (static_cast<std::uint32_t>(t.w1) << 16) | static_cast<std::uint16_t>(t.w0)));
        // Rows past the last stored one (only when a single row is stored) repeat it.
        const int inside = std::min(span, stored - low);
        const std::int16_t* p = pair + static_cast<std::size_t>(low) * rowValues;
        std::int16_t* out = across.data();
        for (int r = 0; r < span; ++r, out += 4) {
          const __m128i v = horizontalPair(p, hw);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
          if (r + 1 < inside) p += rowValues;
        }
        for (int k = 0; k < rows; ++k) {
          // The two stored rows' values (R G B spare of the upper, then of the lower) as pairs.
          const __m128i v = _mm_loadu_si128(
              reinterpret_cast<const __m128i*>(across.data() + 4 * (texelRow[k] - low)));
          const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
          auto* sum = reinterpret_cast<__m128i*>(columnSums[k].lanes);
          const __m128i term = _mm_madd_epi16(pairs, _mm_set1_epi32(rowWeights[k]));
          _mm_store_si128(sum, i == 0 ? term : _mm_add_epi32(_mm_load_si128(sum), term));
        }
      }
    }
    std::uint8_t* dst = image + 3 * static_cast<std::size_t>(g0);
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
