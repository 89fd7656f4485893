// The pixel work of one frame, done on the CPU: turning a decoded photo upright into the square
// frame image with its mip chain, and the luma thumbnails. (The yaw-linear correlation image is
// in CorrelationImage.h.)
// Free functions; called on the engine thread (they may split rows over a second core).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/fram.h"

namespace kv::capture {

// The roll-safe crop of a w x h image for a largest roll `tolerance` (radians): reciprocals of
// the crop's width and height in source pixels. With tolerance 0 they are 1/w and 1/h.
struct Crop {
  float invWidth = 0;
  float invHeight = 0;
};
Crop rollSafeCrop(int width, int height, float tolerance);

// Renders the frame: the photo (sensor layout, picture on its side) turned by 90 degrees minus
// the roll (clamped to +-tolerance) about its centre, the roll-safe crop scaled to fill the
// size x size square; colour converted from Y, Cb, Cr; mip chain built. Where the processor has
// AVX2 the inner loop takes eight pixels at a time (the same bytes).
void renderFrameImage(const YCbCrPlanes& planes, Crop crop, float roll, float tolerance, int size,
                      MipRgb& out);

// Box-filtered mip levels 1.. of level 0.
void buildMipChain(MipRgb& image);

// Mean luma over 16 x 16 and 4 x 4 cells of the frame (rows top first).
void computeThumbnails(const MipRgb& image, std::array<std::uint8_t, 256>& thumb16,
                       std::array<std::uint8_t, 16>& thumb4);

// Luma of an RGB triple (BT.601 weights), 0..255.
inline float lumaOf(const std::uint8_t* rgb) {
  return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
}

}  // namespace kv::capture
