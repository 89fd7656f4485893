// Photo: one still image on its way from the camera to the stitcher (the photo dictionary):
// "ImageBytes" the JPEG as the camera delivered it, "exposure" in seconds (0.03 when the camera
// reports none) and, added by Monitor once the tracker has recorded the shot, "ImageData".
// Moved between threads, never shared.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/session/ShootingManager.h"

namespace kv::capture {

inline constexpr double kDefaultExposureSeconds = 0.03;

struct Photo {
  std::vector<std::uint8_t> imageBytes;
  double exposure = kDefaultExposureSeconds;
  std::optional<ImageData> imageData;
};

// Where the camera hands its photos (Monitor); called on the main thread.
class PhotoReceiver {
 public:
  virtual ~PhotoReceiver() = default;
  virtual void photoTaken(Photo photo) = 0;
};

}  // namespace kv::capture
