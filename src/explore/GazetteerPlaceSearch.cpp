/*
 * Answers place searches from the offline gazetteer: each matching town becomes a Place whose
 * radius grows with its population, and the result, or a not-found error when nothing matches, is
 * posted to the run loop.
 */
#include "explore/GazetteerPlaceSearch.h"

#include <algorithm>
#include <cmath>

#include "platform/Localization.h"

namespace kv::explore {

// Ten times the square root, clamped: 40,000 people give 2,000 m, 1,000,000 give 10,000 m, and
// 9,000,000 or more give 30,000 m.
double radiusForPopulation(unsigned population) {
  // About 2 km for a small town, 30 km for a city of ten million.
  return std::clamp(std::sqrt(static_cast<double>(population)) * 10.0, 2000.0, 30000.0);
}

Place placeForTown(const location::GazetteerPlace& town) {
  return {town.name, {town.latitude, town.longitude}, radiusForPopulation(town.population)};
}

void GazetteerPlaceSearch::geocodeAddressString(
    const std::string& text,
    std::function<void(std::vector<Place>, std::optional<GeocodeError>)> onDone) {
  // The search runs now; only delivery is deferred, so the places are moved into the posted task.
  std::vector<Place> places;
  for (const auto& town : location::Gazetteer::shared().searchPlaces(text, kPlaceSearchLimit))
    places.push_back(placeForTown(town));
  loop_.post([places = std::move(places), onDone = std::move(onDone)]() mutable {
    if (places.empty()) {
      onDone({}, GeocodeError{kGeocodeNotFound, platform::L("No results found.")});
    } else {
      onDone(std::move(places), std::nullopt);
    }
  });
}

}  // namespace kv::explore
