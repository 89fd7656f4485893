#include "capture/stitch/ExportBlock.h"

#include <cstring>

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

// A tap with what the inner loop needs at hand for this block (the blended image's stored rows
// may change between blocks of a full-resolution export, so this is made per block).
struct ResolvedTap {
  const std::int16_t* pair;  // the texel pair's first value in stored row 0
  std::size_t stride;        // values per stored row
  // Stored row = ty0 + dty * y - firstRow, in this order as in the plain form: a banded export
  // then gives the same pixels as a whole one.
  float ty0, dty, firstRow;
  float tyMax;      // the last stored row
  int lastPairRow;  // the last row that has one below it
  int weights;      // w0 in the low 16 bits, w1 in the high
};

}  // namespace

void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride) {
  const int columns = block.c1 - block.c0;
  if (columns <= 0) return;
  // A pixel buffer: of a size that recurs block after block, so it is reused rather than mapped
  // anew (and not zeroed: only the entries of the columns' taps are written and read).
  PixelVector<ResolvedTap> resolved(static_cast<std::size_t>(columns) * kMaxTaps);
  for (int c = block.c0; c < block.c1; ++c) {
    for (int i = 0; i < tapCount[c]; ++i) {
      const Tap& t = taps[static_cast<std::size_t>(c) * kMaxTaps + i];
      const BlendedImage& b = *t.image;
      const int rows = b.storedRows();
      ResolvedTap& r = resolved[static_cast<std::size_t>(c - block.c0) * kMaxTaps + i];
      r.stride = static_cast<std::size_t>(b.size) * 3;
      r.pair = b.rgb.data() + static_cast<std::size_t>(t.xPair) * 3;
      r.ty0 = t.ty0;
      r.firstRow = static_cast<float>(b.firstRow);
      r.dty = t.dty;
      r.tyMax = static_cast<float>(rows - 1);
      r.lastPairRow = rows - 2;
      r.weights = static_cast<int>((static_cast<std::uint32_t>(t.w1) << 16) |
                                   static_cast<std::uint16_t>(t.w0));
    }
  }
  // Four lanes: R, G, B and a spare. Texel values are sixteenths, weights 1/4096: a weighted pair
  // stays within 32 bits (2 x 32767 x 4096), and so do four taps of such pairs.
  const __m128i roundWeight = _mm_set1_epi32(kTapWeightOne / 2);
  const __m128i roundByte = _mm_set1_epi32(1 << 15);
  for (int row = block.r0; row < block.r1; ++row) {
    std::uint8_t* dst = image + static_cast<std::size_t>(row - block.r0) * stride;
    const float y = block.rowY ? block.rowY[row] : static_cast<float>(row);
    const ResolvedTap* tp = resolved.data();
    for (int c = block.c0; c < block.c1; ++c, tp += kMaxTaps) {
      __m128i acc = _mm_setzero_si128();
      for (int i = 0; i < tapCount[c]; ++i) {
        const ResolvedTap& t = tp[i];
        const float ty = std::clamp(t.ty0 + t.dty * y - t.firstRow, 0.0f, t.tyMax);
        const int y0 = std::min(static_cast<int>(ty), t.lastPairRow);
        const int fy = static_cast<int>((ty - static_cast<float>(y0)) * kTapWeightOne + 0.5f);
        const std::int16_t* p0 = t.pair + static_cast<std::size_t>(y0) * t.stride;
        const std::int16_t* p1 = p0 + t.stride;
        const __m128i hw = _mm_set1_epi32(t.weights);
        // The pair's R G B interleaved (x, x + 1) and weighted: the second texel comes from the
        // load two values on, which stays inside the pair (no read past the last texel).
        auto horizontal = [&](const std::int16_t* p) {
          const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
          const __m128i b =
              _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2)), 16);
          const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), hw);  // x 4096
          return _mm_srai_epi32(_mm_add_epi32(sum, roundWeight), 12);
        };
        const __m128i top = horizontal(p0), bottom = horizontal(p1);
        const __m128i vw = _mm_set1_epi32((fy << 16) | (kTapWeightOne - fy));
        const __m128i pairs =
            _mm_unpacklo_epi16(_mm_packs_epi32(top, top), _mm_packs_epi32(bottom, bottom));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, vw));  // sixteenths x 4096
      }
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(acc, roundByte), 16);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
      const auto px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
      std::memcpy(dst + 3 * c, &px, 3);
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
