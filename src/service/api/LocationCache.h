// LocationCache: the place of an item the service shows (a published panorama, a mission), with
// the distance the service computed for the query. Built from the item's "location" object
// ("lat", "lng", "title") and its own "distance" (metres). A value type; main thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::service {

struct Coordinate {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
};

class LocationCache {
 public:
  LocationCache() = default;
  // `location`: the item's "location" object (may be null); `distance`: the item's "distance"
  // member when it has one.
  LocationCache(const nlohmann::json& location, std::optional<double> distance);

  // Title without leading and trailing white space.
  std::string titleString() const;
  // "%.1f m" below 1000 m, "%.1f km" from 1000 m on; empty when negative, not a number or absent.
  std::string distanceString() const;
  // "<distance> - <title>", or whichever exists, or "Unknown".
  std::string displayDistanceTitle() const;
  // The title sentence-capitalised, or "Unknown".
  std::string displayLocationTitle() const;

  Coordinate coordinate;
  std::optional<std::string> title;
  std::optional<double> distance;  // metres
};

}  // namespace kv::service
