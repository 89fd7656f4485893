// Small 8-bit image types shared by the stitcher, the export and the output helpers, and the JPEG
// encode/decode of whole RGB images (libjpeg-turbo's TurboJPEG interface).
// Value types; no thread affinity.
//
// Layout: rows top to bottom, no padding; RgbImage is R, G, B bytes per pixel, RgbaImage R, G, B,
// A (alpha straight, 255 = covered).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/stitch/PixelBuffer.h"
#include "platform/Result.h"

namespace kv::capture {

struct RgbImage {
  int width = 0;
  int height = 0;
  PixelVector<std::uint8_t> pixels;  // width * height * 3

  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3, 0) {}
  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
  const std::uint8_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * 3;
  }
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  PixelVector<std::uint8_t> pixels;  // width * height * 4

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
};

// Decodes any baseline or progressive JPEG into RGB. A damaged or truncated file is an error.
Result<RgbImage> decodeJpegRgb(std::span<const std::uint8_t> jpeg);

// The same, reduced while decoding (libjpeg's DCT scaling, in eighths) by as much as keeps the
// image at least `minScale` times its full size (0 < minScale <= 1): far cheaper than decoding
// all of a large image only to shrink it.
Result<RgbImage> decodeJpegRgbScaled(std::span<const std::uint8_t> jpeg, double minScale);

// Encodes RGB as a baseline JPEG; `subsample420` false keeps full chroma (4:4:4).
Result<std::vector<std::uint8_t>> encodeJpegRgb(const RgbImage& image, int quality,
                                                bool subsample420 = true);

}  // namespace kv::capture
