// What the location and mission commands print: places, positions and missions as JSON objects
// (lowerCamelCase, units in the names), and failures as {"error": {"code", "message"}} on
// standard output with --json, or one line on standard error otherwise.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Cli.h"
#include "location/Gazetteer.h"
#include "service/api/MissionCache.h"
#include "platform/Result.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::cli {

// Prints the failure as the command's output format asks and returns 1.
inline int failWith(const Context& ctx, const std::string& code, const std::string& message) {
  if (ctx.json) {
    printJson({{"error", {{"code", code}, {"message", message}}}});
    return 1;
  }
  return fail(message);
}

inline nlohmann::json optionalText(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

inline nlohmann::json townJson(const location::GazetteerPlace& p) {
  return {{"name", p.name},
          {"administrativeArea", p.administrativeArea},
          {"country", p.country},
          {"countryCode", p.countryCode},
          {"latitude", p.latitude},
          {"longitude", p.longitude},
          {"population", p.population},
          {"timeZone", p.timeZone}};
}

// "Ljubljana, Ljubljana, Slovenia" without repeating a part.
inline std::string townLine(const std::string& name, const std::string& area,
                            const std::string& country) {
  std::string line = name;
  if (!area.empty() && area != name) line += ", " + area;
  if (!country.empty()) line += ", " + country;
  return line;
}

inline nlohmann::json placemarkJson(const service::Placemark& p) {
  nlohmann::json out = {{"name", p.name}, {"address", p.addressDictionary}};
  if (p.location) {
    out["latitude"] = p.location->latitude;
    out["longitude"] = p.location->longitude;
  }
  return out;
}

inline nlohmann::json missionJson(const service::MissionCache& m) {
  return {{"missionId", m.missionId},
          {"handle", optionalText(m.handle)},
          {"title", optionalText(m.title)},
          {"description", optionalText(m.desc)},
          {"placeTitle", optionalText(m.location.title)},
          {"latitude", m.location.coordinate.latitude},
          {"longitude", m.location.coordinate.longitude},
          {"distanceMeters", m.location.distance ? nlohmann::json(*m.location.distance)
                                                 : nlohmann::json(nullptr)},
          {"foursquareId", optionalText(m.foursquareId())}};
}

}  // namespace kv::cli

namespace kv::app {
class AppHost;
}
namespace kv::platform {
struct GeoLocation;
}

namespace kv::cli {

// --lat/--lng of the location commands: both or neither (false when only one is given); they
// become the configured position of this run.
bool applyPositionOptions(Context& ctx, const std::optional<double>& lat,
                          const std::optional<double>& lng);
// Asks the application's location manager for a position and runs its loop until the answer;
// `predefined` tells whether the answer is the predefined place (no location service).
Result<platform::GeoLocation> acquirePosition(app::AppHost& host, bool* predefined);

}  // namespace kv::cli
