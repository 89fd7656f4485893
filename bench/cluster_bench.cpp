// Clustering benchmark: 10,000 explore pins around one city on a phone-sized map.
//   cluster_bench [--items N] [--runs R]
// Prints:
//   - one clustering pass (updatePinClusters) over all pins, median and worst of R runs, beside
//     a baseline measured in the same run: projecting every pin to a view point and nothing
//     else (the least any screen-space clustering must do);
//   - a full pan/zoom sequence: 12 zoom steps in and out and 12 pans, each ending a region
//     change (views for pins that came on screen, clustering on a new zoom level) and running
//     the merge and split slides to their end on the run loop's clock.
// Goal: one pass over 10,000 pins under 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "explore/ClusteringMapView.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "service/api/PanoramaCache.h"

using namespace kv;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int items = 10000, runs = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--items")) items = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  platform::ManualClock clock;
  platform::RunLoop loop(clock);
  platform::RunLoop::setMain(&loop);
  loop.bindToCurrentThread();

  explore::ClusteringMapView view(loop, {320, 480});
  view.map().setRegion({46.05, 14.5}, {0.3, 0.3});
  std::mt19937 rng(7);
  std::normal_distribution<double> lat(46.05, 0.08), lng(14.5, 0.12);
  std::vector<std::shared_ptr<explore::ClusteredAnnotation>> pins;
  pins.reserve(items);
  for (int i = 0; i < items; ++i) {
    auto item = std::make_shared<service::PanoramaCache>(
        nlohmann::json{{"panorama_id", i + 1},
                       {"title", "P"},
                       {"location", {{"lat", lat(rng)}, {"lng", lng(rng)}}}});
    pins.push_back(std::make_shared<explore::Annotation>(std::move(item)));
  }
  auto t0 = Steady::now();
  view.addAnnotations(pins);
  const double addMs = ms(Steady::now() - t0);
  loop.advance(std::chrono::seconds(1));

  std::vector<double> pass, base;
  volatile double sink = 0;
  for (int r = 0; r < runs; ++r) {
    t0 = Steady::now();
    double acc = 0;
    for (const auto& p : pins) {
      const ui::Point pt = view.pointForCoordinate(p->coordinate);
      acc += pt.x + pt.y;
    }
    sink = sink + acc;
    base.push_back(ms(Steady::now() - t0));
    t0 = Steady::now();
    view.updatePinClusters();
    pass.push_back(ms(Steady::now() - t0));
    loop.advance(std::chrono::seconds(1));
  }
  std::printf("cluster_bench: %d pins, %zu shown after clustering, %zu cells\n", items,
              view.visiblePins().size(), view.coordSet().size());
  std::printf("  add with views and first pass: %.2f ms\n", addMs);
  std::printf("  one clustering pass: median %.2f ms, worst %.2f ms (goal < 5 ms)\n", median(pass),
              *std::max_element(pass.begin(), pass.end()));
  std::printf("  baseline, projection only: median %.2f ms (pass / baseline = %.1f)\n",
              median(base), median(pass) / std::max(1e-6, median(base)));

  // The sequence: zoom in three times, pan around, zoom out, each step settles.
  struct Step {
    double zoom;
    double dx, dy;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 6; ++i) steps.push_back({2.0, 0, 0});
  for (int i = 0; i < 12; ++i) steps.push_back({1.0, (i % 2 ? -1 : 1) * 150.0, 90.0});
  for (int i = 0; i < 6; ++i) steps.push_back({0.5, 0, 0});
  std::vector<double> stepMs;
  double slideMs = 0;
  t0 = Steady::now();
  for (const auto& s : steps) {
    const auto s0 = Steady::now();
    if (s.zoom != 1.0) view.map().zoomBy(s.zoom, {160, 240});
    if (s.dx != 0 || s.dy != 0) view.map().pan(s.dx, s.dy);
    view.regionDidChange();
    stepMs.push_back(ms(Steady::now() - s0));
    const auto a0 = Steady::now();
    loop.advance(std::chrono::milliseconds(600));  // 36 animation frames
    slideMs += ms(Steady::now() - a0);
  }
  const double total = ms(Steady::now() - t0);
  std::printf(
      "  pan/zoom sequence: %zu steps in %.1f ms; region change median %.2f ms, worst "
      "%.2f ms; slides %.1f ms in all (%.2f ms a step)\n",
      steps.size(), total, median(stepMs), *std::max_element(stepMs.begin(), stepMs.end()), slideMs,
      slideMs / steps.size());
  platform::RunLoop::setMain(nullptr);
  return sink == 12345.678 ? 1 : 0;
}
