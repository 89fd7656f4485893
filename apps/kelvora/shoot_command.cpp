// `kelvora shoot --simulate`: one whole capture on the simulated rig, exactly as the shooting
// screen runs it: the session with its tracker, camera and engine, a simulated person turning
// on the spot in front of a scene, the shots taken by the shot rule, stitching, the export at
// the device's height with its metadata and thumbnail, and the new panorama in the gallery.
// The rig runs on a virtual clock, so a capture takes a few seconds; the same seed gives the
// same shots.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AppSession.h"
#include "JsonDocuments.h"
#include "app/PanoramaFiles.h"
#include "capture/session/DeviceCategory.h"
#include "capture/session/PanoramaExport.h"
#include "capture/session/PanoramaRecord.h"
#include "capture/session/ShootingSettings.h"
#include "capture/session/SimulatedSession.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/Image.h"
#include "platform/Files.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"

namespace {

namespace fs = std::filesystem;

// Holds the command-line values with their defaults. latitude and longitude are either both set or
// both absent, because each option needs the other.
struct ShootOptions {
  bool simulate = false;
  std::string scene;
  std::uint64_t seed = 1;
  int maxFov = 360;
  bool compass = false;
  std::string device = "iPhone4,1";
  bool autoSave = false;
  bool fullResolution = false;
  std::string record;
  std::string replay;
  std::string output;
  std::optional<double> latitude, longitude;
  std::string writeScene;
};

// The default scene ships in resources/scenes; a build run from its tree finds it next to the
// sources, an installed program in PREFIX/share/kelvora/scenes. Without it the same scene is
// generated (it is made by our own generator).
constexpr char kDefaultSceneFile[] = "resources/scenes/default-street.jpg";
// Generated scenes are 4096 by 2048 pixels: an equirectangular image is twice as wide as it is
// high.
constexpr int kDefaultSceneWidth = 4096;
constexpr std::uint32_t kDefaultSceneSeed = 2026;

// Looks under $KELVORA_RESOURCES/scenes first. Then it walks up from the running program's
// directory, read from /proc/self/exe, for at most six levels, trying the source-tree path and the
// installed path at each level. For /usr/local/bin/kelvora, the second level (/usr/local) finds
// /usr/local/share/kelvora/scenes/default-street.jpg.
std::optional<fs::path> findDefaultScene() {
  if (const char* dir = std::getenv("KELVORA_RESOURCES")) {
    fs::path p = fs::path(dir) / "scenes" / fs::path(kDefaultSceneFile).filename();
    if (fs::exists(p)) return p;
  }
  std::error_code ec;
  // If the link cannot be read, ec is set and the walk never starts.
  fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (int i = 0; !ec && i < 6 && !at.empty(); ++i, at = at.parent_path()) {
    if (fs::exists(at / kDefaultSceneFile)) return at / kDefaultSceneFile;
    // Installed: PREFIX/bin/kelvora with PREFIX/share/kelvora/scenes.
    const fs::path installed = at / "share/kelvora/scenes" / fs::path(kDefaultSceneFile).filename();
    if (fs::exists(installed)) return installed;
    // Stops at the root, whose parent is itself.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// Uses --scene, else the shipped default file, else generates the default scene in memory. A file
// must read, decode as JPEG and be at least 64 by 32 pixels.
kv::Result<std::shared_ptr<const kv::capture::RgbImage>> loadScene(const ShootOptions& opt) {
  std::optional<fs::path> path;
  if (!opt.scene.empty()) path = opt.scene;
  if (!path) path = findDefaultScene();
  if (!path) {
    return std::make_shared<const kv::capture::RgbImage>(kv::capture::sim::makeSyntheticScene(
        kDefaultSceneWidth, kDefaultSceneWidth / 2, kDefaultSceneSeed));
  }
  auto bytes = kv::platform::readFile(*path);
  if (!bytes) return bytes.error().withContext("scene");
  auto image = kv::capture::decodeJpegRgb(*bytes);
  if (!image) return image.error().withContext("scene " + path->string());
  if (image->width < 64 || image->height < 32) {
    return kv::Error("scene " + path->string() + ": too small for a 360-degree scene");
  }
  return std::make_shared<const kv::capture::RgbImage>(std::move(*image));
}

// Machine names of the devices the rig can be (one per model; "iPhone4,1" stands for every
// "iPhone4,x").
constexpr const char* kKnownDevices[] = {
    "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone4,1", "iPhone5,1", "iPod1,1",
    "iPod2,1",   "iPod3,1",   "iPod4,1",   "iPad1,1",   "iPad2,1",   "iPad3,1",   "iPad4,1"};

// A device the rig knows: a phone, pod or pad model the device table names (not one of its
// "Unknown ..." rows).
std::optional<std::string> unknownDeviceError(const std::string& device) {
  using namespace kv::capture;
  // Asks the device table which platform type a simulated profile of this machine name gets. Only
  // types from kIPhone1G through kIPad4G count as known, so any name the table maps outside that
  // range is refused.
  const int type = platformType(DeviceProfile::simulated(device));
  const bool known = type >= kIPhone1G && type <= kIPad4G;
  if (known) return std::nullopt;
  // The refusal lists each machine name in kKnownDevices with the platform name the table gives
  // it.
  std::string list;
  for (const char* d : kKnownDevices) {
    list += std::string(list.empty() ? "" : ", ") + d + " (" +
            std::string(platformNameForType(platformType(DeviceProfile::simulated(d)))) + ")";
  }
  return "unknown device '" + device + "'; the rig can be: " + list;
}

// Generates the default scene, encodes it as JPEG at quality 88 and writes it atomically, so no
// partly written file is left behind. It works without --simulate.
int writeDefaultScene(const std::string& file) {
  auto scene = kv::capture::sim::makeSyntheticScene(kDefaultSceneWidth, kDefaultSceneWidth / 2,
                                                    kDefaultSceneSeed);
  auto jpeg = kv::capture::encodeJpegRgb(scene, 88);
  if (!jpeg) return kv::cli::fail("scene: " + jpeg.error().message);
  if (kv::Status s = kv::platform::writeFileAtomically(file, *jpeg); !s) {
    return kv::cli::fail(file + ": " + s.error().message);
  }
  std::printf("%s: %d x %d\n", file.c_str(), scene.width, scene.height);
  return 0;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int runShoot(kv::cli::Context& ctx, const ShootOptions& opt) {
  using namespace kv::capture;
  // --write-default-scene is handled before every other check and ends the run.
  if (!opt.writeScene.empty()) return writeDefaultScene(opt.writeScene);
  if (!opt.simulate) {
    return kv::cli::usageError("this computer has no camera or motion sensors; use --simulate");
  }
  if (auto refused = unknownDeviceError(opt.device)) return kv::cli::usageError(*refused);
  if (!opt.record.empty()) {
    // A recording never lands on top of other files.
    std::error_code ec;
    // A missing path is accepted. An existing file, or an existing directory with contents, is
    // refused before the application starts.
    if (fs::exists(opt.record, ec) &&
        (!fs::is_directory(opt.record, ec) || !fs::is_empty(opt.record, ec))) {
      return kv::cli::usageError("--record " + opt.record +
                                 ": already exists and is not an empty directory");
    }
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;

  SimulatedSessionOptions o;
  o.seed = opt.seed;
  o.platform = opt.device;
  o.maxFovX = opt.maxFov;
  o.compass = opt.compass;
  // Recording copies the auto-save directory after the capture, so --record turns auto-save on.
  o.autoSave = opt.autoSave || !opt.record.empty();
  o.documents = ctx.paths.documents;
  // The shooting settings as the shooting screen left them; --full-resolution turns that one on
  // for this capture only (the stored settings are not changed).
  kv::platform::UserDefaults settings;
  // Only these three shooting keys are copied from the application's defaults into a separate
  // object. --full-resolution then changes only the copy, never the stored setting.
  for (const char* key :
       {kShootingFlashModeKey, kShootingExposureModeKey, kShootingFullResolutionKey}) {
    if (auto value = host->userDefaults().objectForKey(key)) settings.setObject(key, *value);
  }
  if (opt.fullResolution) settings.setInteger(kShootingFullResolutionKey, 1);
  o.defaults = &settings;
  // --lat and --lng require each other, so the longitude is present whenever the latitude is.
  if (opt.latitude) o.location = kv::platform::GeoLocation{*opt.latitude, *opt.longitude};
  // A replay takes its photos from the recorded directory, so no scene is loaded.
  if (!opt.replay.empty()) {
    o.replayDirectory = opt.replay;
  } else {
    auto scene = loadScene(opt);
    if (!scene) return kv::cli::fail(scene.error().message);
    o.scene = std::move(*scene);
  }
  // The coverage shown is capped at the requested width: 372 degrees with --max-fov 360 prints
  // "360 of 360 degrees".
  o.onProgress = [&o](int shots, double coverage) {
    char line[96];
    std::snprintf(line, sizeof line, "shooting: %d shot%s, %.0f of %d degrees", shots,
                  shots == 1 ? "" : "s", std::min(coverage, 1.0 * o.maxFovX), o.maxFovX);
    kv::cli::progressLine(line);
  };

  // The capture runs on its own virtual clock with its own main loop on this thread; the
  // application's store and defaults are used on this same thread afterwards.
  kv::platform::ManualClock clock;
  kv::platform::RunLoop rigMain(clock);
  SimulatedSession capture(o, clock, rigMain);
  auto result = capture.run();
  // Clears the progress line before any result or error is printed.
  kv::cli::progressLine("", true);
  // Capture failures use the kErrorCapture exit status instead of the default one.
  if (!result) return kv::cli::fail("capture: " + result.error().message, kv::cli::kErrorCapture);
  if (!opt.record.empty()) {
    // The photos and their orientation file, as `kelvora stitch` and --replay read them.
    std::error_code ec;
    // ec is shared between the two steps: the copy runs only if the directory was created, and an
    // error from either step is reported.
    fs::create_directories(opt.record, ec);
    if (!ec) {
      fs::copy(capture.monitor().engineMgr().autoSaveDirectory(), opt.record,
               fs::copy_options::recursive, ec);
    }
    if (ec) return kv::cli::fail("--record " + opt.record + ": " + ec.message());
  }
  // Covers captures with nothing stitched or no positive horizontal field of view. The message
  // counts shots and stitched photos, then adds the time-limit and compass-restart reasons, e.g.
  // "capture: no panorama: 1 shot, 0 stitched".
  if (result->photosStitched == 0 || result->fovx <= 0) {
    // Nothing stitched is no panorama: say why the capture ended instead of storing nothing.
    return kv::cli::fail(
        "capture: no panorama: " + std::to_string(result->shots) + " shot" +
            (result->shots == 1 ? "" : "s") + ", " + std::to_string(result->photosStitched) +
            " stitched" +
            (result->finishedByTimeLimit ? "; the capture reached its time limit" : "") +
            (result->restarts > 0 ? "; restarted " + std::to_string(result->restarts) +
                                        " times after compass interference"
                                  : ""),
        kv::cli::kErrorCapture);
  }

  // The export time measured from here covers the export, the store, the output file, the pictures
  // copy and the gallery read-back.
  const auto exportStart = std::chrono::steady_clock::now();
  PanoramaExportTimes times;
  // The export goes to Documents/equi.jpg. times receives the image and metadata timings printed
  // at the end.
  auto captured = exportCapturedPanorama(capture.monitor(), capture.device().profile(),
                                         result->fovx, capture.location(),
                                         ctx.paths.documents / "equi.jpg", result->shots, &times);
  if (!captured) return kv::cli::fail("export: " + captured.error().message);
  kv::store::Context* context = host->delegate().managedObjectContext();
  if (!context) return kv::cli::fail("the gallery store is not available");
  const auto now = std::chrono::system_clock::now();
  // The new gallery row identifies the panorama in every file name and message below.
  auto id = storeCapturedPanorama(*context, *captured, now);
  if (!id) return kv::cli::fail("gallery: " + id.error().message);
  // The default name follows the gallery's number; an earlier file of that name from a lost
  // store is kept under another name, never replaced.
  fs::path output = opt.output;
  // Without -o, the gallery's own file is written. With -o, writeOutputFile returns a nonzero exit
  // status on failure, and that status is passed on.
  if (output.empty()) {
    auto written = kv::app::writePanoramaImage(ctx.paths.documents, id->row, captured->data);
    if (!written) return kv::cli::fail(written.error().message);
    output = *written;
  } else if (int failed = kv::cli::writeOutputFile(output, captured->data)) {
    return failed;
  }
  // "Save to Camera roll": a copy in the user's pictures folder.
  std::optional<fs::path> pictureCopy;
  auto* defaults = host->delegate().applicationDefaults();
  // A failed copy only prints a warning; the capture still succeeds.
  if (defaults && defaults->automaticStorage()) {
    auto copy = kv::app::savePanoramaToPictures(ctx.paths.pictures, id->row, captured->data);
    if (!copy) {
      std::fprintf(stderr, "kelvora: the copy for the pictures folder was not saved: %s\n",
                   copy.error().message.c_str());
    } else {
      pictureCopy = *copy;
    }
  }
  // The state is read back from the new gallery entry, or stays 1 when the entry is not found. The
  // text output treats -2 as queued for upload and any other value as local only.
  std::int64_t state = 1;
  if (auto gallery = kv::cli::currentGallery(*host)) {
    for (const auto* p : *gallery)
      if (p->objectID().row == id->row) state = p->state().value_or(1);
  }
  const double exportSeconds = secondsSince(exportStart);
  auto image = decodeJpegRgb(captured->data);
  // The pixel size comes from decoding the exported JPEG, and is 0 by 0 if decoding fails.
  const int width = image ? image->width : 0, height = image ? image->height : 0;
  // The host ends before the report. The stored panorama stays in the gallery even when the check
  // below fails.
  host->terminate();

  const auto& a = captured->attributes;
  const std::string name(platformString(capture.device().profile()));
  // Stopped by the time limit short of the width asked for: the part is kept in the gallery, but
  // the capture failed, and says so.
  if (result->finishedByTimeLimit && !result->isFullCircle &&
      result->coverageDegrees + 1 < opt.maxFov) {
    char why[256];
    std::snprintf(why, sizeof why,
                  "capture: stopped at the time limit after %d photo%s (%.0f of %d degrees%s); "
                  "the partial panorama is kept as panorama %lld",
                  result->shots, result->shots == 1 ? "" : "s", result->coverageDegrees, opt.maxFov,
                  result->restarts > 0 ? ", restarted after compass interference" : "",
                  static_cast<long long>(id->row));
    return kv::cli::fail(why, kv::cli::kErrorCapture);
  }
  if (ctx.json) {
    kv::cli::printJson({
        {"id", id->row},
        {"state", state},
        {"stateName", kv::cli::stateName(state)},
        {"output", output.string()},
        {"picturesCopy", pictureCopy ? nlohmann::json(pictureCopy->string()) : nullptr},
        {"shots", result->shots},
        {"photosStitched", result->photosStitched},
        {"horizontalFovDegrees", a.value("fovx", 0.0)},
        {"verticalFovDegrees", a.value("fovy", 0.0)},
        {"is360", result->isFullCircle},
        {"coverageDegrees", result->coverageDegrees},
        {"direction", result->direction},
        {"fullResolution", capture.monitor().engineMgr().fullResolution()},
        {"widthPixels", width},
        {"heightPixels", height},
        {"latitudeDegrees", opt.latitude ? nlohmann::json(*opt.latitude) : nullptr},
        {"longitudeDegrees", opt.longitude ? nlohmann::json(*opt.longitude) : nullptr},
        {"device", opt.device},
        {"platformString", name},
        {"seed", opt.seed},
        {"captureSeconds", result->captureSeconds},
        {"rigSeconds", result->rigRealSeconds},
        {"stitchSeconds", result->stitchRealSeconds},
        {"exportSeconds", exportSeconds},
        {"finishedByTimeLimit", result->finishedByTimeLimit},
        {"compassRestarts", result->restarts},
        {"recordDirectory", opt.record},
        {"autoSaveDirectory",
         opt.autoSave ? capture.monitor().engineMgr().autoSaveDirectory().string() : std::string()},
    });
    return 0;
  }
  // A non-negative direction is reported as turning left, a negative one as turning right.
  std::printf("Shot %d photos on a simulated %s (seed %llu), turning %s; %s.\n", result->shots,
              name.c_str(), static_cast<unsigned long long>(opt.seed),
              result->direction >= 0 ? "left" : "right",
              result->isFullCircle ? "the circle is closed"
                                   : (result->finishedByTimeLimit ? "stopped at the time limit"
                                                                  : "an open panorama"));
  std::printf("Field of view: %.0f x %.1f degrees; %d x %d pixels.\n", a.value("fovx", 0.0),
              a.value("fovy", 0.0), width, height);
  std::printf("Saved to the gallery as panorama %lld (%s); image: %s\n",
              static_cast<long long>(id->row),
              state == -2 ? "queued for upload: run `kelvora sync`" : "local only",
              output.string().c_str());
  if (pictureCopy) std::printf("Copy in the pictures folder: %s\n", pictureCopy->string().c_str());
  std::printf(
      "Capture: %.1f s on the rig's clock (rig %.1f s real); stitching %.2f s; export"
      " %.2f s (image %.2f s, metadata and thumbnail %.2f s).\n",
      result->captureSeconds, result->rigRealSeconds, result->stitchRealSeconds, exportSeconds,
      times.writeSeconds, times.metadataSeconds);
  if (!opt.record.empty()) {
    std::printf("Photos and orientation file recorded in %s\n", opt.record.c_str());
  }
  if (opt.autoSave) {
    std::printf("Raw photos and orientation file: %s\n",
                capture.monitor().engineMgr().autoSaveDirectory().string().c_str());
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  // Shared, so the callbacks, which capture it by value, keep the options alive after add returns.
  auto opt = std::make_shared<ShootOptions>();
  auto* cmd = app.add_subcommand("shoot", "Shoot a 360-degree panorama (on the simulated rig)");
  cmd->group(kv::cli::kGroupCapture);
  cmd->add_flag("--simulate", opt->simulate,
                "Use the simulated rig: a person turning in front of a scene");
  cmd->add_option("--scene", opt->scene,
                  "Equirectangular JPEG to shoot (default: the street scene in resources/scenes)")
      ->check(CLI::ExistingFile);
  cmd->add_option("--seed", opt->seed, "Seed of the simulated person and sensors (default 1)");
  cmd->get_option("--scene")->option_text("FILE");
  cmd->add_option("--max-fov", opt->maxFov,
                  "Widest panorama in degrees, 1 to 360 (default 360: close the circle); the "
                  "capture stops at the first whole photo past it, so the panorama is a little "
                  "wider")
      ->check(CLI::Range(1, 360));
  cmd->add_flag("--compass", opt->compass, "A device without gyroscope: compass and accelerometer");
  cmd->add_option("--device", opt->device,
                  "The device's machine name, e.g. iPhone4,1 or iPad3,1 (default iPhone4,1)")
      ->option_text("MACHINE");
  cmd->add_flag("--autosave", opt->autoSave,
                "Keep the raw photos and their orientation file (a capture directory for "
                "`kelvora stitch`); the run prints where");
  cmd->add_flag("--full-resolution", opt->fullResolution,
                "Export at the photos' own scale instead of the device's usual height (this "
                "capture; the shooting screen's resolution switch keeps it for every capture)");
  cmd->add_option("--record", opt->record,
                  "Write the photos and their orientation file to DIR (new or empty), a capture "
                  "directory for `kelvora stitch` and --replay")
      ->option_text("DIR");
  cmd->add_option("--replay", opt->replay,
                  "Replay a recorded capture (an auto-save directory) instead of the scene")
      ->check(CLI::ExistingDirectory)
      ->option_text("CAPTURE_DIR");
  cmd->add_option("-o,--output", opt->output,
                  "Where to write the panorama JPEG (default: the gallery's copy, "
                  "Documents/panorama-ID.jpg)")
      ->option_text("FILE");
  // The option functions store into optionals, so a missing --lat or --lng stays distinct from 0.
  auto* lat = cmd->add_option_function<double>(
      "--lat", [opt](double v) { opt->latitude = v; },
      "The rig's position fix: latitude, degrees (-90 to 90; with --lng)");
  auto* lng = cmd->add_option_function<double>(
      "--lng", [opt](double v) { opt->longitude = v; },
      "The rig's position fix: longitude, degrees (-180 to 180; with --lat)");
  // needs makes each of --lat and --lng require the other on the command line.
  lat->check(CLI::Range(-90.0, 90.0))->needs(lng);
  lng->check(CLI::Range(-180.0, 180.0))->needs(lat);
  cmd->add_option("--write-default-scene", opt->writeScene,
                  "Write the generated default scene to FILE and exit")
      ->option_text("FILE");
  cmd->callback([&ctx, opt] { ctx.exitCode = runShoot(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(shoot, add);
