#include "location/Gazetteer.h"

#include <geonames.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <numeric>

namespace kv::location {
namespace {

constexpr double kEarthRadiusMeters = 6371008.8;
constexpr double kPi = std::numbers::pi;
constexpr double kMetersPerDegreeLatitude = kEarthRadiusMeters * kPi / 180.0;

double radians(double degrees) { return degrees * kPi / 180.0; }

std::string textOf(const gchar* s) { return s ? std::string(s) : std::string(); }

GazetteerPlace readCity(int index) {
  GeonamesCity* city = geonames_get_city(index);
  GazetteerPlace place;
  if (!city) return place;
  place.name = textOf(geonames_city_get_name(city));
  place.administrativeArea = textOf(geonames_city_get_state(city));
  place.country = textOf(geonames_city_get_country(city));
  place.countryCode = textOf(geonames_city_get_country_code(city));
  place.timeZone = textOf(geonames_city_get_timezone(city));
  place.latitude = geonames_city_get_latitude(city);
  place.longitude = geonames_city_get_longitude(city);
  place.population = geonames_city_get_population(city);
  geonames_city_free(city);
  return place;
}

}  // namespace

const Gazetteer& Gazetteer::shared() {
  static const Gazetteer* instance = new Gazetteer();  // never destroyed: used until exit
  return *instance;
}

Gazetteer::Gazetteer() {
  const int n = std::max(0, geonames_get_n_cities());
  std::vector<GazetteerPlace> read;
  read.reserve(n);
  for (int i = 0; i < n; ++i) read.push_back(readCity(i));
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return read[a].latitude < read[b].latitude; });
  places_.reserve(n);
  libraryIndex_ = order;
  placeOfIndex_.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    placeOfIndex_[order[i]] = i;
    places_.push_back(std::move(read[order[i]]));
  }
}

double Gazetteer::distanceMeters(double lat1, double lng1, double lat2, double lng2) {
  const double p1 = radians(lat1), p2 = radians(lat2);
  const double dp = p2 - p1, dl = radians(lng2 - lng1);
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kEarthRadiusMeters * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<GazetteerPlace> Gazetteer::nearestPlace(double latitude, double longitude,
                                                      double maxDistanceMeters) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90 || latitude > 90 ||
      !(maxDistanceMeters >= 0)) {
    return std::nullopt;
  }
  // Only towns whose latitude lies within reach can be within reach; the distance itself is
  // great-circle, so longitudes on both sides of the 180th meridian compare correctly.
  const double band = maxDistanceMeters / kMetersPerDegreeLatitude;
  auto first = std::lower_bound(
      places_.begin(), places_.end(), latitude - band,
      [](const GazetteerPlace& p, double lat) { return p.latitude < lat; });
  const GazetteerPlace* best = nullptr;
  double bestDistance = maxDistanceMeters;
  for (auto it = first; it != places_.end() && it->latitude <= latitude + band; ++it) {
    const double d = distanceMeters(latitude, longitude, it->latitude, it->longitude);
    if (d <= bestDistance) {
      bestDistance = d;
      best = &*it;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::vector<GazetteerPlace> Gazetteer::searchPlaces(std::string_view query,
                                                    std::size_t limit) const {
  std::vector<GazetteerPlace> found;
  const std::string text(query);
  if (limit == 0 || std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isspace(c) != 0;
      })) {
    return found;
  }
  guint length = 0;
  gint* indices = nullptr;
  {
    std::lock_guard<std::mutex> lock(searchMutex_);
    indices = geonames_query_cities_sync(text.c_str(), GEONAMES_QUERY_DEFAULT, &length, nullptr,
                                         nullptr);
  }
  if (!indices) return found;
  for (guint i = 0; i < length && found.size() < limit; ++i) {
    const int index = indices[i];
    if (index >= 0 && static_cast<std::size_t>(index) < placeOfIndex_.size()) {
      found.push_back(places_[placeOfIndex_[index]]);
    }
  }
  g_free(indices);
  return found;
}

}  // namespace kv::location
