// Decoding of camera photos straight into Y, Cb, Cr planes with libjpeg-turbo's DCT scaling,
// so a 5-megapixel photo is decoded at the size the frame needs and never converted to RGB.
// Free functions; no thread affinity.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/stitch/PixelBuffer.h"
#include "platform/Result.h"

namespace kv::capture {

struct JpegHeader {
  int width = 0;
  int height = 0;
};

// Luma at full size, chroma at half size in both directions (4:2:0), rows top first, no padding.
struct YCbCrPlanes {
  // (The luma buffer has one spare row when the height is odd. Every plane has kPadding spare
  // bytes after its last row: the frame render reads a texel pair as four bytes.)
  static constexpr int kPadding = 16;
  int width = 0;  // luma size
  int height = 0;
  int chromaWidth = 0;  // (width + 1) / 2
  int chromaHeight = 0;
  PixelVector<std::uint8_t> y, cb, cr;

  void allocate(int w, int h);
};

Result<JpegHeader> readJpegHeader(std::span<const std::uint8_t> jpeg);

// The scale in eighths for a photo of width x height and a square frame of side frameSize:
// d = 8, or floor(frameSize / min(w, h) * 8) when the frame is smaller than both sides; 1 when
// that is below 2. E.g. 2592 x 1936 gives 4 for 1024 and 2 for 512.
int decodeScaleFor(int width, int height, int frameSize);

// Decodes at scale/8 into planes already allocated to the scaled size. A photo whose scaled size
// differs from the planes (a capture mixing photo sizes), or that cannot be decoded, is an error.
// 4:2:0 photos decode directly; other subsamplings are converted to 4:2:0.
Status decodeJpegPlanes(std::span<const std::uint8_t> jpeg, int scaleEighths, YCbCrPlanes& planes);

}  // namespace kv::capture
