// kelvora view: look at a panorama.
//   kelvora view render (ID|FILE) -o OUT.png [--yaw DEG] [--pitch DEG] [--fov DEG] [--size WxH]
//       draws one view offscreen with the local renderer (EGL, no display needed)
//   kelvora view open (ID|FILE)    the interactive viewer in a window (needs a display): drag
//                                  to look around, flick, wheel or +/- to zoom, double click to
//                                  zoom in and out, Esc or q to close
//   kelvora view page (ID|FILE)    shows it in the web viewer: hands the image to the stand-in
//                                  service and prints the page's address
// ID is the `id` of `kelvora gallery list`; FILE an equirectangular JPEG (its horizontal field of
// view from its photo-sphere metadata, else --hfov, else 360). Angles are degrees: yaw to the right
// of the panorama's centre, pitch up, fov vertical.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "AppSession.h"
#include "Cli.h"
#include "accounts/CredentialsManager.h"
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "viewing/ImageCacher.h"
#include "viewing/OffscreenGlContext.h"
#include "viewing/PanoramaViewer.h"

namespace {
namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

struct ViewOptions {
  std::string target;
  std::string output;
  std::optional<double> yaw, pitch, fov, hfov;
  std::string size = "1280x720";
};

// The horizontal field of view a JPEG's photo-sphere metadata gives, if any.
std::optional<double> photoSphereHfov(const std::vector<std::uint8_t>& bytes) {
  const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<std::size_t>(
                                                            bytes.size(), 1 << 16)));
  auto field = [&](const char* name) -> std::optional<double> {
    std::smatch m;
    const std::regex attr(std::string("GPano:") + name + R"(\s*=\s*["'](\d+)["'])");
    const std::regex elem(std::string("<GPano:") + name + R"(>(\d+)<)");
    if (std::regex_search(head, m, attr) || std::regex_search(head, m, elem))
      return std::stod(m[1]);
    return std::nullopt;
  };
  auto cropped = field("CroppedAreaImageWidthPixels"), full = field("FullPanoWidthPixels");
  if (!cropped || !full || *full <= 0 || *cropped > *full) return std::nullopt;
  return 360.0 * *cropped / *full;
}

// What to look at: the JPEG's path and its horizontal field of view.
struct Source {
  fs::path path;
  double hfov = 360;
  std::string title;                // what the window's title names
  std::vector<std::uint8_t> bytes;  // filled for pages
};

kv::Result<Source> resolveSource(kv::cli::Context& ctx, const ViewOptions& opt, bool wantBytes) {
  Source src;
  if (fs::exists(opt.target)) {
    src.path = opt.target;
    src.title = src.path.filename().string();
    auto bytes = kv::platform::readFile(src.path);
    if (!bytes) return bytes.error();
    src.hfov = opt.hfov.value_or(photoSphereHfov(*bytes).value_or(360));
    if (wantBytes) src.bytes = std::move(*bytes);
    return src;
  }
  char* end = nullptr;
  const long long id = std::strtoll(opt.target.c_str(), &end, 10);
  if (opt.target.empty() || *end != '\0') {
    return kv::Error("no such file, and not a gallery id: " + opt.target);
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return kv::Error("the application could not start");
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return gallery.error().withContext("cannot read the gallery");
  kv::store::Panorama* panorama = nullptr;
  for (auto* p : *gallery)
    if (p->objectID().row == id) panorama = p;
  if (!panorama) {
    host->terminate();
    return kv::Error("no panorama " + opt.target + " in the gallery (see `kelvora gallery list`)");
  }
  const auto* image = panorama->image();
  if (!image || !image->data() || image->data()->empty()) {
    host->terminate();
    return kv::Error("panorama " + opt.target + " has no image");
  }
  // The viewer reads the panorama from the image cache's file, as the gallery screen does.
  kv::viewing::ImageCacher::setSharedCachesDirectory(ctx.paths.caches);
  auto& cacher = kv::viewing::ImageCacher::sharedCacher();
  const std::string key = panorama->uniqueIdentifier();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*image->data());
  if (auto st = cacher.cacheImage(bytes, key, /*persist=*/true); !st) {
    host->terminate();
    return st.error();
  }
  src.path = cacher.imagePathForKey(key);
  // The cache file's name is a hash: the window names the panorama as the gallery does.
  const auto title = panorama->title();
  src.title = title && !title->empty() ? *title : "Panorama " + opt.target;
  src.hfov = opt.hfov.value_or(panorama->horizontalFov().value_or(360));
  if (wantBytes) src.bytes = *bytes;
  host->terminate();
  return src;
}

kv::Status writePng(const fs::path& path, const std::vector<std::uint8_t>& rgb, int w, int h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return kv::Error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return kv::Error("cannot encode " + path.string());
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * w * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 ? kv::Status::Ok()
                             : kv::Status(kv::Error("cannot write " + path.string()));
}

int runRender(kv::cli::Context& ctx, const ViewOptions& opt) {
  int w = 0, h = 0;
  if (std::sscanf(opt.size.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 ||
      h > 8192) {
    return kv::cli::fail("--size must be WIDTHxHEIGHT between 16 and 8192, e.g. 1280x720");
  }
  auto src = resolveSource(ctx, opt, false);
  if (!src) return kv::cli::fail(src.error().message);
  auto gl = kv::viewing::OffscreenGlContext::create(w, h);
  if (!gl) return kv::cli::fail("cannot draw offscreen: " + gl.error().message);
  kv::viewing::CylindricalPanoramaViewer viewer(src->path, src->hfov);
  if (!viewer.isLoaded()) return kv::cli::fail(viewer.loadStatus().error().message);
  viewer.stopMotion();
  // pan grows to the left from the image's right edge; the image's centre is at half its width.
  const double centre = viewer.partial ? viewer.panMax / 2 : kPi;
  if (opt.fov) viewer.fov = *opt.fov * kPi / 180;
  viewer.tilt = opt.pitch.value_or(0) * kPi / 180;
  viewer.setPan(centre - opt.yaw.value_or(0) * kPi / 180);
  // One picture, not the first frame of many: with mipmaps, which a window's first frame skips.
  if (viewer.texture) viewer.texture->generateMipmaps();
  viewer.render(true);
  const auto rgb = (*gl)->readRgb();
  if (auto st = writePng(opt.output, rgb, w, h); !st) return kv::cli::fail(st.error().message);
  const double yaw = (centre - viewer.pan) * 180 / kPi, pitch = viewer.tilt * 180 / kPi,
               fov = viewer.fov * 180 / kPi;
  if (ctx.json) {
    kv::cli::printJson({{"output", opt.output},
                        {"widthPixels", w},
                        {"heightPixels", h},
                        {"yawDegrees", yaw},
                        {"pitchDegrees", pitch},
                        {"fovDegrees", fov},
                        {"horizontalFovDegrees", src->hfov},
                        {"renderer", (*gl)->rendererName()}});
  } else {
    std::printf("Wrote %s (%dx%d, yaw %.1f, pitch %.1f, fov %.1f degrees)\n", opt.output.c_str(), w,
                h, yaw, pitch, fov);
  }
  return 0;
}

#ifdef KV_HAVE_VIEWER_WINDOW
// kelvora-viewer beside this program (a build or an install into one folder), else where the
// install puts it; empty when neither is there.
fs::path viewerProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "kelvora-viewer";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  if (::access(KV_VIEWER_INSTALLED, X_OK) == 0) return KV_VIEWER_INSTALLED;
  return {};
}
#endif

int runOpen(kv::cli::Context& ctx, const ViewOptions& opt) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) {
    return kv::cli::fail(
        "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "use `kelvora view render " +
        opt.target + " -o view.png` or `kelvora view page " + opt.target + "`");
  }
#ifdef KV_HAVE_VIEWER_WINDOW
  auto src = resolveSource(ctx, opt, false);
  if (!src) return kv::cli::fail(src.error().message);
  // The window is a program of its own (it loads Qt); it says itself what went wrong.
  const fs::path program = viewerProgram();
  if (program.empty()) {
    return kv::cli::fail("the viewer window program (kelvora-viewer) is not installed beside "
                         "kelvora nor in " KV_VIEWER_INSTALLED);
  }
  char hfov[32];
  std::snprintf(hfov, sizeof hfov, "%.6f", src->hfov);
  const std::string title = src->title + " - Kelvora";
  std::vector<std::string> args = {program.string(), "--hfov", hfov, "--title", title,
                                   "--", fs::absolute(src->path).string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); e != 0) {
    return kv::cli::fail("cannot start " + program.string() + ": " + std::strerror(e));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
#else
  (void)ctx;
  return kv::cli::fail(
      "this build has no viewer window (Qt 6 OpenGL widgets were missing); use "
      "`kelvora view render " +
      opt.target + " -o view.png`");
#endif
}

int runPage(kv::cli::Context& ctx, const ViewOptions& opt) {
  auto src = resolveSource(ctx, opt, true);
  if (!src) return kv::cli::fail(src.error().message);
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& manager = *host->delegate().credentialsManager();
  manager.setApplicationDefaults(host->delegate().applicationDefaults());
  auto credentials = manager.credentials();
  if (!credentials || !credentials->username || !credentials->password) {
    host->terminate();
    return kv::cli::fail(
        "sign in first (`kelvora login EMAIL`): the service keeps previews for "
        "its users only");
  }
  kv::platform::HttpClientOptions http;
  http.caFile = ctx.config.caFile;
  http.requestTimeout = std::chrono::seconds(ctx.config.httpTimeoutSeconds);
  kv::platform::HttpClient client(http);
  kv::platform::HttpRequest request;
  request.method = "POST";
  request.url = ctx.config.webUrl + "viewer/previews";
  const std::string basic = *credentials->username + ":" + *credentials->password;
  request.headers.emplace_back(
      "Authorization",
      "Basic " + kv::platform::base64Encode(std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(basic.data()), basic.size())));
  request.headers.emplace_back("Content-Type", "image/jpeg");
  request.body.assign(src->bytes.begin(), src->bytes.end());
  std::shared_ptr<kv::platform::HttpOperation> done;
  auto op = client.start(std::move(request), [&](const auto& o) { done = o; });
  auto& loop = host->mainLoop();
  kv::cli::runUntil(loop, [&] { return done != nullptr; });
  client.shutdown();
  host->terminate();
  const auto& r = done->response();
  if (!done->hasResponse())
    return kv::cli::fail("the service did not answer: " + done->errorMessage());
  auto answer = nlohmann::json::parse(r.body, nullptr, false);
  if (r.statusCode != 200 || !answer.is_object() || !answer["pageUrl"].is_string()) {
    return kv::cli::fail("the service refused the preview (HTTP " + std::to_string(r.statusCode) +
                         ")");
  }
  if (ctx.json) {
    kv::cli::printJson({{"pageUrl", answer["pageUrl"]}, {"imageUrl", answer["imageUrl"]}});
  } else {
    std::printf("%s\n", answer["pageUrl"].get<std::string>().c_str());
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* view =
      app.add_subcommand("view", "Look at a panorama (offscreen render, window, web page)");
  view->require_subcommand(1);
  static ViewOptions opt;
  auto target = [&](CLI::App* cmd) {
    cmd->add_option("target", opt.target, "Gallery id or equirectangular JPEG file")->required();
    cmd->add_option("--hfov", opt.hfov, "Horizontal field of view of a FILE, degrees")
        ->check(CLI::Range(1.0, 360.0));
  };
  auto* render = view->add_subcommand("render", "Draw one view offscreen into a PNG");
  target(render);
  render->add_option("-o,--output", opt.output, "PNG file to write")->required();
  render->add_option("--yaw", opt.yaw, "Degrees to the right of the centre");
  render->add_option("--pitch", opt.pitch, "Degrees up");
  render->add_option("--fov", opt.fov, "Vertical field of view, degrees")
      ->check(CLI::Range(1.0, 179.0));
  render->add_option("--size", opt.size, "WIDTHxHEIGHT in pixels (default 1280x720)");
  render->callback([&ctx] { ctx.exitCode = runRender(ctx, opt); });
  auto* open = view->add_subcommand("open", "Open the interactive viewer");
  target(open);
  open->callback([&ctx] { ctx.exitCode = runOpen(ctx, opt); });
  auto* page = view->add_subcommand("page", "Show it in the web viewer; prints the page address");
  target(page);
  page->callback([&ctx] { ctx.exitCode = runPage(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(view, add);
