#include "PlaceJson.h"

#include "app/AppHost.h"
#include "location/LocationManager.h"

namespace kv::cli {

// Sets a fixed position from --lat/--lng (both or neither) before the application starts.
bool applyPositionOptions(Context& ctx, const std::optional<double>& lat,
                          const std::optional<double>& lng) {
  if (lat.has_value() != lng.has_value()) return false;
  if (lat) {
    ctx.config.latitude = lat;
    ctx.config.longitude = lng;
  }
  return true;
}

// Asks the location manager for a position and runs the loop until it answers.
Result<kv::platform::GeoLocation> acquirePosition(app::AppHost& host, bool* predefined) {
  auto& manager = *host.delegate().locationManager();
  std::optional<Result<platform::GeoLocation>> answer;
  const bool available = manager.locationAvailable();
  manager.acquireLocationWithCompletionHandler(
      [&](const platform::GeoLocation& fix) {
        answer = fix;
        host.mainLoop().quit();
      },
      [&](const Error& e) {
        answer = e;
        host.mainLoop().quit();
      });
  if (!answer) host.mainLoop().run();
  if (predefined) *predefined = !available;
  return std::move(*answer);
}

}  // namespace kv::cli
