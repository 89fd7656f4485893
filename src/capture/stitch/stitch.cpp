/*
 * Builds a stitch's angle table for n columns spaced evenly in yaw, holding each column's source
 * position and vertical scale, and gives the correlation image's half-height tangent.
 */
#include "capture/stitch/stitch.h"

#include <cmath>

namespace kv::capture {

std::vector<float> makeAngleLut(float halfFovX, int n) {
  std::vector<float> lut(static_cast<std::size_t>(2) * n);
  const double h = halfFovX;
  for (int i = 0; i < n; ++i) {
    const double t = -h + i * 2.0 * h / n;
    // At t = -h the source column is 0; t stops one step short of +h, so the value 1 is never
    // reached.
    lut[i] = static_cast<float>(0.5 + 0.5 * std::tan(t) / std::tan(h));
    lut[n + i] = static_cast<float>(0.5 * std::cos(h) / std::cos(t));
  }
  return lut;
}

float correlationHalfHeightTan(float halfFovX, float frameHeight, float focal) {
  return 0.5f * std::cos(halfFovX) * frameHeight / focal;
}

stitch::stitch(float halfFovX, int n, int size)
    : correlator(n), angleLut(makeAngleLut(halfFovX, n)),
      weights(static_cast<std::size_t>(5) * size), frameSize(size) {}

}  // namespace kv::capture
