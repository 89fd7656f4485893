// PanoramaProcessor: what the service does with an uploaded panorama before it is published. The
// equirectangular JPEG becomes six cube faces (single images) and a multi-resolution tile pyramid
// of 512-pixel tiles, plus three thumbnails. Files under `outDir`:
//   faces/{left,front,right,back,up,down}.jpg       one image per face (at most 1024 px)
//   tiles/{side}/{level}/{row}_{column}.jpg         level 0 is the largest; rows and columns from 0
//   thumb.jpg (400 px wide), facebook.jpg (600 px wide), square.jpg (200 x 200)
//
// Geometry. The image covers `horizontalFovDeg` around and `verticalFovDeg` up and down, centred
// on the horizon; its centre column looks along the front face. Axes: +z front, +x right, +y up;
// longitude grows to the right, latitude upwards. Directions outside the image are black.
// Face pixels (u, v) in [-1, 1], u to the right and v downwards on the face:
//   front (u, -v, 1)   right (1, -v, -u)   back (-u, -v, -1)   left (-1, -v, u)
//   up (u, 1, v)       down (u, -1, -v)
// Images are 8-bit RGB, rows top to bottom, no padding.
//
// Pure function; runs on the service's processing thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/Result.h"

namespace kv::devservice {

inline constexpr int kTileSize = 512;
inline constexpr const char* kCubeSides[6] = {"left", "front", "right", "back", "up", "down"};

struct ProcessedPanorama {
  int width = 0;
  int height = 0;
  // Face edge in pixels per pyramid level, largest first. The last entry is a preview level the
  // viewer configuration does not list, so there are always at least two.
  std::vector<int> levels;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

Result<RgbImage> decodeJpeg(std::span<const std::uint8_t> jpeg);
Result<std::vector<std::uint8_t>> encodeJpeg(const RgbImage& image, int quality = 85);

// Renders one cube face (`side` index into kCubeSides) of edge `size` from an equirectangular
// image, with bilinear sampling.
RgbImage renderCubeFace(const RgbImage& equirect, int side, int size, double horizontalFovDeg,
                        double verticalFovDeg);

// Face edges of the pyramid for an image `width` pixels wide covering `horizontalFovDeg`.
std::vector<int> pyramidLevels(int width, double horizontalFovDeg);

// Decodes, renders and writes everything. A JPEG that cannot be read is an error (the service
// then marks the panorama failed). Non-positive fields of view are taken from the image: 360
// around and the height's share of it up and down.
Result<ProcessedPanorama> processPanorama(std::span<const std::uint8_t> jpeg,
                                          double horizontalFovDeg, double verticalFovDeg,
                                          const std::filesystem::path& outDir);

}  // namespace kv::devservice
