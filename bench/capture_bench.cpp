// capture_bench: what the capture session costs.
//   1. The orientation tracker's 100 Hz tick (RollPitchYawManager::update: read the sensors,
//      fuse, run the shot rule and guidance): nanoseconds per tick and heap allocations per tick
//      (must be 0), on the motion and the compass path.
//   2. A whole simulated capture on the rig, split into the shooting phase (rig, camera,
//      stitching of each photo as it arrives), finishing the stitch, and the export (the
//      panorama at the device's height, metadata and thumbnail).
// Prints its figures; never fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "capture/session/PanoramaExport.h"
#include "capture/session/RollPitchYawManager.h"
#include "capture/session/SimulatedSession.h"
#include "capture/sim/Person.h"
#include "capture/sim/SimulatedPerson.h"
#include "capture/sim/SimulatedSensors.h"
#include "capture/sim/SyntheticScene.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kv;
using namespace kv::capture;

struct NoEvents : TrackerEvents {
  void takePhoto() override {}
  void finishShooting() override {}
  void compassEvent() override {}
  void deviceVerticalityChanged(bool) override {}
};

// A device held upright and turning slowly: the person model moves, the sensors sample it.
void benchTick(bool compass) {
  platform::ManualClock clock;
  platform::RunLoop loop(clock);
  sim::PersonOptions po;
  po.direction = 1;
  po.overshootChance = po.tiltChance = 0;
  sim::SimulatedPerson person(po);
  sim::SensorOptions so;
  so.deviceMotion = !compass;
  sim::SimulatedSensors sensors(person, clock, so);
  NoEvents events;
  ShootingManager shooting(clock);
  shooting.setFocalLength(34);
  shooting.reset();
  platform::NotificationCenter notes;
  RollPitchYawManager tracker(loop, loop, sensors, nullptr, events, notes);
  loop.runUntilIdle();
  tracker.setShootingState(&shooting);
  tracker.start();
  loop.runUntilIdle();
  shooting.start(360);
  sim::Guidance g;
  g.started = true;
  g.shotCount = 1;
  // Warm up (first tick posts the upright report and may fire the first shot).
  for (int i = 0; i < 200; ++i) {
    person.step(0.01, g);
    clock.advance(std::chrono::milliseconds(10));
    tracker.update();
  }
  loop.runUntilIdle();
  constexpr int kTicks = 2'000'000;
  const long before = gAllocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTicks; ++i) {
    clock.advance(std::chrono::milliseconds(10));
    tracker.update();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  const long allocations = gAllocations.load() - before;
  std::printf("tracker tick (%s path): %.1f ns per tick, %ld allocations in %d ticks\n",
              compass ? "compass" : "motion", ns / kTicks, allocations, kTicks);
  tracker.stop();
  loop.runUntilIdle();
}

void benchCapture(const char* label, const char* platformName, bool singleCore, int photoWidth,
                  int photoHeight, std::shared_ptr<const RgbImage> scene) {
  platform::ManualClock clock;
  platform::RunLoop main(clock);
  SimulatedSessionOptions o;
  o.seed = 1;
  o.scene = std::move(scene);
  o.platform = platformName;
  o.singleCore = singleCore;
  o.photoWidth = photoWidth;
  o.photoHeight = photoHeight;
  o.documents = std::filesystem::temp_directory_path();
  SimulatedSession capture(o, clock, main);
  auto r = capture.run();
  if (!r) {
    std::printf("%s: capture failed: %s\n", label, r.error().message.c_str());
    return;
  }
  PanoramaExportTimes times;
  const auto t0 = std::chrono::steady_clock::now();
  auto exported = exportCapturedPanorama(
      capture.monitor(), capture.device().profile(), r->fovx, std::nullopt,
      std::filesystem::temp_directory_path() / "capture_bench.jpg", r->shots, &times);
  const double exportSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "%s: %d shots, %.1f s of virtual capture; real time: rig %.2f s (person, sensors, tracker, "
      "camera rendering), stitching %.2f s, export %.2f s (image %.2f s, metadata and thumbnail "
      "%.2f s)%s\n",
      label, r->shots, r->captureSeconds, r->rigRealSeconds, r->stitchRealSeconds, exportSeconds,
      times.writeSeconds, times.metadataSeconds, exported ? "" : " [export failed]");
}

}  // namespace

int main() {
  benchTick(false);
  benchTick(true);
  auto t0 = std::chrono::steady_clock::now();
  auto scene = std::make_shared<const RgbImage>(sim::makeSyntheticScene(4096, 2048, 2026));
  std::printf("scene 4096 x 2048 generated in %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  benchCapture("iPhone 4S, 2592 x 1936 photos, HD stitching", "iPhone4,1", false, 2592, 1936,
               scene);
  benchCapture("one-core device, 640 x 480 photos, low-resolution stitching", "iPhone4,1", true,
               640, 480, scene);
  return 0;
}
