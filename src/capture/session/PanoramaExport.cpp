/*
 * Turns a finished stitch into the tagged equirectangular JPEG, the attribute dictionary and the
 * gallery thumbnail that a CapturedPanorama carries. Both entry points wrap the engine's write in
 * a callable and pass it to exportWith. exportWith clears stale temporaries, has the engine write
 * at the device's shooter height, reads the work file back, tags the bytes and builds the
 * attributes and thumbnail from the tagged bytes. The waiting form calls the monitor on the
 * caller's thread. The asynchronous form runs the same steps as the engine step of
 * onEngineThenMain and hands the result to `done` in the main step.
 */
#include "capture/session/PanoramaExport.h"

#include <chrono>
#include <system_error>

#include "capture/session/DeviceCategory.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/output/Thumbnail.h"
#include "platform/Files.h"

namespace kv::capture {
namespace {

// Deletes `path` when it goes out of scope. The error_code overload keeps a missing file or a
// failed removal from throwing out of a destructor.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// Elapsed steady-clock time as fractional seconds, for example 1250 ms gives 1.25. A steady clock
// is used so that a change of the wall clock cannot distort the timing.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The export once `write` has had the engine write the image into `workFile`.
template <typename Write>
Result<CapturedPanorama> exportWith(Write&& write, const DeviceProfile& device, int fovx,
                                    const std::optional<platform::GeoLocation>& where,
                                    const std::filesystem::path& workFile, int sourcePhotos,
                                    PanoramaExportTimes* times) {
  // Declared before every early return, so the work file is removed on each path out, including a
  // failed write, a failed read or a failed tag.
  RemoveOnExit cleanup{workFile};
  // What an export killed in the middle left in the same folder (the work file of that run is
  // replaced by this one's, then deleted).
  if (workFile.has_parent_path()) platform::removeStaleTemporaryFiles(workFile.parent_path());
  auto t0 = std::chrono::steady_clock::now();
  // The file is read only if the engine reports success. Otherwise the engine's error is returned
  // with the export context added.
  if (Status s = write(shooterResolutionHeight(device)); !s) {
    return s.error().withContext("panorama export");
  }
  auto bytes = platform::readFile(workFile);
  if (!bytes) return bytes.error().withContext("panorama export");
  // writeSeconds covers the engine write and the read-back together.
  if (times) times->writeSeconds = secondsSince(t0);

  t0 = std::chrono::steady_clock::now();
  // Without a fix both coordinates are 0.0.
  const double latitude = where ? where->latitude : 0.0;
  const double longitude = where ? where->longitude : 0.0;
  PanoramaShape shape;
  // A full turn or more counts as closed: 360 gives closed, 359 gives open.
  shape.closed = fovx >= 360;
  shape.sourcePhotos = sourcePhotos;
  auto data = attributedImageDataWithFovX(*bytes, fovx, latitude, longitude, shape);
  if (!data) return data.error();
  // The attributes and the thumbnail are derived from the tagged bytes in `data`, not from the raw
  // `bytes`, so tagging must succeed first.
  auto attributes = attributedDictionaryWithFovX(*data, fovx, latitude, longitude);
  if (!attributes) return attributes.error();
  auto thumbnail = thumbnailDataWithData(*data, device.isPad, device.screenScale);
  if (!thumbnail) return thumbnail.error().withContext("thumbnail");
  if (times) times->metadataSeconds = secondsSince(t0);
  return CapturedPanorama{std::move(*data), std::move(*attributes), std::move(*thumbnail)};
}

}  // namespace

Result<CapturedPanorama> exportCapturedPanorama(Monitor& monitor, const DeviceProfile& device,
                                                int fovx,
                                                const std::optional<platform::GeoLocation>& where,
                                                const std::filesystem::path& workFile,
                                                int sourcePhotos, PanoramaExportTimes* times) {
  // The engine's height parameter is unsigned here, so the profile's int height is cast. The two
  // zeros are passed through unchanged.
  auto write = [&](int height) {
    return monitor.genEquiAt(workFile, static_cast<unsigned>(height), 0, 0);
  };
  return exportWith(write, device, fovx, where, workFile, sourcePhotos, times);
}

void exportCapturedPanoramaAsync(Monitor& monitor, const DeviceProfile& device, int fovx,
                                 const std::optional<platform::GeoLocation>& where,
                                 const std::filesystem::path& workFile, int sourcePhotos,
                                 PanoramaExportDone done) {
  // One result slot is shared by both steps. The engine step fills it and the main step moves it
  // out into `done`. The shared_ptr keeps the slot alive between the two steps.
  auto outcome = std::make_shared<std::optional<Result<CapturedPanorama>>>();
  monitor.onEngineThenMain(
      [outcome, device, fovx, where, workFile, sourcePhotos](EngineManager& engine) {
        // No times pointer is passed in this form, so nothing is timed.
        auto write = [&](int height) { return engine.genEqui(workFile, height, 0, 0); };
        *outcome = exportWith(write, device, fovx, where, workFile, sourcePhotos, nullptr);
      },
      [outcome, done = std::move(done)] { done(std::move(**outcome)); });
}

}  // namespace kv::capture
