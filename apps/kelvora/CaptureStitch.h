// Stitching a recorded capture directory (photos "%i.jpeg" with "oridata.plist", the engine's
// auto-save layout) exactly as a live capture would: photos added in order with their roll and
// yaw windows, one at a time, then finish and the export, and the metadata tags. Used by
// `kelvora stitch` and `kelvora gallery import CAPTURE_DIR`. Main thread (the engine runs its
// own threads inside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace kv::cli {

struct CaptureStitchOptions {
  std::filesystem::path captureDir;
  int height = 0;  // 0: 1300, or from the width
  int width = 0;
  int maxWidth = 0;
  std::optional<double> latitude, longitude;
  double focal = 0;  // 0: from the photos' Exif
  bool integerPeak = false;
  bool noFineAlignment = false;  // skip the check of each pair on textured windows
  bool frameReport = false;      // fill StitchedCapture::frames
  // At the photos' own scale (the photos are read and decoded again, a band of rows at a time);
  // height and width are then ignored, maxWidth still applies.
  bool fullResolution = false;
};

struct StitchedCapture {
  std::vector<std::uint8_t> jpeg;  // tagged with its field of view, date and position
  double horizontalFovDegrees = 0;
  bool closed = false;
  int width = 0, height = 0;
  int photoCount = 0, photosPlaced = 0;
  double addSeconds = 0, finishSeconds = 0;
  double halfFovXDegrees = 0;
  nlohmann::json frames;  // with frameReport: each pair's placement and seam quality
};

// Photos that cannot be read are dropped with a line on standard error.
Result<StitchedCapture> stitchCaptureDirectory(const CaptureStitchOptions& options);

}  // namespace kv::cli
