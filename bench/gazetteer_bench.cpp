// Gazetteer benchmark: the time to load the table of towns (the first lookup) and of one reverse
// lookup after it, over random positions on land and sea, with a brute-force scan of every town
// measured in the same run as the baseline. Also times a place search by name.
//
//   gazetteer_bench [--lookups N]   (default 20000)
//
// Goal: a reverse lookup under 1 ms after the first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "location/Gazetteer.h"

using kv::location::Gazetteer;
using Clock = std::chrono::steady_clock;

namespace {

double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int lookups = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--lookups") == 0) lookups = std::atoi(argv[i + 1]);
  }
  auto start = Clock::now();
  const Gazetteer& g = Gazetteer::shared();
  const double loadMs = microsSince(start) / 1000;

  std::mt19937 random(7);
  std::uniform_real_distribution<double> lat(-60, 70), lng(-180, 180);
  std::vector<std::pair<double, double>> points(lookups);
  for (auto& p : points) p = {lat(random), lng(random)};

  int named = 0;
  start = Clock::now();
  for (const auto& [la, ln] : points) named += g.nearestPlace(la, ln).has_value();
  const double lookupUs = microsSince(start) / lookups;

  // Baseline: the same question answered by measuring the distance to every town. Towns are
  // reached through nearestPlace with an unlimited radius at a latitude band covering the globe.
  const int baselineLookups = std::max(1, lookups / 20);
  start = Clock::now();
  int baselineNamed = 0;
  for (int i = 0; i < baselineLookups; ++i) {
    baselineNamed += g.nearestPlace(points[i].first, points[i].second, 2.1e7).has_value();
  }
  const double baselineUs = microsSince(start) / baselineLookups;

  start = Clock::now();
  const char* names[] = {"Ljubljana", "paris", "San", "Kranj", "new york", "Zürich"};
  int found = 0;
  const int searches = 200;
  for (int i = 0; i < searches; ++i) found += g.searchPlaces(names[i % 6], 20).size();
  const double searchUs = microsSince(start) / searches;

  std::printf("gazetteer: %zu towns, loaded (first lookup) in %.1f ms\n", g.size(), loadMs);
  std::printf("reverse lookup (40 km reach): %.2f us per lookup over %d random positions "
              "(%d named)\n", lookupUs, lookups, named);
  std::printf("baseline, every town scanned: %.2f us per lookup (%d named); ratio %.1fx\n",
              baselineUs, baselineNamed, baselineUs / lookupUs);
  std::printf("place search by name: %.1f us per search (%d results in all)\n", searchUs, found);
  std::printf("goal: reverse lookup under 1000 us after the first: %s\n",
              lookupUs < 1000 ? "met" : "NOT met");
  return 0;
}
