/*
 * Reads a JPEG band of a panorama and builds from it a whole-sphere equirectangular scene as wide
 * as the band and half as high, each output row copied from the band row at that row's pitch.
 */
#include "capture/sim/PhotoScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace kv::capture::sim {

Result<RgbImage> loadPhotoScene(const std::filesystem::path &band, double topDegrees,
                                double bottomDegrees) {
  std::ifstream in(band, std::ios::binary);
  if (!in) return Error("cannot read the scene " + band.string());
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto image = decodeJpegRgb(bytes);
  if (!image) return image.error().withContext(band.string());
  if (!(topDegrees > bottomDegrees) || topDegrees > 90 || bottomDegrees < -90)
    return Error("the scene's pitch range is not a band of the sphere");
  const int width = image->width, height = width / 2;
  RgbImage scene(width, height);
  // Band rows per degree of pitch; for example, a 400-row band from 40 to -40 degrees gives 5.
  const double bandRowsPerDegree = image->height / (topDegrees - bottomDegrees);
  for (int y = 0; y < height; ++y) {
    const double pitch = 90.0 - (y + 0.5) * 180.0 / height;
    // The row of the band at this pitch. Pitches outside the band clamp to row 0 or the last row:
    // with height 1000, y = 0 is pitch 89.91, and (40 - 89.91) * 5 is below 0, so it takes row 0.
    const int src =
        std::clamp(static_cast<int>(std::floor((topDegrees - pitch) * bandRowsPerDegree)), 0,
                   image->height - 1);
    std::memcpy(scene.row(y), image->row(src), static_cast<std::size_t>(width) * 3);
  }
  return scene;
}

}  // namespace kv::capture::sim
