// LocationPanorama: the place where a panorama was shot. Created with its LocationDescription.
// Lives on the main thread; owned by its Context.
#pragma once

#include "store/Location.h"

namespace kv::store {

class Panorama;

class LocationPanorama : public Location {
 public:
  static constexpr const char* kEntityName = "LocationPanorama";
  enum Property { kPanorama = kLocationDescription + 1 };

  // Inserts a new place with a new LocationDescription linked as locationDescription.
  static LocationPanorama* createNewManagedObjectInContext(Context& context);

  Panorama* panorama() const;
  void setPanorama(Panorama* p);
};

}  // namespace kv::store
