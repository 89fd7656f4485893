// PanoramaExport: what a shooting screen does when stitching has completed. Has the engine
// write the panorama at the device's height (Monitor::genEquiAt, which waits for the engine),
// tags it with its horizontal field of view, the capture date and the position (0, 0 without a
// fix: "N", "E"), makes its attribute dictionary and its gallery thumbnail, and deletes the
// work file. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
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

}  // namespace kv::capture
