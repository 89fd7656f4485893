// Metadata of the exported panorama: the Exif comment with the horizontal field of view, the
// capture date and the GPS position, plus photo-sphere XMP (GPano) so that other panorama
// viewers recognise the file; and the attribute dictionary that travels with the image to the
// store. Exiv2 does the reading and writing; its exceptions stay inside ImageMetadata.cpp.
// Free functions; no thread affinity (Exiv2 is set up once, thread-safely).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace kv::capture {

// What the capture knows about the panorama beyond its pixels, for the GPano fields.
struct PanoramaShape {
  bool closed = false;     // a full 360-degree circle
  int sourcePhotos = 0;    // photos stitched (0: field left out)
};

// Returns new JPEG bytes: Exif UserComment "Kelvora-compatible; HFOV=<fovx>", DateTimeOriginal
// (now, local time), GPS latitude/longitude with their references, GPano XMP; every other
// property of the input is kept. A buffer that is not a readable image is an error
// ("Could not create image destination" / "Could not create data from image destination").
Result<std::vector<std::uint8_t>> attributedImageDataWithFovX(
    std::span<const std::uint8_t> jpeg, double fovx, double latitude, double longitude,
    const PanoramaShape& shape = {});
// The same without GPS (no position known).
Result<std::vector<std::uint8_t>> attributedImageDataWithFovX(
    std::span<const std::uint8_t> jpeg, double fovx, const PanoramaShape& shape = {});

// {"fovx", "fovy", "latitude", "longitude"} for the image (fovy from the pixel size).
Result<nlohmann::json> attributedDictionaryWithFovX(std::span<const std::uint8_t> jpeg,
                                                     double fovx, double latitude,
                                                     double longitude);
// fovy = 2 atan(H / W tan(fovx / 2)) in degrees, with the single-precision constants kept.
double fovYForImage(int width, int height, double fovx);

// Conversions (degrees).
double latitudeWithLatitude(double latitude);    // |latitude|
double longitudeWithLongitude(double longitude);  // |longitude|
std::string latitudeRefWithLatitude(double latitude);     // "S" below 0, else "N"
std::string longitudeRefWithLongitude(double longitude);  // "W" below 0, else "E"

// "Kelvora-compatible; HFOV=<fovx>", the number written as the platform's number text
// (integers without a fraction: "360"; others shortest: "36.5").
std::string userCommentWithFovX(double fovx);

// The Exif FocalLengthIn35mmFilm of a camera photo, 0 when absent or unreadable.
double focalLength35mmOfJpeg(std::span<const std::uint8_t> jpeg);

// Read back, for tests and `kelvora stitch --report`: the tags written above.
struct PanoramaMetadata {
  std::string userComment;
  std::string dateTimeOriginal;
  bool hasGps = false;
  double latitude = 0, longitude = 0;  // absolute values
  std::string latitudeRef, longitudeRef;
  std::string projectionType;  // GPano
  int fullWidth = 0, fullHeight = 0, croppedWidth = 0, croppedHeight = 0, croppedLeft = 0,
      croppedTop = 0, sourcePhotos = 0;
};
Result<PanoramaMetadata> readPanoramaMetadata(std::span<const std::uint8_t> jpeg);

}  // namespace kv::capture
