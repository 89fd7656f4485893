/*
 * Loads the geonames town table into memory once, sorted by latitude, and answers two queries on
 * it. A nearest-town query binary-searches the band of latitudes reachable within the distance
 * limit and compares great-circle distances inside it. A name search folds the query and every
 * town name to unaccented lower case and ranks whole-name, prefix and later-word matches, larger
 * towns first.
 */
#include "location/Gazetteer.h"

#include <geonames.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace kv::location {
namespace {

constexpr double kEarthRadiusMeters = 6371008.8;
constexpr double kPi = std::numbers::pi;
// About 111,195 m per degree, so the default 40,000 m limit gives a band of roughly 0.36 degrees
// of latitude.
constexpr double kMetersPerDegreeLatitude = kEarthRadiusMeters * kPi / 180.0;

double radians(double degrees) { return degrees * kPi / 180.0; }

std::string textOf(const gchar* s) { return s ? std::string(s) : std::string(); }

// Lower case without accents ("Zürich" -> "zurich", "Škofja Loka" -> "skofja loka"), leading and
// trailing blanks removed; invalid UTF-8 folds to nothing.
std::string fold(std::string_view text) {
  std::string trimmed(text);
  // An all-blank string has no first character and folds to empty, which is why a blank query
  // searches nothing.
  const auto first = trimmed.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  trimmed = trimmed.substr(first, trimmed.find_last_not_of(" \t\r\n") - first + 1);
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr)) return {};
  // NFD splits an accented letter into its base letter and combining marks, which the loop then
  // drops: "ü" becomes "u" plus a mark, leaving "u".
  gchar* decomposed = g_utf8_normalize(trimmed.data(), static_cast<gssize>(trimmed.size()),
                                       G_NORMALIZE_NFD);
  if (!decomposed) return {};
  std::string bare;
  // g_utf8_find_next_char, not the g_utf8_next_char macro: the macro reads a table of GLib's
  // (data cannot be forwarded to the library opened at first use, platform/LazyLibrary.h).
  for (const gchar* p = decomposed; *p; p = g_utf8_find_next_char(p, nullptr)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_ismark(c)) continue;
    gchar buf[6];
    bare.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }
  g_free(decomposed);
  gchar* folded = g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size()));
  std::string out = folded ? folded : "";
  g_free(folded);
  return out;
}

// Copies one table row into owned strings and frees the row; a row the library does not give stays
// a default place with an empty name at 0,0.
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
  places_.reserve(n);
  for (int i = 0; i < n; ++i) places_.push_back(readCity(i));
  // Sorting by latitude is what lets nearestPlace use lower_bound; the stable sort keeps the
  // library's order among towns of equal latitude.
  std::stable_sort(places_.begin(), places_.end(),
                   [](const GazetteerPlace& a, const GazetteerPlace& b) {
                     return a.latitude < b.latitude;
                   });
}

double Gazetteer::distanceMeters(double lat1, double lng1, double lat2, double lng2) {
  const double p1 = radians(lat1), p2 = radians(lat2);
  const double dp = p2 - p1, dl = radians(lng2 - lng1);
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // Haversine formula, with the clamp keeping rounding from pushing the asin argument above 1.
  // From (0, 179.95) to (0, -179.95) the difference is -359.9 degrees, whose squared half-sine
  // equals that of 0.1 degrees, about 11.1 km.
  return 2 * kEarthRadiusMeters * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<GazetteerPlace> Gazetteer::nearestPlace(double latitude, double longitude,
                                                      double maxDistanceMeters) const {
  // The negated comparison also rejects a NaN limit; longitude is not range-checked, since the
  // haversine terms wrap it.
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
  // Starting at the limit means only towns within it are ever taken; with <=, a tie goes to the
  // later, more northern town.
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

const std::vector<std::string>& Gazetteer::foldedNames() const {
  std::call_once(foldOnce_, [this] {
    folded_.reserve(places_.size());
    for (const GazetteerPlace& p : places_) folded_.push_back(fold(p.name));
  });
  return folded_;
}

std::vector<GazetteerPlace> Gazetteer::searchPlaces(std::string_view query,
                                                    std::size_t limit) const {
  std::vector<GazetteerPlace> found;
  const std::string key = fold(query);
  // A zero limit or a query that folds to nothing (blank or invalid UTF-8) returns before the
  // names are folded.
  if (limit == 0 || key.empty()) return found;
  const std::vector<std::string>& names = foldedNames();
  // 0: the whole name, 1: the start of the name, 2: the start of a later word.
  std::vector<std::pair<int, std::size_t>> matches;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == key) {
      matches.emplace_back(0, i);
    } else if (name.compare(0, key.size(), key) == 0) {
      matches.emplace_back(1, i);
    } else {
      // Each space, hyphen or apostrophe starts a later word; the first later word beginning with
      // the key counts the name once.
      for (std::size_t at = name.find_first_of(" -'"); at != std::string::npos;
           at = name.find_first_of(" -'", at + 1)) {
        if (name.compare(at + 1, key.size(), key) == 0) {
          matches.emplace_back(2, i);
          break;
        }
      }
    }
  }
  // Orders by group, then by population descending; every match is ranked before the limit is
  // applied, so the limit keeps the best ones.
  std::sort(matches.begin(), matches.end(), [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return places_[a.second].population > places_[b.second].population;
  });
  for (std::size_t i = 0; i < matches.size() && i < limit; ++i) {
    found.push_back(places_[matches[i].second]);
  }
  return found;
}

}  // namespace kv::location
