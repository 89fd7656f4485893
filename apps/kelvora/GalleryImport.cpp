/*
 * Adds a JPEG buffer to the gallery as a panorama. The stitcher's tag or a 2:1 shape gives the
 * field of view, and the GPS tags give a signed position. Attributes and a thumbnail are built
 * from the bytes, the panorama is stored in the host's context, and the image is written to the
 * documents folder.
 */
#include "GalleryImport.h"

#include <charconv>
#include <chrono>

#include "app/PanoramaFiles.h"
#include "capture/session/PanoramaExport.h"
#include "capture/session/PanoramaRecord.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/output/Thumbnail.h"
#include "platform/Files.h"

namespace kv::cli {
namespace {

// "...HFOV=<degrees>" in the user comment the stitcher writes.
std::optional<double> taggedFov(const std::string& userComment) {
  const auto at = userComment.find("HFOV=");
  if (at == std::string::npos) return std::nullopt;
  double fov = 0;
  // Parsing starts right after the five characters of "HFOV=". For example, "a HFOV=187.5 b"
  // yields 187.5, while "HFOV=abc", 0 or 400 yield no value.
  const char* begin = userComment.data() + at + 5;
  auto [end, ec] = std::from_chars(begin, userComment.data() + userComment.size(), fov);
  if (ec != std::errc() || end == begin || !(fov > 0 && fov <= 360)) return std::nullopt;
  return fov;
}

}  // namespace

Result<std::int64_t> importPanoramaJpeg(app::AppHost& host, const std::filesystem::path& documents,
                                        std::span<const std::uint8_t> jpeg) {
  auto size = capture::readJpegHeader(jpeg);
  if (!size) return Error("not a JPEG image: " + size.error().message);
  auto metadata = capture::readPanoramaMetadata(jpeg);
  std::optional<double> fov = metadata ? taggedFov(metadata->userComment) : std::nullopt;
  // An untagged 2:1 image, such as 8000 x 4000, is taken as a full 360-degree sphere.
  if (!fov && size->width == 2 * size->height) fov = 360;
  if (!fov) {
    return Error("not a panorama: no field of view tag (" + std::to_string(size->width) + " x " +
                 std::to_string(size->height) + " pixels, not 2:1)");
  }
  double lat = 0, lng = 0;
  if (metadata && metadata->hasGps) {
    // A southern or western reference negates the magnitude; without GPS the position stays 0, 0.
    lat = metadata->latitudeRef == "S" ? -metadata->latitude : metadata->latitude;
    lng = metadata->longitudeRef == "W" ? -metadata->longitude : metadata->longitude;
  }
  auto attributes = capture::attributedDictionaryWithFovX(jpeg, *fov, lat, lng);
  if (!attributes) return attributes.error().withContext("metadata");
  auto thumbnail = capture::thumbnailDataWithData(jpeg, /*tablet=*/false, /*screenScale=*/2);
  if (!thumbnail) return thumbnail.error().withContext("thumbnail");
  capture::CapturedPanorama captured{std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
                                     std::move(*attributes), std::move(*thumbnail)};
  store::Context* context = host.delegate().managedObjectContext();
  if (!context) return Error("the gallery store is not available");
  auto id = capture::storeCapturedPanorama(*context, captured, std::chrono::system_clock::now());
  if (!id) return id.error().withContext("gallery");
  // The file is named from the new row id, so it can only be written after storing succeeds.
  auto file = app::writePanoramaImage(documents, id->row, captured.data);
  if (!file) return file.error();
  return id->row;
}

}  // namespace kv::cli
