// The inner loop of the panorama export: one plane of the output (the JPEG's Y, Cb or Cr) as the
// sum, per column, of bilinear samples of that plane of the blended frames the column sees
// ("taps"). Free functions; any thread (each call writes only its own block).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "capture/stitch/fram.h"

namespace kv::capture {

// At most this many frames are sampled for one output column.
inline constexpr int kMaxTaps = 4;
// The fixed-point weight of a whole texel.
inline constexpr int kTapWeightOne = 4096;

// One frame's share of one output column of a plane: the texel column and the texel row (in that
// plane's texels) as a linear function of the output row's coordinate y (ty = ty0 + dty * y; see
// ExportBlock::rowY).
struct Tap {
  const BlendedImage* image = nullptr;
  int x0 = 0, x1 = 0;  // texel columns, x1 = min(x0 + 1, size - 1)
  float fx = 0;
  float ty0 = 0, dty = 0;
  // Fixed-point form: the texel pair (xPair, xPair + 1) with xPair <= size - 2, and weights.
  int xPair = 0;
  std::int16_t w0 = kTapWeightOne, w1 = 0;
};

// Sets a tap's texel column from its continuous position tx (0 .. size - 1) in a plane `size`
// texels wide (size >= 2).
void setTapColumn(Tap& tap, const BlendedImage& image, int size, float tx);

// Plane k (0 Y, 1 Cb, 2 Cr) of a blended image as the export samples it.
struct PlaneRows {
  const std::int16_t* data;
  int size;      // texels per row (and rows of the whole plane)
  int firstRow;  // the first stored row
  int rows;      // stored rows
};
inline PlaneRows planeRows(const BlendedImage& b, int k) {
  if (k == 0) return {b.plane(0), b.size, b.firstRow, b.storedRows()};
  return {b.plane(k), b.chromaSize(), b.firstRow / 2, b.chromaRows()};
}

// The bilinear sample of plane `k` of `b` at texel columns x0/x1 (weight fx) and row ty, in
// sixteenths (rows outside the stored ones take the nearest stored row).
inline float samplePlane(const BlendedImage& b, int k, int x0, int x1, float fx, float ty) {
  const PlaneRows p = planeRows(b, k);
  ty = std::clamp(ty - static_cast<float>(p.firstRow), 0.0f, static_cast<float>(p.rows - 1));
  const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, p.rows - 1);
  const float fy = ty - static_cast<float>(y0);
  const std::int16_t* r0 = p.data + static_cast<std::size_t>(y0) * p.size;
  const std::int16_t* r1 = p.data + static_cast<std::size_t>(y1) * p.size;
  const float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
  const float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
  return top + (bottom - top) * fy;
}

// A sum of sixteenths to a byte, rounded and clamped.
inline std::uint8_t toByte(float sixteenths) {
  const float v = sixteenths * (1.0f / 16.0f);
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v + 0.5f));
}

// A block of one output plane: columns [c0, c1) of rows [r0, r1), column c made of the taps
// taps[c * kMaxTaps + i], i < tapCount[c]. Writes a byte per pixel to image (row r at image +
// (r - r0) * stride): the sum itself for the luma (plane 0), the sum plus 128 for the chroma. The
// fast form works in fixed point (with AVX2 where the processor has it: the same bytes) and
// differs from the plain floating-point form by at most one level.
struct ExportBlock {
  int c0, c1, r0, r1;
  // The coordinate y of each output row (indexed by the row itself), which the taps' texel rows
  // are linear in; null: the row number.
  const float* rowY = nullptr;
  int plane = 0;
};
void renderExportBlock(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                       std::uint8_t* image, std::size_t stride);
void renderExportBlockPlain(const Tap* taps, const std::uint8_t* tapCount, ExportBlock block,
                            std::uint8_t* image, std::size_t stride);

}  // namespace kv::capture
