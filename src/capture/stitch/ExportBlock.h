// The inner loop of the panorama export: output pixels as the sum, per column, of bilinear samples
// of the blended frames that column sees ("taps"). Free functions; any thread (each call writes
// only its own block).
#pragma once

#include <algorithm>
#include <cstdint>

#include "capture/stitch/fram.h"

namespace kv::capture {

// At most this many frames are sampled for one output column.
inline constexpr int kMaxTaps = 4;
// The fixed-point weight of a whole texel.
inline constexpr int kTapWeightOne = 4096;

// One frame's share of one output column: the texel column and the texel row as a linear function
// of the output row's coordinate y (ty = ty0 + dty * y; see ExportBlock::rowY).
struct Tap {
  const BlendedImage* image = nullptr;
  int x0 = 0, x1 = 0;  // texel columns, x1 = min(x0 + 1, size - 1)
  float fx = 0;
  float ty0 = 0, dty = 0;
  float coverage = 0;
  // Fixed-point form: the texel pair (xPair, xPair + 1) with xPair <= size - 2, and weights.
  int xPair = 0;
  std::int16_t w0 = kTapWeightOne, w1 = 0;
};

// Sets a tap's texel column from its continuous position tx (0 .. size - 1) in `image`.
void setTapColumn(Tap& tap, const BlendedImage& image, float tx);

// Adds the bilinear sample of `b` at texel columns x0/x1 (weight fx) and row ty to acc[0..2]
// (rows outside the stored ones take the nearest stored row).
inline void addSample(const BlendedImage& b, int x0, int x1, float fx, float ty, float* acc) {
  const int s = b.size, rows = b.storedRows();
  ty = std::clamp(ty - static_cast<float>(b.firstRow), 0.0f, static_cast<float>(rows - 1));
  const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, rows - 1);
  const float fy = ty - static_cast<float>(y0);
  const std::int16_t* r0 = b.rgb.data() + static_cast<std::size_t>(y0) * s * 3;
  const std::int16_t* r1 = b.rgb.data() + static_cast<std::size_t>(y1) * s * 3;
  for (int c = 0; c < 3; ++c) {
    const float top = r0[3 * x0 + c] + (r0[3 * x1 + c] - r0[3 * x0 + c]) * fx;
    const float bottom = r1[3 * x0 + c] + (r1[3 * x1 + c] - r1[3 * x0 + c]) * fx;
    acc[c] += top + (bottom - top) * fy;
  }
}

// A sum of sixteenths to a byte, rounded and clamped.
inline std::uint8_t toByte(float sixteenths) {
  const float v = sixteenths * (1.0f / 16.0f);
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v + 0.5f));
}

// A block of the output: columns [c0, c1) of rows [r0, r1), column c made of the taps taps[c *
// kMaxTaps + i], i < tapCount[c]. Writes RGB to image (row r at image + (r - r0) * stride). The
// fast form works in fixed point (SSE2 where the processor has it, AVX2 where it has that: the
// same bytes) and differs from the plain floating-point form by at most one level.
struct ExportBlock {
  int c0, c1, r0, r1;
  // The coordinate y of each output row (indexed by the row itself), which the taps' texel rows
  // are linear in; null: the row number.
  const float* rowY = nullptr;
};
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride);
void renderExportBlockPlain(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                            std::uint8_t* image, std::size_t stride);

}  // namespace kv::capture
