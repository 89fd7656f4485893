// viewer_bench: the local renderer on Mesa's software GL (llvmpipe), offscreen:
//   - time to first frame for the demo panorama (decode, texture upload, mesh, one frame drawn),
//   - frames per second while panning (one frame per pan step, each finished on the GPU side),
// and, when the web viewer's test runner and its fixture are given, the page's time to its first
// complete frame in headless Chromium.
//   viewer_bench [PANORAMA.jpg] [--size WxH]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewing/OffscreenGlContext.h"
#include "viewing/PanoramaViewer.h"

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path panorama =
      std::filesystem::path(KV_SOURCE_DIR) / "resources/scenes/default-street.jpg";
  int w = 1280, h = 720;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc)
      std::sscanf(argv[++i], "%dx%d", &w, &h);
    else
      panorama = a;
  }
  const auto t0 = Clock::now();
  auto gl = kv::viewing::OffscreenGlContext::create(w, h);
  if (!gl) {
    std::fprintf(stderr, "viewer_bench: %s\n", gl.error().message.c_str());
    return 1;
  }
  const double contextMs = msSince(t0);
  std::vector<double> firstFrame;
  for (int run = 0; run < 3; ++run) {
    const auto t = Clock::now();
    kv::viewing::CylindricalPanoramaViewer viewer(panorama, 360);
    if (!viewer.isLoaded()) {
      std::fprintf(stderr, "viewer_bench: %s\n", viewer.loadStatus().error().message.c_str());
      return 1;
    }
    viewer.render(true);
    (void)(*gl)->readRgb();
    firstFrame.push_back(msSince(t));
  }
  std::sort(firstFrame.begin(), firstFrame.end());

  kv::viewing::CylindricalPanoramaViewer viewer(panorama, 360);
  viewer.stopMotion();
  viewer.fov = 1.0;
  const int frames = 120;
  const auto tp = Clock::now();
  unsigned char px[4];
  for (int i = 0; i < frames; ++i) {
    viewer.setPan(i * 0.05);
    viewer.render(true);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                 px);  // waits for the frame
  }
  const double panMs = msSince(tp);
  std::printf("renderer: %s, view %dx%d, panorama %s (%dx%d, %d strips)\n", (*gl)->rendererName(),
              w, h, panorama.filename().c_str(), viewer.texture->width(), viewer.texture->height(),
              viewer.texture->count());
  std::printf("offscreen context: %.1f ms\n", contextMs);
  std::printf("time to first frame (median of 3): %.1f ms\n", firstFrame[1]);
  std::printf("panning: %.1f frames per second (%d frames in %.0f ms)\n", frames * 1000.0 / panMs,
              frames, panMs);
#ifdef KV_VIEWER_PAGE_RUNNER
  std::printf("web viewer page:\n");
  std::fflush(stdout);
  const std::string cmd = std::string(KV_VIEWER_PAGE_RUNNER) + " " + KV_VIEWER_PAGE_FIXTURE + " " +
                          KV_VIEWER_PAGE_WORK + " --bench";
  if (std::system(cmd.c_str()) != 0) std::printf("  (the page benchmark could not run)\n");
#endif
  return 0;
}
