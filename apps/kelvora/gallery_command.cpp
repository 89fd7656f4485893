// `kelvora gallery ...`: the local gallery (the signed-in user's panoramas and those without
// owner, not deleted), newest first.
//   gallery list                  every panorama: state, title, place, page of published ones
//   gallery show ID               every field of one panorama, its file and its page
//   gallery export ID -o FILE     write its image (JPEG with metadata) to FILE
//   gallery open ID               open its image in the desktop's viewer (xdg-open)
//   gallery import FILE|CAPTURE_DIR   a panorama JPEG, or a recorded capture stitched, joins
//                                 the gallery so that it can be published
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "AppSession.h"
#include "CaptureStitch.h"
#include "GalleryImport.h"
#include "GalleryListing.h"
#include "JsonDocuments.h"
#include "app/PanoramaFiles.h"
#include "platform/Files.h"
#include "store/Context.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"

namespace {

namespace fs = std::filesystem;
using kv::store::Panorama;

// One instance serves every gallery subcommand, since add() shares it through a shared_ptr. show,
// export and open read id; export also reads output and force; import reads only source. CLI11
// fills the fields before the chosen callback runs.
struct GalleryOptions {
  long long id = 0;
  std::string output;
  std::string source;
  bool force = false;
};

// Gives the field's string, or `none` for anything else (null, a number, a missing key). For
// example, a null doc["title"] with none "(untitled)" prints "(untitled)".
std::string text(const nlohmann::json& v, const std::string& none = "") {
  return v.is_string() ? v.get<std::string>() : none;
}

// Read-only and printed as it is read: no managed objects, no launch sequence.
int listGallery(kv::cli::Context& ctx) {
  // The listing only needs to read the store, so the read-only opener is used rather than the full
  // launch that import uses.
  auto host = kv::cli::openApplicationForReading(ctx);
  if (!host) return 1;
  std::fflush(stdout);  // the listing writes with stdio from here on
  const kv::Status listed = kv::cli::writeGalleryListing(
      *host, {ctx.paths.documents, ctx.config.webUrl, ctx.json}, stdout);
  // The host is terminated before the status is checked, so it is shut down on both the success
  // and the failure path.
  host->terminate();
  if (!listed) return kv::cli::fail("cannot read the gallery: " + listed.error().message);
  return 0;
}

// Runs `body` with the gallery's panorama `id`, or fails with a clear message.
template <typename Body>
int withPanorama(kv::cli::Context& ctx, long long id, Body body) {
  // On a failed open this returns 1 and adds no message of its own.
  auto host = kv::cli::openApplicationForReading(ctx);
  if (!host) return 1;
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return kv::cli::fail("cannot read the gallery: " + gallery.error().message);
  Panorama* panorama = nullptr;
  // Matches the store row of the object, not the service's panoramaId, which show prints
  // separately as "Service id". If several rows matched, the last one would be kept.
  for (Panorama* p : *gallery) {
    if (p->objectID().row == id) panorama = p;
  }
  // The body's return value becomes the command's exit code. The host is terminated after the body
  // returns, so a body must not terminate it itself. An unknown id exits with kErrorNotFound.
  int code = panorama ? body(*host, *panorama)
                      : kv::cli::fail("no panorama " + std::to_string(id) +
                                          " in the gallery (see `kelvora gallery list`)",
                                      kv::cli::kErrorNotFound);
  host->terminate();
  return code;
}

// The text view is read back from the same document that --json prints, so both outputs show the
// same fields. A field that is not a string or number prints as "-".
int showPanorama(kv::cli::Context& ctx, const GalleryOptions& opt) {
  return withPanorama(ctx, opt.id, [&](kv::app::AppHost&, Panorama& p) {
    auto doc = kv::cli::localPanoramaDocument(p, ctx.config.webUrl, ctx.paths.documents);
    if (ctx.json) {
      kv::cli::printJson(doc);
      return 0;
    }
    auto line = [](const char* name, const std::string& value) {
      std::printf("%-16s %s\n", name, value.c_str());
    };
    // %.6g keeps six significant digits. For example, 123.4567891 prints as "123.457", and 360
    // with unit "°" prints as "360°".
    auto number = [](const nlohmann::json& v, const char* unit) {
      if (!v.is_number()) return std::string("-");
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6g%s", v.get<double>(), unit);
      return std::string(buf);
    };
    std::string tags;
    // Joins the tags with ", ", so ["city","night"] becomes "city, night". An empty array gives ""
    // and prints as "-".
    for (const auto& t : doc["tags"]) tags += (tags.empty() ? "" : ", ") + t.get<std::string>();
    line("Panorama", std::to_string(doc["id"].get<long long>()));
    line("Title", text(doc["title"], "(untitled)"));
    line("Description", text(doc["description"], "-"));
    line("Tags", tags.empty() ? "-" : tags);
    line("Created", text(doc["dateCreated"], "-"));
    line("Published", text(doc["datePublished"], "-"));
    // Prints "NAME (N)", with ": statusText" added only when the document has a status text
    // string.
    line("State", doc["stateName"].get<std::string>() + " (" +
                      std::to_string(doc["state"].get<long long>()) + ")" +
                      (doc["statusText"].is_string() ? ": " + text(doc["statusText"]) : ""));
    line("Place", text(doc["place"], "-"));
    // The whole position is "-" unless the latitude is a number. The longitude then goes through
    // number(), so a missing longitude alone shows as "-".
    line("Position", doc["latitudeDegrees"].is_number()
                         ? number(doc["latitudeDegrees"], "") + ", " +
                               number(doc["longitudeDegrees"], "")
                         : std::string("-"));
    line("Field of view", number(doc["horizontalFovDegrees"], "°") + " x " +
                              number(doc["verticalFovDegrees"], "°"));
    line("Service id", doc["panoramaId"].is_number()
                           ? std::to_string(doc["panoramaId"].get<long long>())
                           : std::string("-"));
    line("Page", text(doc["pageUrl"], "-"));
    // With no file on disk, the line tells the user how to produce one with export.
    line("File", text(doc["file"], "- (kelvora gallery export " +
                                       std::to_string(opt.id) + " -o FILE)"));
    return 0;
  });
}

// The existence check runs before the application is opened, so refusing to overwrite costs no
// launch. The error_code overload does not throw; if it reports an error, exists returns false and
// the export goes ahead.
int exportPanorama(kv::cli::Context& ctx, const GalleryOptions& opt) {
  const fs::path out = opt.output;
  std::error_code ec;
  if (!opt.force && fs::exists(out, ec)) {
    return kv::cli::fail(out.string() + " exists; give --force to replace it",
                         kv::cli::kErrorFile);
  }
  return withPanorama(ctx, opt.id, [&](kv::app::AppHost&, Panorama& p) {
    const auto* image = p.image();
    // A null image, null data and an empty byte buffer all count as "no image".
    if (!image || !image->data() || image->data()->empty()) {
      return kv::cli::fail("panorama " + std::to_string(opt.id) + " has no image",
                           kv::cli::kErrorNotFound);
    }
    // A nonzero result from writeOutputFile is passed on unchanged as the exit code.
    if (int failed = kv::cli::writeOutputFile(out, *image->data())) return failed;
    if (ctx.json) {
      kv::cli::printJson({{"id", opt.id},
                          {"output", out.string()},
                          {"sizeBytes", image->data()->size()}});
    } else {
      std::printf("Panorama %lld written to %s\n", opt.id, out.string().c_str());
    }
    return 0;
  });
}

int openPanorama(kv::cli::Context& ctx, const GalleryOptions& opt) {
  return withPanorama(ctx, opt.id, [&](kv::app::AppHost&, Panorama& p) {
    // The viewer gets a file under the documents directory, named by the panorama's id. Once that
    // file is written here, it stays, and later opens reuse it.
    fs::path file = kv::app::panoramaImagePath(ctx.paths.documents, opt.id);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      // Shot before the gallery kept a copy: write it from the store.
      const auto* image = p.image();
      if (!image || !image->data() || image->data()->empty()) {
        return kv::cli::fail("panorama " + std::to_string(opt.id) + " has no image",
                             kv::cli::kErrorNotFound);
      }
      // The file is written atomically, so a viewer never sees a half-written JPEG.
      if (kv::Status s = kv::platform::writeFileAtomically(file, *image->data()); !s) {
        return kv::cli::fail(file.string() + ": " + s.error().message, kv::cli::kErrorFile);
      }
    }
    // The file name is passed as one argument, never through a shell.
    const pid_t child = ::fork();
    // In the child, a failed exec ends with _exit(127). _exit skips the parent's atexit handlers
    // and does not flush stdio buffers copied at fork time.
    if (child == 0) {
      ::execlp("xdg-open", "xdg-open", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    // Fails when fork failed, waitpid failed, the viewer was killed by a signal, or it exited
    // nonzero.
    if (child < 0 || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      // 127 is the child's own exec-failure code, so it is reported as xdg-open missing. child > 0
      // ensures status came from a real wait.
      const bool missing = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127;
      return kv::cli::fail(missing ? "xdg-open is not installed (package xdg-utils); the image "
                                     "is " + file.string()
                                   : "xdg-open could not open " + file.string());
    }
    // On success, text mode prints nothing; only --json reports the file.
    if (ctx.json) kv::cli::printJson({{"id", opt.id}, {"file", file.string()}});
    return 0;
  });
}

// The bytes are obtained before the application is launched, so a stitching or read failure costs
// no launch. Whether the bytes are a usable JPEG is left to importPanoramaJpeg. CLI::ExistingPath
// has already rejected a source that does not exist.
int importPanorama(kv::cli::Context& ctx, const GalleryOptions& opt) {
  const fs::path source = opt.source;
  std::error_code ec;
  std::vector<std::uint8_t> jpeg;
  if (fs::is_directory(source, ec)) {
    kv::cli::CaptureStitchOptions stitch;
    stitch.captureDir = source;
    auto stitched = kv::cli::stitchCaptureDirectory(stitch);
    if (!stitched) return kv::cli::fail(stitched.error().message, kv::cli::kErrorCapture);
    jpeg = std::move(stitched->jpeg);
  } else {
    auto bytes = kv::platform::readFile(source);
    if (!bytes) {
      return kv::cli::fail(source.string() + ": " + bytes.error().message, kv::cli::kErrorFile);
    }
    jpeg = std::move(*bytes);
  }
  // Import writes to the store, so it uses the full launch rather than the read-only opener.
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto id = kv::cli::importPanoramaJpeg(*host, ctx.paths.documents, jpeg);
  if (!id) {
    host->terminate();
    return kv::cli::fail(source.string() + ": " + id.error().message);
  }
  int code = 0;
  auto gallery = kv::cli::currentGallery(*host);
  // If the gallery cannot be read, the loop runs over an empty vector. The import then still exits
  // 0, with no confirmation line.
  for (const Panorama* p : gallery ? *gallery : std::vector<Panorama*>{}) {
    // Confirms only a panorama that shows up in the current gallery under its new row id.
    if (p->objectID().row != *id) continue;
    if (ctx.json) {
      kv::cli::printJson(
          kv::cli::localPanoramaDocument(*p, ctx.config.webUrl, ctx.paths.documents));
    } else {
      // A panorama with no state is named as state 1.
      std::printf("Added to the gallery as panorama %lld (%s).\n", static_cast<long long>(*id),
                  kv::cli::stateName(p->state().value_or(1)).c_str());
    }
  }
  host->terminate();
  return code;
}

// ctx is captured by reference, so it must outlive parsing. opt lives on through the captured
// shared_ptr. require_subcommand(1) makes a bare `kelvora gallery` a usage error.
void add(CLI::App& app, kv::cli::Context& ctx) {
  auto opt = std::make_shared<GalleryOptions>();
  auto* gallery = app.add_subcommand("gallery", "The local gallery: list, show, export, open, "
                                                "import");
  gallery->group(kv::cli::kGroupGallery);
  gallery->require_subcommand(1);
  auto* list = gallery->add_subcommand("list", "List the local panoramas, newest first");
  list->callback([&ctx] { ctx.exitCode = listGallery(ctx); });

  // show, export and open all bind their positional ID to the same opt->id.
  auto idOption = [opt](CLI::App* cmd) {
    cmd->add_option("id", opt->id, "The panorama's id (kelvora gallery list)")
        ->required()
        ->option_text("ID");
  };
  auto* show = gallery->add_subcommand("show", "Every field of one panorama, its file and page");
  idOption(show);
  show->callback([&ctx, opt] { ctx.exitCode = showPanorama(ctx, *opt); });

  auto* exportCmd = gallery->add_subcommand("export", "Write a panorama's image to a file");
  idOption(exportCmd);
  exportCmd->add_option("-o,--output", opt->output, "The JPEG file to write")
      ->required()
      ->option_text("FILE");
  exportCmd->add_flag("-f,--force", opt->force, "Replace FILE if it exists");
  exportCmd->callback([&ctx, opt] { ctx.exitCode = exportPanorama(ctx, *opt); });

  auto* open = gallery->add_subcommand("open", "Open a panorama in the desktop's image viewer");
  idOption(open);
  open->callback([&ctx, opt] { ctx.exitCode = openPanorama(ctx, *opt); });

  auto* import = gallery->add_subcommand(
      "import", "Add a panorama JPEG, or a recorded capture (stitched), to the gallery");
  import->add_option("source", opt->source, "A panorama JPEG or a capture directory")
      ->required()
      ->check(CLI::ExistingPath)
      ->option_text("FILE|CAPTURE_DIR");
  import->callback([&ctx, opt] { ctx.exitCode = importPanorama(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(gallery, add);
