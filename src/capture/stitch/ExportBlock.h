// The inner loop of the panorama export: output pixels as the sum, per column, of bilinear samples
// of the blended frames that column sees ("taps"), each sampled in its fine and coarse parts
// (see BlendedImage). Free functions; any thread (each call writes only its own block).
#pragma once

#include <algorithm>
#include <cstdint>

#include "capture/stitch/fram.h"

namespace kv::capture {

// At most this many frames are sampled for one output column.
inline constexpr int kMaxTaps = 4;
// The fixed-point weight of a whole texel.
inline constexpr int kTapWeightOne = 4096;

// One frame's share of one output column: the texel column tx and the texel row as a linear
// function of the output row's coordinate y (ty = ty0 + dty * y; see ExportBlock::rowY).
struct Tap {
  const BlendedImage* image = nullptr;
  float tx = 0;
  float ty0 = 0, dty = 0;
  float coverage = 0;
  // Fixed-point form: the fine part's stored column pair (fineX, fineX + 1) and their weights,
  // the columns' fine weights included (fineX -1: the fine part has nothing here); the coarse
  // part's pair and bilinear weights likewise. Weights in 1/kTapWeightOne.
  int fineX = -1, coarseX = -1;
  std::int16_t fineW0 = 0, fineW1 = 0, coarseW0 = 0, coarseW1 = 0;
};

// Sets a tap's texel column from its continuous position tx (0 .. size - 1) in `image`, whose
// layout (setBlendLayout) must be set; its pixels may come later.
void setTapColumn(Tap& tap, const BlendedImage& image, float tx);

// Adds the bilinear sample of the blended image `b` at texel column tx and row ty to acc[0..2],
// in sixteenths (rows outside the stored ones take the nearest stored row).
void addSample(const BlendedImage& b, float tx, float ty, float* acc);

// A sum of sixteenths to a byte, rounded and clamped.
inline std::uint8_t toByte(float sixteenths) {
  const float v = sixteenths * (1.0f / 16.0f);
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v + 0.5f));
}

// A block of the output: columns [c0, c1) of rows [r0, r1), column c made of the taps taps[c *
// kMaxTaps + i], i < tapCount[c]. Writes RGB to image (row r at image + (r - r0) * stride). The
// fast form works in fixed point (SSE2 where the processor has it) and differs from the plain
// floating-point form by at most one level.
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
