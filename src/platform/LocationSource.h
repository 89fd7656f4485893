// LocationSource: position updates (stands in for the position half of the platform's location
// manager). Updates and failures are delivered on the run loop of the thread that called
// startUpdatingLocation(), through the handlers set beforehand.
#pragma once

#include <functional>
#include <string>

#include "platform/Result.h"

namespace kv::platform {

struct GeoLocation {
  double latitude = 0;            // degrees, north positive
  double longitude = 0;           // degrees, east positive
  double altitude = 0;            // metres
  double horizontalAccuracy = -1; // metres; negative means invalid
  double timestamp = 0;           // wall seconds since 1970
};

// What the user allowed this application, as the desktop reports it (no location service at all:
// not determined).
enum class LocationAuthorization { kNotDetermined, kRestricted, kDenied, kAuthorized };

// Codes of location errors (Error::code): the position is not known yet (the service keeps
// trying), access was denied, or no position came in time.
inline constexpr int kLocationErrorUnknown = 0;
inline constexpr int kLocationErrorDenied = 1;
inline constexpr int kLocationErrorTimeout = -1;

class LocationSource {
 public:
  using OnUpdate = std::function<void(const GeoLocation&)>;
  using OnFailure = std::function<void(const Error&)>;

  virtual ~LocationSource() = default;

  virtual void setHandlers(OnUpdate onUpdate, OnFailure onFailure) = 0;
  virtual bool locationServicesEnabled() const = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual LocationAuthorization authorizationStatus() const {
    return LocationAuthorization::kAuthorized;
  }
  // Where the positions come from, for people ("GeoClue", "configuration", "simulated").
  virtual std::string sourceName() const { return "location service"; }
};

}  // namespace kv::platform
