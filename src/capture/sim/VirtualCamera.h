// VirtualCamera: renders the photo a phone held upright takes of an equirectangular scene, as
// its camera delivers it: a 4:2:0 JPEG in the sensor's landscape layout with the picture on its
// side (the scene's top along the image's left edge, what Exif orientation 6 describes), with
// Exif Orientation 6 and FocalLengthIn35mmFilm set.
//
// Scene layout: column 0 at yaw +pi, yaw decreasing to the right; row 0 at pitch +pi/2.
// Pose (radians): yaw grows to the left, pitch up, roll counter-clockwise about the viewing axis
// as seen by the person holding the phone (the convention of ImageData). The engine turns such a
// photo upright by 90 degrees minus the roll.
//
// Value-like; no thread affinity (rendering may split rows over a second core).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/stitch/Image.h"
#include "platform/Result.h"

namespace kv::capture::sim {

struct CameraModel {
  int sensorWidth = 2592;   // landscape layout, as the sensor reads out
  int sensorHeight = 1936;
  float focal35mm = 34;     // the full sensor width is 36 mm
  int jpegQuality = 92;
  float vignetting = 0;     // brightness lost at the image corners, 0..1
  float noise = 0;          // standard deviation of sensor noise, in 8-bit levels
};

struct CameraPose {
  double yaw = 0;
  double pitch = 0;
  double roll = 0;
  float exposure = 1;  // brightness factor of this shot (auto exposure)
};

class VirtualCamera {
 public:
  VirtualCamera(std::shared_ptr<const RgbImage> scene, CameraModel model);

  const CameraModel& model() const { return model_; }
  // Focal length in sensor pixels.
  double focalPixels() const;

  // The sensor image (landscape, picture on its side).
  RgbImage renderSensorImage(const CameraPose& pose, std::uint32_t noiseSeed = 0) const;
  // The JPEG the camera delivers.
  Result<std::vector<std::uint8_t>> takePhoto(const CameraPose& pose,
                                              std::uint32_t noiseSeed = 0) const;

 private:
  std::shared_ptr<const RgbImage> scene_;
  CameraModel model_;
};

// Adds Exif Orientation and FocalLengthIn35mmFilm (and a make and model) to JPEG bytes.
Result<std::vector<std::uint8_t>> addCameraExif(std::span<const std::uint8_t> jpeg,
                                                int orientation, float focal35mm);

}  // namespace kv::capture::sim
