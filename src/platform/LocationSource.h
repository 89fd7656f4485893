// LocationSource: position updates (stands in for the position half of the platform's location
// manager). Updates and failures are delivered on the run loop of the thread that called
// startUpdatingLocation(), through the handlers set beforehand.
#pragma once

#include <functional>

#include "platform/Result.h"

namespace kv::platform {

struct GeoLocation {
  double latitude = 0;            // degrees, north positive
  double longitude = 0;           // degrees, east positive
  double altitude = 0;            // metres
  double horizontalAccuracy = -1; // metres; negative means invalid
  double timestamp = 0;           // wall seconds since 1970
};

class LocationSource {
 public:
  using OnUpdate = std::function<void(const GeoLocation&)>;
  using OnFailure = std::function<void(const Error&)>;

  virtual ~LocationSource() = default;

  virtual void setHandlers(OnUpdate onUpdate, OnFailure onFailure) = 0;
  virtual bool locationServicesEnabled() const = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
};

}  // namespace kv::platform
