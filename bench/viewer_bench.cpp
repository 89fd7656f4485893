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
#include <cstring>
#include <filesystem>
#include <string>

#include "viewing/JpegFile.h"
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
  // Time to first frame as the viewer does it (mipmaps after the first frame), then to the frame
  // with mipmaps; and the earlier order, mipmaps before the first frame, as the baseline.
  std::vector<double> firstFrame, fullFrame, baseline;
  for (int run = 0; run < 3; ++run) {
    auto t = Clock::now();
    {
      kv::viewing::CylindricalPanoramaViewer viewer(panorama, 360);
      if (!viewer.isLoaded()) {
        std::fprintf(stderr, "viewer_bench: %s\n", viewer.loadStatus().error().message.c_str());
        return 1;
      }
      viewer.render(true);
      (void)(*gl)->readRgb();
      firstFrame.push_back(msSince(t));
      viewer.render(false);
      (void)(*gl)->readRgb();
      fullFrame.push_back(msSince(t));
    }
    t = Clock::now();
    kv::viewing::CylindricalPanoramaViewer viewer(panorama, 360);
    viewer.texture->generateMipmaps();
    viewer.render(true);
    (void)(*gl)->readRgb();
    baseline.push_back(msSince(t));
  }
  std::sort(fullFrame.begin(), fullFrame.end());
  std::sort(baseline.begin(), baseline.end());
  std::sort(firstFrame.begin(), firstFrame.end());
  // Where the first frame's time goes: decoding, then the texture upload (with its mipmaps).
  std::vector<double> decodeMs, uploadMs;
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  for (int run = 0; run < 3; ++run) {
    auto t = Clock::now();
    auto image = kv::viewing::loadJpegFile(panorama, maxTexture);
    decodeMs.push_back(msSince(t));
    if (!image) return 1;
    t = Clock::now();
    kv::viewing::TiledTexture texture(maxTexture);
    texture.upload(image->pixels.data(), image->width, image->height, 3);
    glFinish();
    uploadMs.push_back(msSince(t));
  }
  std::sort(decodeMs.begin(), decodeMs.end());
  std::sort(uploadMs.begin(), uploadMs.end());
  // The upload's parts, RGB as decoded against RGBA, with and without mipmaps.
  auto image = kv::viewing::loadJpegFile(panorama, maxTexture);
  if (!image) return 1;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image->width) * image->height * 4, 255);
  for (std::size_t i = 0, n = static_cast<std::size_t>(image->width) * image->height; i < n; ++i)
    std::memcpy(&rgba[i * 4], &image->pixels[i * 3], 3);
  auto uploadOnce = [&](bool alpha, bool mipmaps) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto t = Clock::now();
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image->width, image->height, 0,
                 format, GL_UNSIGNED_BYTE, alpha ? rgba.data() : image->pixels.data());
    if (mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    glFinish();
    const double ms = msSince(t);
    glDeleteTextures(1, &tex);
    return ms;
  };
  const double rgbMs = uploadOnce(false, false), rgbMipMs = uploadOnce(false, true);
  const double rgbaMs = uploadOnce(true, false), rgbaMipMs = uploadOnce(true, true);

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
  std::printf(
      "time to first frame (median of 3): %.1f ms; with mipmaps first (the earlier "
      "order): %.1f ms (%.2fx); to the mipmapped second frame: %.1f ms\n",
      firstFrame[1], baseline[1], baseline[1] / firstFrame[1], fullFrame[1]);
  std::printf("  of which JPEG decode %.1f ms, texture upload %.1f ms (medians of 3)\n",
              decodeMs[1], uploadMs[1]);
  std::printf("  upload RGB %.1f ms, RGB + mipmaps %.1f ms, RGBA %.1f ms, RGBA + mipmaps %.1f ms\n",
              rgbMs, rgbMipMs, rgbaMs, rgbaMipMs);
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
