#include "MissionSeeds.h"

#include <cmath>
#include <numbers>
#include <string>

#include "ServiceDatabase.h"

namespace kv::devservice {

void seedMissions(ServiceDatabase& db) {
  auto missions = db.queryOne("SELECT COUNT(*) AS n FROM missions");
  if (!missions || missions->is_null() || (*missions)["n"].get<std::int64_t>() != 0) return;
  int i = 0;
  for (const MissionSeed& seed : kMissionSeeds) {
    ++i;
    const double lat = seed.latitude + seed.northMeters / 111320.0;
    const double lng =
        seed.longitude +
        seed.eastMeters / (111320.0 * std::cos(seed.latitude * std::numbers::pi / 180));
    (void)db.execute(
        "INSERT INTO missions(handle, title, description, lat, lng, location_title, "
        "foursquare_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {"mission-" + std::to_string(i), seed.title, seed.description, lat, lng, seed.town,
         seed.venue});
  }
}

}  // namespace kv::devservice
