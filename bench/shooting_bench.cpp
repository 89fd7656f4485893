// shooting_bench: what shooting on screen costs.
//   1. Overlay frame: the guidance scene updated from a moving shooting state, drawn with GLES2
//      offscreen (llvmpipe here) and read back, at the phone's and the tablet's overlay size;
//      with the hold ring changing every frame (its texture redrawn) and with steady sweeps.
//   2. Preview frame: the simulated camera's preview rendered from the scene at the phone's
//      orientation, at two preview sizes.
//   3. Post-capture viewer frame: the stitched panorama (here the default scene, 360 x 180
//      degrees) drawn by PanoViewerGL on its engine thread at a view moved by a drag every frame,
//      read back, at the phone preview's size in points and in pixels (twice); the time measured
//      on the engine thread for each frame.
//   4. Latency from the last shot to the preview: a whole capture of the default scene on the
//      rig (full-size photos), from the moment the last photo is taken until the panorama is
//      stitched, written, tagged and thumbnailed (what the preview screen waits for).
// Prints its figures; never fails.
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "capture/overlay/OverlayScene.h"
#include "capture/overlay/PanoViewerGL.h"
#include "capture/session/PanoramaExport.h"
#include "capture/session/SimulatedSession.h"
#include "capture/sim/SyntheticScene.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "screens/SimulatedRig.h"
#include "viewing/OffscreenGlContext.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process (every thread), milliseconds.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Stats {
  double median = 0, p99 = 0, worst = 0;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

std::shared_ptr<const capture::RgbImage> defaultScene() {
  auto bytes = platform::readFile(std::filesystem::path(KV_SOURCE_DIR) /
                                  "resources/scenes/default-street.jpg");
  if (bytes) {
    if (auto image = capture::decodeJpegRgb(*bytes)) {
      return std::make_shared<const capture::RgbImage>(std::move(*image));
    }
  }
  return std::make_shared<const capture::RgbImage>(
      capture::sim::makeSyntheticScene(4096, 2048, 2026));
}

void overlayFrames(const char* label, int width, int height, bool ringMoves) {
  auto gl = viewing::OffscreenGlContext::create(width, height);
  if (!gl) {
    std::printf("overlay %s: %s\n", label, gl.error().message.c_str());
    return;
  }
  capture::OverlayScene scene(width, height, true);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::vector<double> times;
  for (int i = 0; i < 400; ++i) {
    capture::GuidanceState s;
    s.direction = 1;
    s.meetProgress = 0.5 + 0.5 * std::sin(i * 0.05);
    s.leftHalfAngle = 0.1 * std::sin(i * 0.03);
    s.rightHalfAngle = -s.leftHalfAngle;
    s.holdAngle = ringMoves ? std::fmod(i * 0.1, 2 * std::numbers::pi) : 1.0;
    s.coverage = 2.0;
    s.levelX = 0.3 * std::sin(i * 0.07);
    s.levelState = capture::LevelState::kNearlyLevel;
    const auto t0 = Clock::now();
    scene.update(s);
    scene.draw();
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (i >= 20) times.push_back(ms(Clock::now() - t0));  // after the warm-up
  }
  const Stats st = stats(times);
  std::printf("overlay frame %-28s %4dx%-4d median %6.3f ms  99th %6.3f ms  worst %6.3f ms\n",
              label, width, height, st.median, st.p99, st.worst);
}

void previewFrames(std::shared_ptr<const capture::RgbImage> scene, int previewWidth) {
  platform::RunLoop main;
  main.bindToCurrentThread();
  platform::RunLoop::setMain(&main);
  screens::SimulatedRigOptions o;
  o.scene = scene;
  o.previewWidth = previewWidth;
  o.documents = std::filesystem::temp_directory_path() / "kv-shooting-bench";
  std::filesystem::create_directories(o.documents);
  screens::SimulatedRig rig(o);
  if (Status s = rig.prepare(); !s) {
    std::printf("preview: %s\n", s.error().message.c_str());
    return;
  }
  rig.monitor().restart();
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    rig.step();
    const auto t0 = Clock::now();
    auto frame = rig.previewFrame();
    if (i >= 10) times.push_back(ms(Clock::now() - t0));
  }
  const Stats st = stats(times);
  std::printf("preview frame %dx%d: median %6.3f ms  99th %6.3f ms  worst %6.3f ms\n", previewWidth,
              previewWidth * 4 / 3, st.median, st.p99, st.worst);
  platform::RunLoop::setMain(nullptr);
}

void viewerFrames(std::shared_ptr<const capture::RgbImage> scene, int width, int height) {
  capture::PanoViewerGL engine({width, height}, {scene, 360, 180, nullptr}, 1);
  const double cx = width / 2.0 + 0.5, cy = height / 2.0 + 0.5;
  engine.touchBegan(cx, cy);
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    engine.touchMoved(cx + (i % 100) * 2, cy);
    if (!engine.displayFrame()) continue;
    if (i >= 10) times.push_back(engine.frames().latest()->drawSeconds * 1000);
  }
  if (!engine.frames().error().empty()) {
    std::printf("post-capture viewer: %s\n", engine.frames().error().c_str());
    return;
  }
  const Stats st = stats(times);
  std::printf(
      "post-capture viewer frame %dx%d: median %6.3f ms  99th %6.3f ms  worst %6.3f ms (%zu "
      "frames)\n",
      width, height, st.median, st.p99, st.worst, times.size());
}

// The main thread's time for each 10 ms step of the rig during a whole capture (scripted person,
// full-size photos) until the panorama is stitched: the tests' lockstep step() (waits for the
// engine at every step) against the screen's live steps (advance(): only the orientation thread
// is waited for). A step the main thread spends longer on than a display frame (16.7 ms) is a
// visible stutter.
void rigSteps(std::shared_ptr<const capture::RgbImage> scene, bool live) {
  platform::RunLoop main;
  main.bindToCurrentThread();
  platform::RunLoop::setMain(&main);
  screens::SimulatedRigOptions o;
  o.scene = scene;
  o.seed = 2;
  o.documents = std::filesystem::temp_directory_path() / "kv-shooting-bench";
  std::filesystem::create_directories(o.documents);
  {
    screens::SimulatedRig rig(o);
    if (Status s = rig.prepare(); !s) {
      std::printf("rig steps: %s\n", s.error().message.c_str());
      return;
    }
    rig.monitor().restart();
    for (int i = 0; i < 50; ++i) rig.step();
    rig.monitor().startShooting();
    std::vector<double> times;
    int after = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < 12000 && after < 500; ++i) {
      // Live steps keep to real time as the screen's timer does (a step every 10 ms at most), so
      // the engine and the camera work at their real pace meanwhile; only the step is timed.
      if (live) std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10));
      t0 = Clock::now();
      if (live) {
        rig.advance(0.01);
      } else {
        rig.step();
      }
      times.push_back(ms(Clock::now() - t0));
      if (!rig.monitor().isShooting()) ++after;  // 5 s more: the stitch finishes meanwhile
    }
    const Stats st = stats(times);
    const auto slow = std::count_if(times.begin(), times.end(), [](double t) { return t > 16.7; });
    std::printf(
        "rig step on the main thread, %-8s median %6.3f ms  99th %7.1f ms  worst %7.1f ms  "
        "over 16.7 ms: %zd of %zu steps (%d shots, %s)\n",
        live ? "live:" : "lockstep:", st.median, st.p99, st.worst,
        static_cast<std::ptrdiff_t>(slow), times.size(),
        rig.monitor().engineMgr().shM().shotCount(),
        rig.monitor().isShooting() ? "still shooting" : "finished");
  }
  platform::RunLoop::setMain(nullptr);
}

void lastShotToPreview(std::shared_ptr<const capture::RgbImage> scene, int run) {
  platform::ManualClock clock;
  platform::RunLoop main(clock);
  main.bindToCurrentThread();
  capture::SimulatedSessionOptions o;
  o.scene = scene;
  o.seed = static_cast<std::uint64_t>(run + 1);
  o.documents = std::filesystem::temp_directory_path() / "kv-shooting-bench";
  std::filesystem::create_directories(o.documents);
  Clock::time_point lastShot;
  double lastShotCpu = 0;
  o.onProgress = [&](int, double) {
    lastShot = Clock::now();
    lastShotCpu = cpuMs();
  };
  capture::SimulatedSession capture(o, clock, main);
  auto r = capture.run();
  if (!r) {
    std::printf("latency: %s\n", r.error().message.c_str());
    return;
  }
  const auto stitched = Clock::now();
  capture::PanoramaExportTimes times;
  auto exported = capture::exportCapturedPanorama(capture.monitor(), capture.device().profile(),
                                                  r->fovx, capture.location(),
                                                  o.documents / "equi.jpg", r->shots, &times);
  const auto done = Clock::now();
  std::printf(
      "last shot -> preview (run %d): %d photos, wall %.0f ms, CPU %.0f ms (stitch finished "
      "after %.0f ms, export %.0f ms: blend and JPEG %.0f ms, tags and thumbnail %.0f ms)%s\n",
      run, r->shots, ms(done - lastShot), cpuMs() - lastShotCpu, ms(stitched - lastShot),
      ms(done - stitched), times.writeSeconds * 1000, times.metadataSeconds * 1000,
      exported ? "" : " [export failed]");
}

}  // namespace

int main() {
  auto scene = defaultScene();
  // KV_BENCH_ONLY=rig or =latency runs that part alone (for a profile).
  if (const char* only = std::getenv("KV_BENCH_ONLY")) {
    if (std::string(only) == "rig") rigSteps(scene, true);
    if (std::string(only) == "latency") lastShotToPreview(scene, 0);
    return 0;
  }
  overlayFrames("phone, ring filling", 656, 176, true);
  overlayFrames("phone, steady sweeps", 656, 176, false);
  overlayFrames("tablet, ring filling", 1229, 288, true);
  previewFrames(scene, 240);
  previewFrames(scene, 480);
  viewerFrames(scene, 375, 580);
  viewerFrames(scene, 750, 1160);
  rigSteps(scene, false);
  rigSteps(scene, true);
  for (int run = 0; run < 3; ++run) lastShotToPreview(scene, run);
  return 0;
}
