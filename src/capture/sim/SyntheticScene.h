// A synthetic 360-degree scene for the virtual camera: an equirectangular RGB image (column 0
// at yaw +pi, yaw decreasing to the right; row 0 at pitch +pi/2) with a sky of clouds, a ring of
// buildings with windows, trees and poles, and a textured ground, so that structure exists at
// every scale and in every direction. Deterministic for a given seed. No thread affinity.
#pragma once

#include <cstdint>

#include "capture/stitch/Image.h"

namespace kv::capture::sim {

RgbImage makeSyntheticScene(int width, int height, std::uint32_t seed = 1);

}  // namespace kv::capture::sim
