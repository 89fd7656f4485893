// The missions a new stand-in service starts with: shooting tasks placed on real towns of the
// offline gazetteer (their coordinates as the gazetteer gives them, checked by the tests), the
// first in the centre of Ljubljana, where the demo shoots.
#pragma once

namespace kv::devservice {

class ServiceDatabase;

struct MissionSeed {
  const char* town;         // the gazetteer's name of the town
  const char* countryCode;
  double latitude, longitude;  // the town's point in the gazetteer
  double northMeters, eastMeters;  // where the mission lies from that point
  const char* title;
  const char* description;
  const char* venue;  // the Foursquare venue as the service stores it
};

inline constexpr MissionSeed kMissionSeeds[] = {
    {"Ljubljana", "SI", 46.05108, 14.50513, 0, 0, "Old town square",
     "Shoot the square from its centre.", "FS-4b0587"},
    {"Ljubljana", "SI", 46.05108, 14.50513, -220, 280, "Castle hill",
     "A panorama from the castle tower.", "FS-4b0588"},
    {"Koper", "SI", 45.54694, 13.72944, 0, 0, "Harbour lights", "The harbour at dusk.",
     "FS-4b0589"},
    {"Maribor", "SI", 46.55472, 15.64667, 0, 0, "Old vine",
     "The oldest vine in the world and the river bank.", "FS-4b0590"},
    {"Kranj", "SI", 46.23887, 14.35561, 0, 0, "Canyon walk",
     "The Kokra canyon under the old town.", "FS-4b0591"},
    {"Trieste", "IT", 45.64953, 13.77678, 0, 0, "Unity square",
     "The square that opens onto the sea.", "FS-4b0592"},
};

// A few photographers with points, so that a new user's ranking (the share of users with fewer
// points) means something from the first upload on. They cannot sign in.
struct PhotographerSeed {
  const char* name;
  const char* handle;
  int points;
};

inline constexpr PhotographerSeed kPhotographerSeeds[] = {
    {"Mara Kos", "mara-kos", 15},
    {"Luka Novak", "luka-novak", 40},
    {"Ana Zupan", "ana-zupan", 120},
};

// Inserts the seeded missions when the service has none, and the seeded photographers when it
// has no users. Safe to call on every start.
void seedMissions(ServiceDatabase& db);

}  // namespace kv::devservice
