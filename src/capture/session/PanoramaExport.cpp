#include "capture/session/PanoramaExport.h"

#include <chrono>
#include <system_error>

#include "capture/session/DeviceCategory.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/output/Thumbnail.h"
#include "platform/Files.h"

namespace kv::capture {
namespace {

struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

Result<CapturedPanorama> exportCapturedPanorama(Monitor& monitor, const DeviceProfile& device,
                                                int fovx,
                                                const std::optional<platform::GeoLocation>& where,
                                                const std::filesystem::path& workFile,
                                                int sourcePhotos, PanoramaExportTimes* times) {
  RemoveOnExit cleanup{workFile};
  // What an export killed in the middle left in the same folder (the work file of that run is
  // replaced by this one's, then deleted).
  if (workFile.has_parent_path()) platform::removeStaleTemporaryFiles(workFile.parent_path());
  auto t0 = std::chrono::steady_clock::now();
  const int height = shooterResolutionHeight(device);
  if (Status s = monitor.genEquiAt(workFile, static_cast<unsigned>(height), 0, 0); !s) {
    return s.error().withContext("panorama export");
  }
  auto bytes = platform::readFile(workFile);
  if (!bytes) return bytes.error().withContext("panorama export");
  if (times) times->writeSeconds = secondsSince(t0);

  t0 = std::chrono::steady_clock::now();
  const double latitude = where ? where->latitude : 0.0;
  const double longitude = where ? where->longitude : 0.0;
  PanoramaShape shape;
  shape.closed = fovx >= 360;
  shape.sourcePhotos = sourcePhotos;
  auto data = attributedImageDataWithFovX(*bytes, fovx, latitude, longitude, shape);
  if (!data) return data.error();
  auto attributes = attributedDictionaryWithFovX(*data, fovx, latitude, longitude);
  if (!attributes) return attributes.error();
  auto thumbnail = thumbnailDataWithData(*data, device.isPad, device.screenScale);
  if (!thumbnail) return thumbnail.error().withContext("thumbnail");
  if (times) times->metadataSeconds = secondsSince(t0);
  return CapturedPanorama{std::move(*data), std::move(*attributes), std::move(*thumbnail)};
}

}  // namespace kv::capture
