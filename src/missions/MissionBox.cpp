/*
 * Builds the latitude/longitude box of a radius around a point, tests points against it, and
 * expresses the same test as a store predicate. Both tests let a box that spills past ±180 also
 * cover the shifted range on the other side.
 */
#include "missions/MissionBox.h"

#include <cmath>
#include <numbers>

namespace kv::missions {
namespace {

constexpr double kKilometresPerDegree = 111.04;

}  // namespace

MissionBox MissionBox::around(double latitude, double longitude, double radiusMeters) {
  const double k = radiusMeters / 1000.0;
  const double dLat = k / kKilometresPerDegree;
  // Example: 1000 m at 60° gives k = 1 and dLat = 1/111.04 ≈ 0.0090. With cos 60° = 0.5, dLng ≈
  // 0.0180. Near a pole the cosine nears zero, so dLng becomes huge or infinite.
  const double dLng =
      k / std::fabs(std::cos(latitude * std::numbers::pi / 180.0) * kKilometresPerDegree);
  MissionBox box;
  box.latMin = latitude - dLat;
  box.latMax = latitude + dLat;
  box.lngMin = longitude - dLng;
  box.lngMax = longitude + dLng;
  box.allLongitudes = !std::isfinite(dLng) || dLng >= 180.0;
  return box;
}

bool MissionBox::contains(double latitude, double longitude) const {
  if (!(latMin <= latitude && latitude <= latMax)) return false;
  if (allLongitudes) return true;
  // The ±360 shifts catch points across the meridian. For example, a box around 179.998 at -16.8
  // reaches about 180.0074, and -179.999 + 360 = 180.001 falls inside.
  return (lngMin <= longitude && longitude <= lngMax) ||
         (lngMin <= longitude - 360 && longitude - 360 <= lngMax) ||
         (lngMin <= longitude + 360 && longitude + 360 <= lngMax);
}

store::Predicate MissionBox::predicate() const {
  using store::Key;
  store::Predicate lat = Key("location.lat") >= latMin && Key("location.lat") <= latMax;
  if (allLongitudes) return lat;
  store::Predicate lng = Key("location.lng") >= lngMin && Key("location.lng") <= lngMax;
  // A shifted copy of the range is added only on a side where the box leaves [-180, 180].
  if (lngMax > 180)
    lng = lng || (Key("location.lng") >= lngMin - 360 && Key("location.lng") <= lngMax - 360);
  if (lngMin < -180)
    lng = lng || (Key("location.lng") >= lngMin + 360 && Key("location.lng") <= lngMax + 360);
  return lat && lng;
}

}  // namespace kv::missions
