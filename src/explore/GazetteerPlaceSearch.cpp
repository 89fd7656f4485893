#include "explore/GazetteerPlaceSearch.h"

#include <geonames.h>

#include <algorithm>
#include <cmath>

#include "platform/Localization.h"

namespace kv::explore {

double radiusForPopulation(unsigned population) {
  // About 2 km for a village, 30 km for a city of ten million.
  return std::clamp(std::sqrt(static_cast<double>(population)) * 10.0, 2000.0, 30000.0);
}

std::vector<GazetteerPlace> searchGazetteer(const std::string& text, std::size_t limit) {
  std::vector<GazetteerPlace> out;
  if (text.find_first_not_of(" \t") == std::string::npos) return out;
  guint length = 0;
  GError* error = nullptr;
  gint* indices =
      geonames_query_cities_sync(text.c_str(), GEONAMES_QUERY_DEFAULT, &length, nullptr, &error);
  if (error) g_error_free(error);
  for (guint i = 0; indices && i < length; ++i) {
    GeonamesCity* city = geonames_get_city(indices[i]);
    if (!city) continue;
    GazetteerPlace p;
    p.place.name = geonames_city_get_name(city) ? geonames_city_get_name(city) : "";
    p.place.coordinate = {geonames_city_get_latitude(city), geonames_city_get_longitude(city)};
    p.population = geonames_city_get_population(city);
    p.place.radiusMeters = radiusForPopulation(p.population);
    p.country = geonames_city_get_country(city) ? geonames_city_get_country(city) : "";
    geonames_city_free(city);
    out.push_back(std::move(p));
  }
  g_free(indices);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.population > b.population; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

void GazetteerPlaceSearch::geocodeAddressString(
    const std::string& text,
    std::function<void(std::vector<Place>, std::optional<GeocodeError>)> onDone) {
  auto found = searchGazetteer(text);
  loop_.post([found = std::move(found), onDone = std::move(onDone)]() {
    std::vector<Place> places;
    for (const auto& f : found) places.push_back(f.place);
    if (places.empty()) {
      onDone({}, GeocodeError{kGeocodeNotFound, platform::L("No results found.")});
    } else {
      onDone(std::move(places), std::nullopt);
    }
  });
}

}  // namespace kv::explore
