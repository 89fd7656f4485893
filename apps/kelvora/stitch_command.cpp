// `kelvora stitch CAPTURE_DIR`: stitches a recorded capture (photos "%i.jpeg" with
// "oridata.plist", the engine's auto-save layout) exactly as a live capture would: photos added
// in order with their roll and yaw windows, then finish and the export, and writes the panorama
// with its metadata.
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>

#include "Cli.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/output/AutoSaveDirectory.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "capture/stitch/output/SeamReport.h"
#include "capture/stitch/pano.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

struct StitchOptions {
  std::string captureDir;
  std::string output;
  int height = 0;
  int width = 0;
  int maxWidth = 0;
  std::optional<double> latitude, longitude;
  std::string report;
  double focal = 0;
  bool integerPeak = false;
  bool noFineAlignment = false;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int runStitch(kv::cli::Context& ctx, const StitchOptions& opt) {
  namespace fs = std::filesystem;
  using kv::capture::pano;
  const auto start = std::chrono::steady_clock::now();
  // The global -v may not be applied yet when a subcommand's callback runs; apply it here.
  kv::platform::Logging::setVerboseLevel(ctx.verbose);
  const fs::path dir = opt.captureDir;
  auto record = kv::capture::readAutoSaveDirectory(dir);
  if (!record) return kv::cli::fail(dir.string() + ": " + record.error().message);
  if (record->images.empty()) return kv::cli::fail(dir.string() + ": the capture has no photos");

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
  if (focal <= 0)
    return kv::cli::fail("no focal length in the photos' Exif (FocalLengthIn35mmFilm); give --focal");

  pano p;
  p.setSubpixelPeak(!opt.integerPeak);
  p.setFineAlignment(!opt.noFineAlignment);
  p.setUp(static_cast<float>(focal), -1, 3, kv::capture::kDefaultTolerance, !record->fullres);
  const int direction = record->ori == -1 ? -1 : 1;
  int placed = 0;
  double addSeconds = 0;
  for (std::size_t i = 0; i < photoCount; ++i) {
    kv::cli::progressLine("stitching photo " + std::to_string(i + 1) + " of " +
                          std::to_string(photoCount));
    auto bytes = readPhoto(i);
    const auto t = std::chrono::steady_clock::now();
    // An unreadable photo still goes to the engine (as no bytes), which drops it and keeps its
    // yaw window for the next photo.
    const std::vector<std::uint8_t> none;
    kv::Status added = p.loadImage(bytes ? *bytes : none, record->images[i], direction);
    addSeconds += secondsSince(t);
    if (!added) {
      const std::string why = bytes ? added.error().message
                                    : "missing or unreadable (" + bytes.error().message + ")";
      std::cerr << "kelvora: photo " << i << " dropped: " << why << "\n";
      continue;
    }
    ++placed;
  }
  kv::cli::progressLine("stitched", true);
  if (placed == 0) return kv::cli::fail("no photo of the capture could be decoded");

  const auto finishStart = std::chrono::steady_clock::now();
  p.finish(record->is360 ? 0 : 1);
  const int height = opt.height > 0 ? opt.height : (opt.width > 0 ? 0 : 1300);
  // With only a width given, take the height that keeps the pixels square for that width.
  int exportHeight = height;
  if (exportHeight == 0) {
    const float e = p.pitchMax - p.pitchMin;
    const float g = p.openState() == 1 ? p.yawMax - p.yawMin : 2 * std::numbers::pi_v<float>;
    exportHeight = static_cast<int>(std::lround(e * opt.width / g));
  }
  auto jpeg = p.encodeEquirect(exportHeight, opt.width, opt.maxWidth);
  if (!jpeg) return kv::cli::fail("export: " + jpeg.error().message);
  const double finishSeconds = secondsSince(finishStart);

  kv::capture::PanoramaShape shape;
  shape.closed = p.openState() == 0;
  shape.sourcePhotos = placed;
  auto tagged = opt.latitude
                    ? kv::capture::attributedImageDataWithFovX(*jpeg, p.fovDegrees(), *opt.latitude,
                                                               *opt.longitude, shape)
                    : kv::capture::attributedImageDataWithFovX(*jpeg, p.fovDegrees(), shape);
  if (!tagged) return kv::cli::fail("metadata: " + tagged.error().message);
  const fs::path out = opt.output.empty() ? dir / "panorama.jpg" : fs::path(opt.output);
  kv::Status written = kv::platform::writeFileAtomically(out, *tagged);
  if (!written) return kv::cli::fail(out.string() + ": " + written.error().message);
  auto size = kv::capture::readJpegHeader(*tagged);
  const int w = size ? size->width : 0, h = size ? size->height : 0;
  const double total = secondsSince(start);

  nlohmann::json summary = {{"output", out.string()},
                            {"fovx", p.fovDegrees()},
                            {"closed", p.openState() == 0},
                            {"width", w},
                            {"height", h},
                            {"photos", static_cast<int>(photoCount)},
                            {"placed", placed},
                            {"addSeconds", addSeconds},
                            {"finishSeconds", finishSeconds},
                            {"seconds", total}};
  if (!opt.report.empty()) {
    const double deg = 180 / std::numbers::pi;
    nlohmann::json report = summary;
    report["halfFovXDegrees"] = p.halfFovX() * deg;
    report["frames"] = kv::capture::seamReportJson(p.frameReports());
    kv::Status s = kv::platform::writeFileAtomically(opt.report, report.dump(2) + "\n");
    if (!s) return kv::cli::fail(opt.report + ": " + s.error().message);
  }
  if (ctx.json) {
    kv::cli::printJson(summary);
  } else {
    std::cout << out.string() << ": " << p.fovDegrees() << " degrees"
              << (p.openState() == 0 ? " (closed)" : "") << ", " << w << " x " << h << ", "
              << placed << " of " << photoCount << " photos, " << total << " s\n";
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto opt = std::make_shared<StitchOptions>();
  auto* cmd = app.add_subcommand("stitch", "Stitch a recorded capture into a panorama JPEG");
  cmd->add_option("capture_dir", opt->captureDir,
                  "Capture directory: photos \"0.jpeg\", \"1.jpeg\", ... and \"oridata.plist\"")
      ->required();
  cmd->add_option("-o,--output", opt->output, "Output JPEG (default: CAPTURE_DIR/panorama.jpg)");
  auto* height = cmd->add_option("--height", opt->height, "Panorama height in pixels (default 1300)")
                     ->check(CLI::Range(1, 65500));
  auto* width = cmd->add_option("--width", opt->width, "Panorama width in pixels")
                    ->check(CLI::Range(1, 65500));
  height->excludes(width);
  cmd->add_option("--max-width", opt->maxWidth, "Largest width; the height shrinks to fit")
      ->check(CLI::Range(1, 65500));
  auto* lat = cmd->add_option_function<double>(
      "--lat", [opt](double v) { opt->latitude = v; }, "Latitude for the GPS tags (degrees)");
  auto* lng = cmd->add_option_function<double>(
      "--lng", [opt](double v) { opt->longitude = v; }, "Longitude for the GPS tags (degrees)");
  lat->check(CLI::Range(-90.0, 90.0))->needs(lng);
  lng->check(CLI::Range(-180.0, 180.0))->needs(lat);
  cmd->add_option("--report", opt->report,
                  "Write each frame's yaw, shift, vertical shift, gain, peak and seam quality "
                  "as JSON");
  cmd->add_option("--focal", opt->focal,
                  "Focal length, 35 mm equivalent (default: the photos' Exif)")
      ->check(CLI::Range(1.0, 2000.0));
  cmd->add_flag("--integer-peak", opt->integerPeak,
                "Keep the integer correlation peak (no sub-pixel refinement)");
  cmd->add_flag("--no-fine-alignment", opt->noFineAlignment,
                "Skip the check of each pair on textured windows at the finer scale");
  cmd->callback([&ctx, opt] { ctx.exitCode = runStitch(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(stitch, add);
