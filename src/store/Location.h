// Location: a place attached to a panorama (LocationPanorama) or a mission (LocationMission).
// Abstract: never created by itself; a fetch of "Location" returns records of both sub-entities.
// Lives on the main thread; owned by its Context.
#pragma once

#include <optional>
#include <string>

#include "store/ManagedObject.h"

namespace kv::store {

class LocationDescription;

class Location : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "Location";
  enum Property { kDateCreated, kLat, kLng, kTitle, kLocationDescription };

  std::optional<Date> dateCreated() const { return date(kDateCreated); }
  void setDateCreated(std::optional<Date> v) { setDate(kDateCreated, v); }
  std::optional<double> lat() const { return real(kLat); }
  void setLat(std::optional<double> v) { setReal(kLat, v); }
  std::optional<double> lng() const { return real(kLng); }
  void setLng(std::optional<double> v) { setReal(kLng, v); }
  std::optional<std::string> title() const { return text(kTitle); }
  void setTitle(std::optional<std::string> v) { setText(kTitle, std::move(v)); }
  LocationDescription* locationDescription() const;
  void setLocationDescription(LocationDescription* d);

 protected:
  Location() = default;
};

}  // namespace kv::store
