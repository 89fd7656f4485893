#include "capture/stitch/ExportBlock.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::capture {
namespace {

// Weights a (column x) and b (column x + 1) on the stored pair of columns [begin, end) that
// holds them: the pair's first column (counted from begin) and its two weights in fixed point;
// pair -1 when both weights are 0 or fewer than two columns are stored.
void storedPair(float a, float b, int x, int begin, int end, int& pair, std::int16_t& w0,
                std::int16_t& w1) {
  pair = -1;
  w0 = w1 = 0;
  if (end - begin < 2 || (a == 0 && b == 0)) return;
  const int p = std::clamp(x, begin, end - 2);
  auto weightOf = [&](int column) {
    return (column == x ? a : 0.0f) + (column == x + 1 ? b : 0.0f);
  };
  auto fixed = [](float w) {
    return static_cast<std::int16_t>(std::lround(w * static_cast<float>(kTapWeightOne)));
  };
  pair = p - begin;
  w0 = fixed(weightOf(p));
  w1 = fixed(weightOf(p + 1));
}

}  // namespace

void setTapColumn(Tap& tap, const BlendedImage& image, float tx) {
  const int s = image.size;
  tx = std::clamp(tx, 0.0f, static_cast<float>(s - 1));
  tap.image = &image;
  tap.tx = tx;
  const int x0 = static_cast<int>(tx);
  const float fx = tx - static_cast<float>(x0);
  auto fineWeight = [&](int x) {
    return x >= image.fineBegin && x < image.fineEnd ? image.fineWeight[x] : 0.0f;
  };
  storedPair((1 - fx) * fineWeight(x0), fx * fineWeight(x0 + 1), x0, image.fineBegin, image.fineEnd,
             tap.fineX, tap.fineW0, tap.fineW1);
  auto inCoarse = [&](int x) {
    return image.coarseRows > 0 && x >= image.coarseBegin && x < image.coarseEnd ? 1.0f : 0.0f;
  };
  storedPair((1 - fx) * inCoarse(x0), fx * inCoarse(x0 + 1), x0, image.coarseBegin, image.coarseEnd,
             tap.coarseX, tap.coarseW0, tap.coarseW1);
}

void addSample(const BlendedImage& b, float tx, float ty, float* acc) {
  const int s = b.size;
  tx = std::clamp(tx, 0.0f, static_cast<float>(s - 1));
  const int x0 = static_cast<int>(tx);
  const float fx = tx - static_cast<float>(x0);
  // The fine part's stored rows around ty, and the coarse grid's.
  const int rows = b.storedRows();
  const float fy =
      std::clamp(ty - static_cast<float>(b.firstRow), 0.0f, static_cast<float>(rows - 1));
  const int fy0 = static_cast<int>(fy), fy1 = std::min(fy0 + 1, rows - 1);
  const float ffy = fy - static_cast<float>(fy0);
  const int grid = std::max(1, b.coarseRows);
  const float gy = std::clamp((ty + 0.5f) / static_cast<float>(b.coarseStep) - 0.5f, 0.0f,
                              static_cast<float>(grid - 1));
  const int gy0 = static_cast<int>(gy), gy1 = std::min(gy0 + 1, grid - 1);
  const float fgy = gy - static_cast<float>(gy0);
  for (int n = 0; n < 2; ++n) {
    const int x = x0 + n;
    const float w = n ? fx : 1 - fx;
    if (w == 0 || x >= s) continue;
    if (x >= b.fineBegin && x < b.fineEnd && b.fineWeight[x] != 0) {
      const float c = w * b.fineWeight[x] * 16;
      const std::size_t columns = static_cast<std::size_t>(b.fineColumns());
      const std::uint8_t* p0 = b.fine.data() + (fy0 * columns + (x - b.fineBegin)) * 3;
      const std::uint8_t* p1 = b.fine.data() + (fy1 * columns + (x - b.fineBegin)) * 3;
      for (int k = 0; k < 3; ++k) acc[k] += c * (p0[k] + (p1[k] - p0[k]) * ffy);
    }
    if (b.coarseRows > 0 && x >= b.coarseBegin && x < b.coarseEnd) {
      const std::size_t columns = static_cast<std::size_t>(b.coarseColumns());
      const std::int16_t* q0 = b.coarse.data() + (gy0 * columns + (x - b.coarseBegin)) * 3;
      const std::int16_t* q1 = b.coarse.data() + (gy1 * columns + (x - b.coarseBegin)) * 3;
      for (int k = 0; k < 3; ++k) acc[k] += w * (q0[k] + (q1[k] - q0[k]) * fgy);
    }
  }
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
        addSample(*tp[i].image, tp[i].tx, tp[i].ty0 + tp[i].dty * y, acc);
      dst[3 * c] = toByte(acc[0]);
      dst[3 * c + 1] = toByte(acc[1]);
      dst[3 * c + 2] = toByte(acc[2]);
    }
  }
}

#if defined(__SSE2__)
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride) {
  // Four lanes: R, G, B and a spare. Fine texels are bytes and their weights (the column's fine
  // weight, at most 2, times the bilinear weight) at most 2 x 4096; coarse texels are
  // sixteenths, their weights 1/4096. A weighted pair reduced to sixteenths fits 16 bits, and
  // the sum of every tap's pairs, times the vertical weights, fits 32.
  const __m128i zero = _mm_setzero_si128();
  const __m128i roundFine = _mm_set1_epi32(1 << 7);
  const __m128i roundCoarse = _mm_set1_epi32(kTapWeightOne / 2);
  const __m128i roundByte = _mm_set1_epi32(1 << 15);
  auto weights = [](std::int16_t w0, std::int16_t w1) {
    return _mm_set1_epi32(
        static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(w1)) << 16) |
                         static_cast<std::uint16_t>(w0)));
  };
  // The texel pair's R G B as (x, x + 1) pairs of 16-bit values.
  auto fineHorizontal = [&](const std::uint8_t* p, __m128i hw) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i b = _mm_srli_si128(a, 6);
    const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), hw);  // levels x 4096
    return _mm_srai_epi32(_mm_add_epi32(sum, roundFine), 8);           // sixteenths
  };
  // The second texel comes from the load two values on, which stays inside the pair.
  auto coarseHorizontal = [&](const std::int16_t* p, __m128i hw) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2)), 16);
    const __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), hw);  // sixteenths x 4096
    return _mm_srai_epi32(_mm_add_epi32(sum, roundCoarse), 12);
  };
  auto vertical = [](__m128i top, __m128i bottom, int fy) {
    const __m128i vw = _mm_set1_epi32((fy << 16) | (kTapWeightOne - fy));
    const __m128i pairs =
        _mm_unpacklo_epi16(_mm_packs_epi32(top, top), _mm_packs_epi32(bottom, bottom));
    return _mm_madd_epi16(pairs, vw);  // sixteenths x 4096
  };
  for (int row = block.r0; row < block.r1; ++row) {
    std::uint8_t* dst = image + static_cast<std::size_t>(row - block.r0) * stride;
    const float y = block.rowY ? block.rowY[row] : static_cast<float>(row);
    for (int c = block.c0; c < block.c1; ++c) {
      __m128i acc = _mm_setzero_si128();
      const Tap* tp = taps + static_cast<std::size_t>(c) * kMaxTaps;
      for (int i = 0; i < tapCount[c]; ++i) {
        const Tap& t = tp[i];
        const BlendedImage& b = *t.image;
        const float ty = t.ty0 + t.dty * y;
        if (t.fineX >= 0) {
          const int rows = b.storedRows();
          const std::size_t rowBytes = static_cast<std::size_t>(b.fineColumns()) * 3;
          const float fy =
              std::clamp(ty - static_cast<float>(b.firstRow), 0.0f, static_cast<float>(rows - 1));
          const int y0 = std::max(0, std::min(static_cast<int>(fy), rows - 2));
          const int wy = static_cast<int>((fy - static_cast<float>(y0)) * kTapWeightOne + 0.5f);
          const std::uint8_t* p0 =
              b.fine.data() + y0 * rowBytes + static_cast<std::size_t>(t.fineX) * 3;
          const std::uint8_t* p1 = rows > 1 ? p0 + rowBytes : p0;
          const __m128i hw = weights(t.fineW0, t.fineW1);
          acc = _mm_add_epi32(acc, vertical(fineHorizontal(p0, hw), fineHorizontal(p1, hw), wy));
        }
        if (t.coarseX >= 0) {
          const int rows = b.coarseRows;
          const std::size_t rowValues = static_cast<std::size_t>(b.coarseColumns()) * 3;
          const float gy = std::clamp((ty + 0.5f) / static_cast<float>(b.coarseStep) - 0.5f, 0.0f,
                                      static_cast<float>(rows - 1));
          const int y0 = std::max(0, std::min(static_cast<int>(gy), rows - 2));
          const int wy = static_cast<int>((gy - static_cast<float>(y0)) * kTapWeightOne + 0.5f);
          const std::int16_t* p0 =
              b.coarse.data() + y0 * rowValues + static_cast<std::size_t>(t.coarseX) * 3;
          const std::int16_t* p1 = rows > 1 ? p0 + rowValues : p0;
          const __m128i hw = weights(t.coarseW0, t.coarseW1);
          acc =
              _mm_add_epi32(acc, vertical(coarseHorizontal(p0, hw), coarseHorizontal(p1, hw), wy));
        }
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
