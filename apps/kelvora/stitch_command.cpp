// `kelvora stitch CAPTURE_DIR`: stitches a recorded capture (photos "%i.jpeg" with
// "oridata.plist", the engine's auto-save layout) exactly as a live capture would, and writes the
// panorama JPEG with its metadata; with --import it also joins the local gallery.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "AppSession.h"
#include "CaptureStitch.h"
#include "Cli.h"
#include "GalleryImport.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

namespace fs = std::filesystem;

// Filled by the parser before the callback runs. stitch carries the engine's settings, while
// captureDir, output and report are only turned into settings inside runStitch. An empty output
// means the default file, and an empty report means no report.
struct StitchOptions {
  kv::cli::CaptureStitchOptions stitch;
  std::string captureDir;
  std::string output;
  std::string report;
  bool import = false;
};

// The panorama is a JPEG: another extension would name a file whose content is not what its
// name says.
bool hasJpegExtension(const fs::path& file) {
  std::string ext = file.extension().string();
  // The cast to unsigned char keeps std::tolower defined for bytes above 127; lowercasing lets
  // ".JPG" and ".Jpeg" pass, while a name with no extension yields "" and fails.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg";
}

// Returns the process exit code. The output name is checked before any stitching so that a bad
// name costs nothing; then the command stitches, writes the JPEG, optionally imports it, writes
// the report and prints the summary, in that order.
int runStitch(kv::cli::Context& ctx, StitchOptions& opt) {
  const auto start = std::chrono::steady_clock::now();
  // The global -v may not be applied yet when a subcommand's callback runs; apply it here.
  kv::platform::Logging::setVerboseLevel(ctx.verbose);
  const fs::path out =
      opt.output.empty() ? fs::path(opt.captureDir) / "panorama.jpg" : fs::path(opt.output);
  if (!hasJpegExtension(out)) {
    return kv::cli::usageError(out.string() +
                               ": the panorama is a JPEG image; name it .jpg or "
                               ".jpeg");
  }
  // These two settings are copied in here rather than bound by the parser. Per-frame data is
  // requested only when --report names a file.
  opt.stitch.captureDir = opt.captureDir;
  opt.stitch.frameReport = !opt.report.empty();
  auto stitched = kv::cli::stitchCaptureDirectory(opt.stitch);
  if (!stitched) return kv::cli::fail(stitched.error().message, kv::cli::kErrorCapture);
  // A nonzero result is passed on as the exit code. The JPEG is written before any import, so a
  // failed import or report still leaves the panorama on disk.
  if (int failed = kv::cli::writeOutputFile(out, stitched->jpeg)) return failed;
  std::optional<std::int64_t> id;
  if (opt.import) {
    auto host = kv::cli::launchApplication(ctx);
    if (!host) return 1;
    // The imported id is the gallery's id for the new panorama. It is stored in the documents
    // directory of the context's paths.
    auto imported = kv::cli::importPanoramaJpeg(*host, ctx.paths.documents, stitched->jpeg);
    // The application is shut down before the result is checked, so it stops on success and on
    // failure alike.
    host->terminate();
    if (!imported) return kv::cli::fail("import: " + imported.error().message);
    id = *imported;
  }
  // Covers the whole command, including the file write and the import, not only the engine's add
  // and finish phases.
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  nlohmann::json summary = {{"output", out.string()},
                            {"horizontalFovDegrees", stitched->horizontalFovDegrees},
                            {"closed", stitched->closed},
                            {"widthPixels", stitched->width},
                            {"heightPixels", stitched->height},
                            {"photoCount", stitched->photoCount},
                            {"photosPlaced", stitched->photosPlaced},
                            {"addSeconds", stitched->addSeconds},
                            {"finishSeconds", stitched->finishSeconds},
                            {"seconds", total},
                            {"id", id ? nlohmann::json(*id) : nlohmann::json(nullptr)}};
  if (!opt.report.empty()) {
    // The report repeats the summary and adds the half field of view and the per-frame data. Only
    // the report holds those two fields.
    nlohmann::json report = summary;
    report["halfFovXDegrees"] = stitched->halfFovXDegrees;
    report["frames"] = stitched->frames;
    kv::Status s = kv::platform::writeFileAtomically(opt.report, report.dump(2) + "\n");
    if (!s) return kv::cli::fail(opt.report + ": " + s.error().message, kv::cli::kErrorFile);
  }
  if (ctx.json) {
    kv::cli::printJson(summary);
  } else {
    std::cout << out.string() << ": " << stitched->horizontalFovDegrees << " degrees"
              << (stitched->closed ? " (closed)" : "") << ", " << stitched->width << " x "
              << stitched->height << ", " << stitched->photosPlaced << " of "
              << stitched->photoCount << " photos, " << total << " s\n";
    if (id) std::cout << "Added to the gallery as panorama " << *id << ".\n";
  }
  return 0;
}

// The options live in a shared_ptr captured by the lambdas and the callback, so they outlive this
// function until parsing is done.
void add(CLI::App& app, kv::cli::Context& ctx) {
  auto opt = std::make_shared<StitchOptions>();
  auto* cmd = app.add_subcommand("stitch", "Stitch a recorded capture into a panorama JPEG");
  cmd->group(kv::cli::kGroupCapture);
  cmd->add_option("capture_dir", opt->captureDir,
                  "Capture directory: photos \"0.jpeg\", \"1.jpeg\", ... and \"oridata.plist\"")
      ->required()
      ->option_text("CAPTURE_DIR");
  cmd->add_option("-o,--output", opt->output,
                  "Output JPEG, .jpg or .jpeg (default: CAPTURE_DIR/panorama.jpg)")
      ->option_text("FILE");
  auto* height = cmd->add_option("--height", opt->stitch.height,
                                 "Panorama height in pixels, 1 to 65500 (default 1300)")
                     ->check(CLI::Range(1, 65500));
  auto* width = cmd->add_option("--width", opt->stitch.width,
                                "Panorama width in pixels, 1 to 65500; the height follows")
                    ->check(CLI::Range(1, 65500));
  // CLI11 rejects a command line that gives both sizes; the other dimension follows from the one
  // given.
  height->excludes(width);
  auto* full = cmd->add_flag("--full-resolution", opt->stitch.fullResolution,
                             "At the photos' own scale (about 2200 pixels high from 2592 x 1936 "
                             "photos); the photos are read again, memory stays bounded");
  // --full-resolution cannot be combined with either size. --max-width is not excluded and can
  // still cap it.
  full->excludes(height)->excludes(width);
  cmd->add_option("--max-width", opt->stitch.maxWidth,
                  "Largest width in pixels; the height shrinks to fit")
      ->check(CLI::Range(1, 65500));
  // The value reaches the options only through the lambda, and only when the option appears.
  auto* lat = cmd->add_option_function<double>(
      "--lat", [opt](double v) { opt->stitch.latitude = v; },
      "Latitude for the GPS tags, degrees (-90 to 90; with --lng)");
  auto* lng = cmd->add_option_function<double>(
      "--lng", [opt](double v) { opt->stitch.longitude = v; },
      "Longitude for the GPS tags, degrees (-180 to 180; with --lat)");
  // Each coordinate needs the other, so a lone --lat or --lng is a usage error.
  lat->check(CLI::Range(-90.0, 90.0))->needs(lng);
  lng->check(CLI::Range(-180.0, 180.0))->needs(lat);
  cmd->add_option("--report", opt->report,
                  "Write each frame's yaw, shift, vertical shift, gain, peak and seam quality "
                  "as JSON")
      ->option_text("FILE");
  cmd->add_option("--focal", opt->stitch.focal,
                  "Focal length, 35 mm equivalent, 1 to 2000 (default: the photos' Exif)")
      ->check(CLI::Range(1.0, 2000.0));
  cmd->add_flag("--integer-peak", opt->stitch.integerPeak,
                "Keep the integer correlation peak (no sub-pixel refinement)");
  cmd->add_flag("--import", opt->import, "Also add the panorama to the local gallery");
  cmd->add_flag("--no-fine-alignment", opt->stitch.noFineAlignment,
                "Skip the check of each pair on textured windows at the finer scale");
  // ctx is captured by reference and must outlive command-line parsing; the exit code travels back
  // through it.
  cmd->callback([&ctx, opt] { ctx.exitCode = runStitch(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(stitch, add);
