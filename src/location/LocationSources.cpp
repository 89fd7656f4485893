/*
 * Picks the run's location source. It takes GeoClue when createIfPresent yields a source.
 * Otherwise it uses a FixedLocationSource at the configured latitude and longitude, provided both
 * are set and lie on Earth. Otherwise it returns null.
 */
#include "location/LocationSources.h"

#include <cmath>

#include "location/FixedLocationSource.h"
#include "location/GeoClueLocationSource.h"
#include "platform/Log.h"

namespace kv::location {

std::unique_ptr<platform::LocationSource> chooseLocationSource(const platform::Config& config,
                                                               platform::RunLoop& loop) {
  if (auto geoclue = GeoClueLocationSource::createIfPresent(loop)) return geoclue;
  if (config.latitude && config.longitude) {
    const double lat = *config.latitude, lng = *config.longitude;
    // The bounds are inclusive, so 90, -180 passes. NaN or infinity fails isfinite before the
    // range test.
    if (std::isfinite(lat) && std::isfinite(lng) && std::fabs(lat) <= 90 &&
        std::fabs(lng) <= 180) {
      // 50 is the horizontal accuracy each fixed fix reports.
      return std::make_unique<FixedLocationSource>(lat, lng, 50, &loop);
    }
    LOG(WARNING) << "The configured position " << lat << ", " << lng
                 << " is not a position on Earth; it is not used";
  }
  return nullptr;
}

}  // namespace kv::location
