// Gazetteer: the offline table of the world's towns (every town of 15,000 people or more, from the
// geonames data Debian ships in libgeonames) with the two questions the application asks of it:
// which town is a position in or near (reverse geocoding), and which towns go by a name (place
// search). No network is ever used.
//
// The table is read once, on first use, into memory (about 24,000 towns sorted by latitude, so
// that a nearest-town query only looks at the band of latitudes within reach). After that a
// reverse lookup takes microseconds.
//
//   const Gazetteer& g = Gazetteer::shared();
//   if (auto town = g.nearestPlace(46.0511, 14.5051)) use(town->name);   // "Ljubljana"
//   for (const GazetteerPlace& p : g.searchPlaces("paris", 10)) ...
//
// Thread-safe: the shared instance is immutable once loaded (the folded names for searching are
// made once, on the first search, under a once-flag).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::location {

struct GazetteerPlace {
  std::string name;                // "Ljubljana"
  std::string administrativeArea;  // region or state: "Île-de-France Region"
  std::string country;             // "Slovenia"
  std::string countryCode;         // ISO 3166-1 alpha-2: "SI"
  std::string timeZone;            // IANA zone: "Europe/Ljubljana"
  double latitude = 0;             // degrees, north positive
  double longitude = 0;            // degrees, east positive
  unsigned population = 0;
};

class Gazetteer {
 public:
  // How far from a town a position may lie and still be named after it. Beyond this (the open
  // sea, deserts, ice) a position has no place.
  static constexpr double kDefaultMaxDistanceMeters = 40000;

  // The process-wide table, loaded on first use.
  static const Gazetteer& shared();

  // The town nearest to the position within `maxDistanceMeters` (great-circle distance), or
  // nothing. Latitude outside [-90, 90] or a value that is not a number gives nothing; longitude
  // wraps, so 190 is -170.
  std::optional<GazetteerPlace> nearestPlace(
      double latitude, double longitude,
      double maxDistanceMeters = kDefaultMaxDistanceMeters) const;

  // Towns whose name (or a word of it) starts with `query`, ignoring case and accents; the exact
  // names first, then names that start so, then names with a word that starts so, each group
  // biggest town first; at most `limit`. A blank query finds nothing.
  std::vector<GazetteerPlace> searchPlaces(std::string_view query, std::size_t limit = 20) const;

  std::size_t size() const { return places_.size(); }
  // Every town, sorted by latitude.
  const std::vector<GazetteerPlace>& places() const { return places_; }

  // Great-circle distance in metres between two positions in degrees (mean Earth radius).
  static double distanceMeters(double lat1, double lng1, double lat2, double lng2);

 private:
  Gazetteer();

  // Folded names (lower case, accents removed) of places_, made on the first search.
  const std::vector<std::string>& foldedNames() const;

  std::vector<GazetteerPlace> places_;  // sorted by latitude
  mutable std::once_flag foldOnce_;
  mutable std::vector<std::string> folded_;
};

}  // namespace kv::location
