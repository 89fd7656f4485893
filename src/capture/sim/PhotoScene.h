// A 360-degree scene for the virtual camera made from a real photograph: a band
// of an equirectangular picture (the full circle of yaw, rows linear in pitch
// from `topDegrees` down to `bottomDegrees`, square pixels) placed in a whole
// sphere, the rows above and below the band repeating its first and last row.
// resources/scenes/ holds such bands (scripts/make-photo-scenes makes them). No
// thread affinity.
#pragma once

#include <filesystem>

#include "capture/stitch/Image.h"
#include "platform/Result.h"

namespace kv::capture::sim {

// The band's JPEG file; the scene is as wide as the band and half as high.
Result<RgbImage> loadPhotoScene(const std::filesystem::path &band, double topDegrees = 40,
                                double bottomDegrees = -40);

}  // namespace kv::capture::sim
