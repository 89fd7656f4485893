// PanoramaExport: what a shooting screen does when stitching has completed. Has the engine
// write the panorama at the device's height, tags it with its horizontal field of view, the
// capture date and the position (0, 0 without a fix: "N", "E"), makes its attribute dictionary
// and its gallery thumbnail, and deletes the work file. Called on the main thread: the screens
// use the asynchronous form (the work runs on the engine thread and the main thread goes on
// drawing), the command line and benchmarks the waiting one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/session/DeviceHardware.h"
#include "capture/session/Monitor.h"
#include "platform/LocationSource.h"

namespace kv::capture {

struct CapturedPanorama {
  std::vector<std::uint8_t> data;       // the tagged equirectangular JPEG
  nlohmann::json attributes;            // {"fovx", "fovy", "latitude", "longitude"}
  std::vector<std::uint8_t> thumbnail;  // the gallery thumbnail JPEG
};

struct PanoramaExportTimes {
  double writeSeconds = 0;     // blend and JPEG export by the engine (real time)
  double metadataSeconds = 0;  // tags, attributes and thumbnail (real time)
};

// `workFile` is where the engine writes the image ("equi.jpg" in the documents directory on
// the device); it is deleted whatever happens. Stale temporary files of writes killed midway in
// that folder are removed first.
Result<CapturedPanorama> exportCapturedPanorama(Monitor& monitor, const DeviceProfile& device,
                                                int fovx,
                                                const std::optional<platform::GeoLocation>& where,
                                                const std::filesystem::path& workFile,
                                                int sourcePhotos = 0,
                                                PanoramaExportTimes* times = nullptr);

// The same on the engine thread (after the engine's queued work); `done` runs on the main thread
// with the result. A restart of the session before the export begins drops it, and `done` is not
// called.
using PanoramaExportDone = std::function<void(Result<CapturedPanorama> result)>;
void exportCapturedPanoramaAsync(Monitor& monitor, const DeviceProfile& device, int fovx,
                                 const std::optional<platform::GeoLocation>& where,
                                 const std::filesystem::path& workFile, int sourcePhotos,
                                 PanoramaExportDone done);

}  // namespace kv::capture
