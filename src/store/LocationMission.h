// LocationMission: the place of a mission. Created with its LocationDescription.
// Lives on the main thread; owned by its Context.
#pragma once

#include "store/Location.h"

namespace kv::store {

class Mission;

class LocationMission : public Location {
 public:
  static constexpr const char* kEntityName = "LocationMission";
  enum Property { kMission = kLocationDescription + 1 };

  // Inserts a new place with a new LocationDescription linked as locationDescription.
  static LocationMission* createNewManagedObjectInContext(Context& context);

  Mission* mission() const;
  void setMission(Mission* m);
};

}  // namespace kv::store
