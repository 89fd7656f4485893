#include "CaptureStitch.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <iostream>
#include <numbers>

#include "Cli.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/output/AutoSaveDirectory.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/output/SeamReport.h"
#include "capture/stitch/pano.h"
#include "platform/Files.h"

namespace kv::cli {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

Result<StitchedCapture> stitchCaptureDirectory(const CaptureStitchOptions& opt) {
  namespace fs = std::filesystem;
  using kv::capture::pano;
  const fs::path& dir = opt.captureDir;
  auto record = kv::capture::readAutoSaveDirectory(dir);
  if (!record) return record.error().withContext(dir.string());
  if (record->images.empty()) return Error(dir.string() + ": the capture has no photos");

  // Photos are read one at a time as they are stitched, as a live capture receives them: the
  // whole capture is never in memory at once.
  const std::size_t photoCount = record->images.size();
  auto readPhoto = [&dir](std::size_t i) {
    return kv::platform::readFile(dir / kv::capture::photoFileName(static_cast<int>(i)));
  };
  // The focal length: given, or the first readable photo's Exif (35 mm equivalent).
  double focal = opt.focal;
  for (std::size_t i = 0; i < photoCount && focal <= 0; ++i) {
    auto bytes = readPhoto(i);
    if (bytes) focal = kv::capture::focalLength35mmOfJpeg(*bytes);
  }
  if (focal <= 0) {
    return Error("no focal length in the photos' Exif (FocalLengthIn35mmFilm); give --focal");
  }

  StitchedCapture out;
  out.photoCount = static_cast<int>(photoCount);
  // The next photos are read, decoded and rendered on the engine's workers while the current one
  // is aligned (declared before the engine, which may still be decoding them when the function
  // returns).
  constexpr std::size_t kAhead = 2;
  std::deque<decltype(readPhoto(0))> ahead;
  pano p;
  p.setSubpixelPeak(!opt.integerPeak);
  p.setFineAlignment(!opt.noFineAlignment);
  p.setUp(static_cast<float>(focal), kv::capture::OpenState::kUndecided, 3,
          kv::capture::kDefaultTolerance, !record->fullres);
  const auto direction =
      record->ori == -1 ? kv::capture::TurnDirection::kRight : kv::capture::TurnDirection::kLeft;
  // The roll exactly as loadImage will take it, so that the worker's frame is the add's.
  auto rollOf = [&](std::size_t i) { return static_cast<float>(record->images[i].r); };
  auto offer = [&](std::size_t i) {
    ahead.push_back(readPhoto(i));
    if (ahead.back()) p.decodeAhead(*ahead.back(), rollOf(i));
  };
  for (std::size_t i = 0; i < std::min(kAhead, photoCount); ++i) offer(i);
  for (std::size_t i = 0; i < photoCount; ++i) {
    progressLine("stitching photo " + std::to_string(i + 1) + " of " + std::to_string(photoCount));
    auto bytes = std::move(ahead.front());
    ahead.pop_front();
    if (i + kAhead < photoCount) offer(i + kAhead);
    const auto t = std::chrono::steady_clock::now();
    // An unreadable photo still goes to the engine (as no bytes), which drops it and keeps its
    // yaw window for the next photo.
    const std::vector<std::uint8_t> none;
    kv::Status added = p.loadImage(bytes ? *bytes : none, record->images[i], direction);
    out.addSeconds += secondsSince(t);
    if (!added) {
      const std::string why =
          bytes ? added.error().message : "missing or unreadable (" + bytes.error().message + ")";
      std::cerr << "kelvora: photo " << i << " dropped: " << why << "\n";
      continue;
    }
    ++out.photosPlaced;
  }
  progressLine("stitched", true);
  if (out.photosPlaced == 0) return Error("no photo of the capture could be decoded");

  const auto finishStart = std::chrono::steady_clock::now();
  p.finish(record->is360 ? kv::capture::OpenState::kClosed : kv::capture::OpenState::kOpen);
  int exportHeight = opt.height > 0 ? opt.height : (opt.width > 0 ? 0 : 1300);
  // With only a width given, take the height that keeps the pixels square for that width.
  if (exportHeight == 0) {
    const float e = p.pitchMax - p.pitchMin;
    const float g = p.openState() == kv::capture::OpenState::kOpen ? p.yawMax - p.yawMin
                                                                   : 2 * std::numbers::pi_v<float>;
    exportHeight = static_cast<int>(std::lround(e * opt.width / g));
  }
  auto jpeg =
      opt.fullResolution
          ? p.encodeEquirectFullResolution(
                [&readPhoto](int index) { return readPhoto(static_cast<std::size_t>(index)); },
                opt.maxWidth)
          : p.encodeEquirect(exportHeight, opt.width, opt.maxWidth);
  if (!jpeg) return jpeg.error().withContext("export");
  out.finishSeconds = secondsSince(finishStart);

  kv::capture::PanoramaShape shape;
  shape.closed = p.openState() == kv::capture::OpenState::kClosed;
  shape.sourcePhotos = out.photosPlaced;
  auto tagged = opt.latitude
                    ? kv::capture::attributedImageDataWithFovX(*jpeg, p.fovDegrees(), *opt.latitude,
                                                               *opt.longitude, shape)
                    : kv::capture::attributedImageDataWithFovX(*jpeg, p.fovDegrees(), shape);
  if (!tagged) return tagged.error().withContext("metadata");
  out.jpeg = std::move(*tagged);
  auto size = kv::capture::readJpegHeader(out.jpeg);
  out.width = size ? size->width : 0;
  out.height = size ? size->height : 0;
  out.horizontalFovDegrees = p.fovDegrees();
  out.closed = p.openState() == kv::capture::OpenState::kClosed;
  const double deg = 180 / std::numbers::pi;
  out.halfFovXDegrees = p.halfFovX() * deg;
  if (opt.frameReport) out.frames = kv::capture::seamReportJson(p.frameReports());
  return out;
}

}  // namespace kv::cli
