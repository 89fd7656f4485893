/*
 * Fills an empty service database with a starting set of data. When there are no users, it adds
 * the fixed photographers from kPhotographerSeeds. When there are no missions, it adds the fixed
 * missions from kMissionSeeds, moving each seed's town point by its metre offsets.
 */
#include "MissionSeeds.h"

#include <cmath>
#include <numbers>
#include <string>

#include "ServiceDatabase.h"

namespace kv::devservice {

namespace {

// A failed count query counts as not empty, so nothing is seeded.
bool isEmpty(ServiceDatabase& db, const char* table) {
  auto rows = db.queryOne(std::string("SELECT COUNT(*) AS n FROM ") + table);
  return rows && !rows->is_null() && (*rows)["n"].get<std::int64_t>() == 0;
}

void seedPhotographers(ServiceDatabase& db) {
  for (const PhotographerSeed& seed : kPhotographerSeeds) {
    // "!" is no password hash at all, so nobody signs in as them.
    (void)db.execute(
        "INSERT INTO users(email, name, handle, password_hash, points, created_at) "
        "VALUES (?, ?, ?, '!', ?, 0)",
        {std::string(seed.handle) + "@photographers.invalid", seed.name, seed.handle,
         seed.points});
  }
}

}  // namespace

void seedMissions(ServiceDatabase& db) {
  if (isEmpty(db, "users")) seedPhotographers(db);
  if (!isEmpty(db, "missions")) return;
  int i = 0;
  for (const MissionSeed& seed : kMissionSeeds) {
    ++i;
    // Converts metre offsets to degrees. East metres shrink with cos(latitude) because meridians
    // converge.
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
