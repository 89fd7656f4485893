// Stitch benchmark: simulated hand-held 360 captures of 14 photos as a phone camera delivers
// them (2592 x 1936 JPEGs on their side, 34 mm equivalent, a few degrees of roll and pitch, the
// yaw record drifting by a random walk), rendered at run time from the synthetic scene and from
// real photographs (resources/scenes), turning either way, then:
//   - the error of each frame's yaw against the truth (neighbour differences, closing pair
//     included, RMS and maximum) with the integer peak, the sub-pixel peak and the fine
//     alignment (the default);
//   - on the "field" capture: the time per added photo (decoding included) and of finish plus
//     writeEquirect at 1300; the whole `kelvora stitch` run (wall time and peak memory of that
//     process) against the floor (decoding the photos at the engine's scale on both cores plus
//     encoding the panorama: in this process, and as libjpeg-turbo's own programs when
//     djpeg and cjpeg are installed) and against OpenCV's stitcher (when python3 can import
//     cv2); the same with --full-resolution (time and peak memory).
//
//   stitch_bench [--out DIR] [--kelvora PATH] [--repeat N] [--keep] [--detail] [--quick]
// --detail prints each neighbour pair's error; --quick skips the whole run and the baseline;
// --scene NAME measures that scene's captures only ("synthetic", "field", "campus", "ridge").
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "capture/sim/PhotoScene.h"
#include "capture/sim/SimulatedCapture.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/Parallel.h"
#include "capture/stitch/pano.h"
#include "platform/Files.h"
#include "platform/Log.h"

#ifndef KV_KELVORA_BINARY
#define KV_KELVORA_BINARY "kelvora"
#endif

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of this process (all threads), milliseconds: with other work on the machine the wall
// time says little, the CPU time what the stitcher itself needs.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

using RunResult = kv::bench::ChildRun;
using kv::bench::runChild;

std::string loadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[128] = "?\n";
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) std::snprintf(buf, sizeof buf, "?\n");
    std::fclose(f);
  }
  return buf;
}

struct YawError {
  double rmsDeg = 0, maxDeg = 0;
  int frames = 0;
  bool closed = false;
};

// Neighbour differences of the stitched yaws against the true ones, in degrees.
YawError yawError(const kv::capture::pano& p, const kv::capture::sim::SimulatedCapture& cap) {
  YawError e;
  auto frames = p.frameReports();
  e.frames = static_cast<int>(frames.size());
  e.closed = p.openState() == kv::capture::OpenState::kClosed;
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.index < b.index; });
  const double deg = 180 / std::numbers::pi;
  double sum = 0;
  int n = 0;
  const int dir = cap.record.ori == -1 ? -1 : 1;
  double closing = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double got = frames[i].yaw - frames[i - 1].yaw;
    const double want = dir * (cap.truth[frames[i].index].yaw - cap.truth[frames[i - 1].index].yaw);
    const double d = (dir * got - want) * deg;
    sum += d * d;
    closing -= d;
    e.maxDeg = std::max(e.maxDeg, std::fabs(d));
    ++n;
  }
  // A closed circle's last pair (last photo to the first) is what the others leave of 360.
  if (e.closed && n > 0) {
    sum += closing * closing;
    e.maxDeg = std::max(e.maxDeg, std::fabs(closing));
    ++n;
  }
  e.rmsDeg = n ? std::sqrt(sum / n) : 0;
  return e;
}

// One line per neighbour pair: the true yaw step, the error of the measured step before
// finish's relayout (shift times the frame width the engine started with) and after it, the
// pitch difference and the peak. Tells a peak estimator's error from the relayout's.
void printFrameErrors(const kv::capture::pano& p, const kv::capture::sim::SimulatedCapture& cap,
                      float focal) {
  auto frames = p.frameReports();
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.index < b.index; });
  const double deg = 180 / std::numbers::pi;
  const double h0 = std::atan(0.5 * p.frameWidth() / focal), h1 = p.halfFovX();
  const int dir = cap.record.ori == -1 ? -1 : 1;
  std::printf(
      "  pair   true step   error raw  error relaid  pitch diff  vshift px  ncc    "
      "sigma  seam ncc  windows\n");
  double sumRaw = 0, sumRelaid = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // The shift linking frames i - 1 and i sits on the right-hand frame of the pair.
    const auto& r = dir == 1 ? frames[i - 1] : frames[i];
    const double want = dir * (cap.truth[frames[i].index].yaw - cap.truth[frames[i - 1].index].yaw);
    const double raw = (2 * h0 * r.shift - want) * deg;
    const double relaid = (2 * h1 * r.shift - want) * deg;
    sumRaw += raw;
    sumRelaid += relaid;
    std::printf("  %2d-%-2d  %9.3f  %10.3f  %12.3f  %10.3f  %9.2f  %.3f  %.3f  %.3f  %d\n",
                frames[i - 1].index, frames[i].index, want * deg, raw, relaid,
                (cap.truth[frames[i].index].pitch - cap.truth[frames[i - 1].index].pitch) * deg,
                r.verticalShift * kv::capture::kCorrelationSize, r.peakValue, r.shiftSigmaDegrees,
                r.seamNcc, r.fineWindows);
  }
  std::printf("  mean error raw %.3f deg, relaid %.3f deg; half width %.5f -> %.5f rad\n",
              sumRaw / std::max<std::size_t>(1, frames.size() - 1),
              sumRelaid / std::max<std::size_t>(1, frames.size() - 1), h0, h1);
}

enum class PeakMode { kInteger, kSubpixel, kFine };

bool gLowRes = false;  // 512-pixel frames (the shooting setting without HD)

void stitchCapture(kv::capture::pano& p, const kv::capture::sim::SimulatedCapture& capture,
                   float focal, PeakMode mode) {
  p.setSubpixelPeak(mode != PeakMode::kInteger);
  p.setFineAlignment(mode == PeakMode::kFine);
  p.setUp(focal, kv::capture::OpenState::kUndecided, 3, kv::capture::kDefaultTolerance, gLowRes);
  for (std::size_t i = 0; i < capture.jpegs.size(); ++i) {
    kv::Status s = p.loadImage(capture.jpegs[i], capture.record.images[i],
                               kv::capture::turnDirectionFromSign(capture.record.ori));
    if (!s) std::cerr << "photo " << i << ": " << s.error().message << "\n";
  }
  p.finish(capture.record.is360 ? kv::capture::OpenState::kClosed
                                 : kv::capture::OpenState::kOpen);
}

// The scenes the captures are rendered from: the synthetic one, and real photographs (bands of
// landscape panoramas, resources/scenes, made by scripts/make-photo-scenes).
struct SceneRecipe {
  std::string name;
  bool real = false;
  bool timed = false;  // the capture timed in-process and by the whole run
  std::uint32_t seed = 1;
  std::function<kv::Result<kv::capture::RgbImage>()> make;
};

std::vector<SceneRecipe> scenes() {
  const std::filesystem::path dir =
      std::filesystem::path(KV_BENCH_DIR) / ".." / "resources" / "scenes";
  auto photo = [dir](const char* file) {
    return [path = dir / file]() { return kv::capture::sim::loadPhotoScene(path); };
  };
  return {
      {"synthetic", false, false, 1,
       [] {
         return kv::Result<kv::capture::RgbImage>(
             kv::capture::sim::makeSyntheticScene(8192, 4096, 7));
       }},
      {"field", true, true, 2, photo("field.jpg")},
      {"campus", true, false, 3, photo("campus.jpg")},
      {"ridge", true, false, 4, photo("ridge.jpg")},
  };
}

// Times adding the photos and finish + export at 1300 in this process, best of `repeat`.
void timeCapture(const kv::capture::sim::SimulatedCapture& capture,
                 const kv::capture::sim::CameraModel& model, int repeat,
                 const std::filesystem::path& out) {
  double bestAdd = 1e9, worstAddInBest = 0, bestFinish = 1e9, bestAddCpu = 1e9, bestFinishCpu = 1e9;
  for (int r = 0; r < repeat; ++r) {
    kv::capture::pano p;
    p.setUp(model.focal35mm, kv::capture::OpenState::kUndecided, 3, kv::capture::kDefaultTolerance,
            false);
    double total = 0, worst = 0;
    const double cpu0 = cpuMs();
    for (std::size_t i = 0; i < capture.jpegs.size(); ++i) {
      const auto t = Clock::now();
      kv::Status s = p.loadImage(capture.jpegs[i], capture.record.images[i],
                               kv::capture::turnDirectionFromSign(capture.record.ori));
      const double d = ms(Clock::now() - t);
      if (!s) std::cerr << "photo " << i << ": " << s.error().message << "\n";
      total += d;
      worst = std::max(worst, d);
    }
    const double addCpu = (cpuMs() - cpu0) / capture.jpegs.size();
    const double cpu1 = cpuMs();
    const auto tf = Clock::now();
    p.finish(capture.record.is360 ? kv::capture::OpenState::kClosed
                                 : kv::capture::OpenState::kOpen);
    kv::Status w = p.writeEquirect(out / "panorama-inprocess.jpg", 1300);
    const double finishMs = ms(Clock::now() - tf);
    const double finishCpu = cpuMs() - cpu1;
    if (!w) std::cerr << "export: " << w.error().message << "\n";
    const double perPhoto = total / capture.jpegs.size();
    if (perPhoto < bestAdd) {
      bestAdd = perPhoto;
      worstAddInBest = worst;
    }
    bestFinish = std::min(bestFinish, finishMs);
    bestAddCpu = std::min(bestAddCpu, addCpu);
    bestFinishCpu = std::min(bestFinishCpu, finishCpu);
  }
  std::printf(
      "  time per added photo: %.1f ms wall mean (worst %.1f ms), %.1f ms CPU, best of %d\n",
      bestAdd, worstAddInBest, bestAddCpu, repeat);
  std::printf("  finish + writeEquirect(1300): %.1f ms wall, %.1f ms CPU, best of %d\n", bestFinish,
              bestFinishCpu, repeat);
}

// The floor of a re-stitch: decoding the capture's photos at the engine's scale with
// libjpeg-turbo on both cores, plus encoding the panorama (the stitched one's pixels) at quality
// 95. Seconds, best of `repeat`; *cpuSeconds gets the CPU time of that best run (both threads).
double decodeEncodeFloor(const std::filesystem::path& captureDir,
                         const kv::capture::RgbImage& panorama, int repeat, double* cpuSeconds) {
  std::vector<std::vector<std::uint8_t>> photos;
  for (int i = 0;; ++i) {
    auto bytes = kv::platform::readFile(captureDir / (std::to_string(i) + ".jpeg"));
    if (!bytes) break;
    photos.push_back(std::move(*bytes));
  }
  if (photos.empty() || panorama.width <= 0 || panorama.height <= 0) return 0;
  auto header = kv::capture::readJpegHeader(photos[0]);
  if (!header) return 0;
  const int scale = kv::capture::decodeScaleFor(header->width, header->height, 1024);
  double best = 1e9;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = Clock::now();
    const double cpu0 = cpuMs();
    std::atomic<int> next{0};
    auto decodeSome = [&] {
      kv::capture::YCbCrPlanes planes;
      planes.allocate((header->width * scale + 7) / 8, (header->height * scale + 7) / 8);
      for (int i; (i = next++) < static_cast<int>(photos.size());)
        (void)kv::capture::decodeJpegPlanes(photos[i], scale, planes);
    };
    std::thread worker(decodeSome);
    decodeSome();
    worker.join();
    auto jpeg = kv::capture::encodeJpegRgb(panorama, 95);
    if (!jpeg) return 0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (wall < best) {
      best = wall;
      *cpuSeconds = (cpuMs() - cpu0) / 1e3;
    }
  }
  return best;
}

// The same floor as separate programs, as libjpeg-turbo's own tools give it: two processes at a
// time decoding the photos at the engine's scale (djpeg -scale, one run per photo, to RGB), then
// cjpeg coding the panorama (from a PPM written beforehand). Whole commands, as `kelvora stitch`
// is timed. Seconds, best of `repeat`, *cpuSeconds the programs' CPU time in that run; 0 when the
// tools are not installed (Debian's libjpeg-turbo-progs).
double toolFloor(const std::filesystem::path& captureDir, const kv::capture::RgbImage& panorama,
                 const std::filesystem::path& ppm, int repeat, double* cpuSeconds) {
  int photos = 0;
  while (std::filesystem::exists(captureDir / (std::to_string(photos) + ".jpeg"))) ++photos;
  if (photos == 0) return 0;
  auto first = kv::platform::readFile(captureDir / "0.jpeg");
  auto header = first ? kv::capture::readJpegHeader(*first)
                      : kv::Result<kv::capture::JpegHeader>(first.error());
  if (!header) return 0;
  const int scale = kv::capture::decodeScaleFor(header->width, header->height, 1024);
  {
    std::string bytes =
        "P6\n" + std::to_string(panorama.width) + " " + std::to_string(panorama.height) + "\n255\n";
    bytes.append(panorama.pixels.begin(), panorama.pixels.end());
    if (!kv::platform::writeFileAtomically(ppm, bytes)) return 0;
  }
  double best = 1e9;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = Clock::now();
    std::atomic<bool> failed{false};
    double laneCpu[2] = {0, 0};
    auto lane = [&](int k) {
      for (int i = k; i < photos; i += 2) {
        const auto run =
            runChild({"djpeg", "-scale", std::to_string(scale) + "/8", "-outfile", "/dev/null",
                      (captureDir / (std::to_string(i) + ".jpeg")).string()});
        if (run.exitCode != 0) failed = true;
        laneCpu[k] += run.cpuSeconds;
      }
    };
    std::thread other(lane, 1);
    lane(0);
    other.join();
    const auto encoded =
        runChild({"cjpeg", "-quality", "95", "-outfile", "/dev/null", ppm.string()});
    if (failed || encoded.exitCode != 0) return 0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (wall < best) {
      best = wall;
      *cpuSeconds = laneCpu[0] + laneCpu[1] + encoded.cpuSeconds;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / "kelvora-stitch-bench";
  std::string kelvora = KV_KELVORA_BINARY;
  int repeat = 3;
  bool keep = false;
  bool detail = false;     // per-frame errors
  bool quick = false;      // accuracy and in-process timing only: no whole run, no baseline
  std::string only;        // one scene's captures only
  bool small = false;      // a 648 x 484 camera and 512-pixel frames, as the tests use
  std::uint32_t seed = 0;  // the captures' seed instead of each scene's own
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--kelvora" && i + 1 < argc)
      kelvora = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep")
      keep = true;
    else if (a == "--detail")
      detail = true;
    else if (a == "--quick")
      quick = true;
    else if (a == "--scene" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--small")
      small = true;
    else if (a == "--seed" && i + 1 < argc)
      seed = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "-v" && i + 1 < argc) {
      kv::platform::Logging::setVerboseLevel(std::atoi(argv[++i]));
      kv::platform::Logging::stderrSink().setThreshold(kv::platform::LogSeverity::kVerbose);
    }
    else {
      std::cerr << "usage: stitch_bench [--out DIR] [--kelvora PATH] [--repeat N] [--keep]\n"
                   "                    [--detail] [--quick] [--scene NAME]\n";
      return 2;
    }
  }
  const fs::path captureDir = out / "capture";
  // The capture is made and the in-process runs are done in a child process, so that the
  // whole-command runs below fork from a small parent: the peak memory the kernel reports for a
  // child counts what it had at the fork, which would otherwise be this process's scene and photos.
  std::fflush(stdout);
  const pid_t measurer = fork();
  if (measurer < 0) {
    std::perror("fork");
    return 1;
  }
  if (measurer == 0) {
    kv::capture::sim::CameraModel model;  // 2592 x 1936, 34 mm
    model.vignetting = 0.15f;
    model.noise = 1.5f;
    if (small) {
      model.sensorWidth = 648;
      model.sensorHeight = 484;
      gLowRes = true;
    }

    // Accuracy: every scene, both turning directions, the three peak estimators.
    std::printf(
        "neighbour-yaw error against the truth, RMS / max degrees (closing pair included)\n");
    std::printf("  %-10s %-5s %7s  %-15s %-15s %-15s\n", "scene", "turn", "placed", "integer peak",
                "sub-pixel", "fine (default)");
    std::vector<double> realFine;
    double realWorst = 0;
    std::error_code dirError;
    fs::create_directories(out, dirError);
    for (const SceneRecipe& recipe : scenes()) {
      if (!only.empty() && recipe.name != only) continue;
      auto scene = recipe.make();
      if (!scene) {
        std::printf("  %-10s skipped: %s\n", recipe.name.c_str(), scene.error().message.c_str());
        continue;
      }
      auto shared = std::make_shared<const kv::capture::RgbImage>(std::move(*scene));
      kv::capture::sim::VirtualCamera camera(shared, model);
      for (int direction : {1, -1}) {
        kv::capture::sim::CaptureScript script;
        script.direction = direction;
        script.seed = seed ? seed : recipe.seed;
        auto capture = kv::capture::sim::makeSimulatedCapture(camera, script);
        if (!capture) {
          std::printf("  %-10s cannot make the capture: %s\n", recipe.name.c_str(),
                      capture.error().message.c_str());
          continue;
        }
        YawError errors[3];
        int placed = 0;
        for (int mode = 0; mode < 3; ++mode) {
          kv::capture::pano p;
          stitchCapture(p, *capture, model.focal35mm, static_cast<PeakMode>(mode));
          errors[mode] = yawError(p, *capture);
          placed = errors[mode].frames;
          if (detail && mode == 2) {
            std::printf("  %s, turning %s, fine:\n", recipe.name.c_str(),
                        direction == 1 ? "left" : "right");
            printFrameErrors(p, *capture, model.focal35mm);
          }
        }
        std::printf("  %-10s %-5s %3d/%-3zu  %6.3f / %-6.3f %6.3f / %-6.3f %6.3f / %-6.3f\n",
                    recipe.name.c_str(), direction == 1 ? "left" : "right", placed,
                    capture->jpegs.size(), errors[0].rmsDeg, errors[0].maxDeg, errors[1].rmsDeg,
                    errors[1].maxDeg, errors[2].rmsDeg, errors[2].maxDeg);
        if (recipe.real) {
          realFine.push_back(errors[2].rmsDeg);
          realWorst = std::max(realWorst, errors[2].maxDeg);
        }
        std::fflush(stdout);
        if (recipe.timed && direction == 1) {
          timeCapture(*capture, model, repeat, out);
          kv::Status written = kv::capture::sim::writeSimulatedCapture(*capture, captureDir);
          if (!written) {
            std::cerr << "cannot write the capture: " << written.error().message << "\n";
            std::fflush(stdout);
            _exit(1);
          }
          std::printf("  (this capture is the one the whole run and the baseline use below)\n");
        }
      }
    }
    if (!realFine.empty()) {
      double sum = 0;
      for (double r : realFine) sum += r * r;
      std::printf(
          "real-photo captures, fine: RMS of the captures' RMS %.3f deg, worst pair %.3f "
          "deg\n",
          std::sqrt(sum / realFine.size()), realWorst);
    }
    std::printf("load average at the end: %s", loadAverage().c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int measured = 0;
  if (waitpid(measurer, &measured, 0) != measurer || !WIFEXITED(measured) ||
      WEXITSTATUS(measured) != 0) {
    std::fprintf(stderr, "making or stitching the capture failed\n");
    return 1;
  }

  if (quick) {
    if (!keep) {
      std::error_code ec;
      fs::remove_all(captureDir, ec);
    }
    return 0;
  }

  // The whole command, as a user runs it.
  const fs::path pano = out / "panorama.jpg";
  RunResult best;
  best.wallSeconds = 1e9;
  for (int r = 0; r < repeat; ++r) {
    RunResult run = runChild({kelvora, "stitch", captureDir.string(), "-o", pano.string(),
                              "--report", (out / "report.json").string()});
    if (run.exitCode != 0) {
      std::printf("kelvora stitch failed (exit %d; binary %s)\n", run.exitCode, kelvora.c_str());
      best = run;
      break;
    }
    if (run.wallSeconds < best.wallSeconds) best = run;
  }
  if (best.exitCode == 0) {
    std::printf(
        "kelvora stitch (whole run): %.3f s wall, %.3f s CPU, peak memory %.1f MB, best of %d\n",
        best.wallSeconds, best.cpuSeconds, best.maxRssKb / 1024.0, repeat);
    auto bytes = kv::platform::readFile(pano);
    auto written = bytes ? kv::capture::decodeJpegRgb(*bytes)
                         : kv::Result<kv::capture::RgbImage>(bytes.error());
    if (written) {
      double floorCpu = 0;
      const double floor = decodeEncodeFloor(captureDir, *written, repeat, &floorCpu);
      if (floor > 0)
        std::printf(
            "floor (decode the photos at the engine's scale on 2 cores + encode the %dx%d "
            "panorama): %.3f s wall, %.3f s CPU; kelvora stitch / floor: %.2fx wall, %.2fx CPU\n",
            written->width, written->height, floor, floorCpu, best.wallSeconds / floor,
            best.cpuSeconds / floorCpu);
      double toolCpu = 0;
      const double tools = toolFloor(captureDir, *written, out / "panorama.ppm", repeat, &toolCpu);
      if (tools > 0)
        std::printf(
            "floor as programs (djpeg -scale on 2 processes, one per photo, + cjpeg of the "
            "panorama): %.3f s wall, %.3f s CPU; kelvora stitch / that: %.2fx wall, %.2fx CPU\n",
            tools, toolCpu, best.wallSeconds / tools, best.cpuSeconds / toolCpu);
      else
        std::printf("floor as programs: skipped (djpeg and cjpeg: Debian's libjpeg-turbo-progs)\n");
    }
  }

  // The same capture at the photos' own scale: time and peak memory of the whole command.
  if (best.exitCode == 0) {
    const fs::path fullPano = out / "panorama-full.jpg";
    RunResult full;
    full.wallSeconds = 1e9;
    for (int r = 0; r < repeat; ++r) {
      RunResult run = runChild(
          {kelvora, "stitch", captureDir.string(), "-o", fullPano.string(), "--full-resolution"});
      if (run.exitCode != 0) {
        full = run;
        break;
      }
      if (run.wallSeconds < full.wallSeconds) full = run;
    }
    auto bytes = kv::platform::readFile(fullPano);
    auto size = bytes ? kv::capture::readJpegHeader(*bytes)
                      : kv::Result<kv::capture::JpegHeader>(bytes.error());
    if (full.exitCode == 0 && size) {
      std::printf(
          "kelvora stitch --full-resolution: %dx%d, %.3f s wall, %.3f s CPU, peak memory %.1f "
          "MB, best of %d\n",
          size->width, size->height, full.wallSeconds, full.cpuSeconds, full.maxRssKb / 1024.0,
          repeat);
    } else {
      std::printf("kelvora stitch --full-resolution failed (exit %d)\n", full.exitCode);
    }
  }

  // Baseline: OpenCV's stitcher in panorama mode on the same photos.
  const fs::path script_path = fs::path(KV_BENCH_DIR) / "stitch_baseline_opencv.py";
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import cv2' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (!python.empty()) {
    RunResult cv = runChild(
        {python, script_path.string(), captureDir.string(), (out / "opencv.jpg").string()});
    if (cv.exitCode == 0 && best.exitCode == 0) {
      std::printf(
          "baseline OpenCV Stitcher (panorama mode): %.2f s wall, %.2f s CPU, peak memory %.1f "
          "MB\n",
          cv.wallSeconds, cv.cpuSeconds, cv.maxRssKb / 1024.0);
      std::printf("ratio OpenCV / kelvora stitch: %.1fx wall, %.1fx CPU\n",
                  cv.wallSeconds / best.wallSeconds, cv.cpuSeconds / best.cpuSeconds);
    } else {
      std::printf("baseline OpenCV Stitcher failed (exit %d) after %.2f s\n", cv.exitCode,
                  cv.wallSeconds);
    }
  } else {
    std::printf("baseline skipped (python3 cannot import cv2)\n");
  }
  if (!keep) {
    std::error_code ec;
    fs::remove_all(captureDir, ec);
  }
  std::printf("outputs in %s\n", out.string().c_str());
  return 0;
}
