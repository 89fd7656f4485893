// ReverseGeocoder: names for a coordinate (stands in for the platform geocoder). The location
// subsystem installs the real one (an offline gazetteer); tests install a scripted one. The
// answer arrives on the main run loop through `onDone`, with the places found (nearest first) or
// an error. Process-wide hook; set and used on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "service/api/LocationCache.h"

namespace kv::service {

struct Placemark {
  // A constructor rather than an aggregate, so that {name, address} still builds one.
  Placemark(std::string n = {}, nlohmann::json address = nullptr,
            std::optional<Coordinate> at = std::nullopt)
      : name(std::move(n)), addressDictionary(std::move(address)), location(at) {}

  std::string name;
  nlohmann::json addressDictionary;  // whatever the geocoder knows: locality, country, ...
  std::optional<Coordinate> location;  // the place's own position, when the geocoder has one
};

class ReverseGeocoder {
 public:
  using Completion = std::function<void(Result<std::vector<Placemark>> places)>;
  virtual ~ReverseGeocoder() = default;
  virtual void reverseGeocodeLocation(Coordinate coordinate, Completion onDone) = 0;

  // The installed geocoder (not owned), or nullptr.
  static ReverseGeocoder* shared();
  static void setShared(ReverseGeocoder* geocoder);
};

}  // namespace kv::service
