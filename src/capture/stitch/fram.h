// fram: one frame of the strip being stitched, a photo turned upright and cropped to a square,
// with what its alignment and blending need. Owned by its `pano`; engine thread only.
//
// Conventions:
// - Yaw in radians, growing to the left; `yaw` is the yaw of the frame's centre.
// - Texture coordinates u (0 at the frame's left edge, 1 at its right) and v (0 at the bottom,
//   1 at the top); pixel buffers are stored top row first, so v = 1 - (row + 0.5) / size.
// - Invariant: for a frame F with a left neighbour L, L.yaw = F.yaw + 2 halfFovX F.shift.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/stitch/PixelBuffer.h"

namespace kv::capture {

class pano;

// An RGB image with its box-filtered mip chain (level k is size >> k square, down to 1 x 1).
struct MipRgb {
  int size = 0;
  std::vector<PixelVector<std::uint8_t>> levels;  // RGB, top row first

  // The luma (lumaOf) of level lumaLevel, made once for the fine alignment (prepareFineAlignment);
  // empty until then.
  PixelVector<float> luma;  // (a buffer of the same size for every frame: reused, not zeroed)
  int lumaLevel = -1;

  const std::uint8_t* level(int k) const { return levels[k].data(); }
  int levelSize(int k) const { return size >> k; }
};

// The frame's blended image: its colour premultiplied by the per-column blend weights and
// brightness ramp, with the five detail bands each weighted by its own ramp. Adding the blended
// images of all frames (placed by their yaw) gives the panorama. Stored as the panorama's JPEG
// holds it: luma at the frame's size and the two colour-difference planes at half its size both
// ways (JFIF YCbCr, the chroma without its offset of 128, which the sum of the frames gets once),
// signed 16-bit in units of 1/16 (band differences can make a value dip below 0 near a seam; the
// neighbour's share brings the sum back). The sum commutes with the colour transform, so this
// is the RGB blend's picture, in half the memory of RGB.
// A full-resolution export keeps only a band of rows of each frame at a time: rows
// [firstRow, firstRow + rows) are stored (rows 0: all of them); both even.
struct BlendedImage {
  int size = 0;  // even
  // Y (storedRows() rows of size values), then Cb and Cr (chromaRows() rows of chromaSize()).
  PixelVector<std::int16_t> planes;
  std::vector<float> coverage;  // per column: the frame's share of the seam (0..1)
  int firstRow = 0;
  int rows = 0;
  int storedRows() const { return rows > 0 ? rows : size; }
  int chromaSize() const { return size / 2; }
  int chromaRows() const { return storedRows() / 2; }
  std::size_t planeValues() const {
    return static_cast<std::size_t>(storedRows()) * size +
           2 * static_cast<std::size_t>(chromaRows()) * chromaSize();
  }
  // Plane 0 (Y), 1 (Cb) or 2 (Cr).
  const std::int16_t* plane(int k) const {
    const std::size_t luma = static_cast<std::size_t>(storedRows()) * size;
    const std::size_t chroma = static_cast<std::size_t>(chromaRows()) * chromaSize();
    return planes.data() + (k == 0 ? 0 : luma + (k - 1) * chroma);
  }
  std::int16_t* plane(int k) {
    return const_cast<std::int16_t*>(static_cast<const BlendedImage*>(this)->plane(k));
  }
};

inline constexpr int kCorrelationSize = 128;

struct fram {
  std::unique_ptr<BlendedImage> blendedTexture;  // null until the frame is finalised
  std::unique_ptr<MipRgb> frameTexture;          // released once no longer needed
  pano* owner = nullptr;                         // not owned; outlives this

  // Luma resampled to yaw-linear columns (see `angleLut`), values 0..255; row 0 is the bottom.
  std::vector<float> correlationImage;  // kCorrelationSize^2, empty until computed / after use
  std::array<std::uint8_t, 16 * 16> thumb16{};  // mean luma, top row first
  std::array<std::uint8_t, 4 * 4> thumb4{};
  bool hasThumbs = false;

  fram* left = nullptr;  // neighbours; null at the ends of an open strip
  fram* right = nullptr;

  // Left-overlap blending parameters.
  float overlapEdge = 0;
  float overlapRatio = 1;
  float gain = 1;
  float rampStretch = 1;
  float blendZone = 0;

  float yaw = 0;
  float shift = 0.75f;      // offset to the left neighbour, fraction of the frame width
  float verticalShift = 0;  // vertical offset to the left neighbour, fraction of the height
  float peakValue = 0;      // NCC value of the peak that gave `shift` (0: window midpoint)
  // How sure `shift` is and how well the seam meets (see FineAlign): the standard error of the
  // shift as a yaw (radians; 0 when not measured), the overlap's NCC at the shift, the peaks'
  // curvature across columns and how many windows of the overlap agreed (0: the correlation
  // peak alone placed the frame).
  float shiftSigma = 0;
  float seamNcc = 0;
  float peakSharpness = 0;
  int fineWindows = 0;

  // Warped texture coordinates: v at the top and bottom edge of the quad, each linear in u
  // (v = vBottom0 + vBottomSlope * u at the bottom, likewise at the top).
  float vTop0 = 1, vTopSlope = 0, vBottom0 = 0, vBottomSlope = 0;

  int index = 0;    // photo number in the capture (0 for the first photo)
  float roll = 0;   // the roll the photo was turned by (radians, before the tolerance clamp)
  float pitch = 0;  // the camera's pitch at the shot as the tracker measured it (radians)
};

}  // namespace kv::capture
