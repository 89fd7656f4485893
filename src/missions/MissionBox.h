// MissionBox: the box around a mission's place within which a local panorama counts as shot
// there. Half-height k / 111.04 degrees and half-width k / |cos(latitude) * 111.04| degrees for a
// radius of k kilometres, so with the default 1000 m the box reaches about 1 km each way.
//
// Longitudes wrap: a box over the 180th meridian holds the places on both sides of it (a
// mission at 179.995 E takes a panorama at 179.998 W), and a box wider than the whole circle
// (next to a pole) holds every longitude. A value type; any thread.
#pragma once

#include "store/FetchRequest.h"
#include "store/Predicate.h"

namespace kv::missions {

struct MissionBox {
  double latMin = 0, latMax = 0;
  double lngMin = 0, lngMax = 0;  // lngMin may be below -180 or lngMax above 180: the box wraps
  bool allLongitudes = false;

  static MissionBox around(double latitude, double longitude, double radiusMeters);

  bool contains(double latitude, double longitude) const;
  // The same test as a store condition over "location.lat" and "location.lng".
  store::Predicate predicate() const;
};

}  // namespace kv::missions
