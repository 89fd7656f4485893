// `kelvora place search NAME` and `kelvora place at LAT LNG`: the offline gazetteer. Search lists
// the towns of that name (or whose name has a word starting so), biggest matches first; `at`
// names the town a position lies in or near (within 40 km), as the gallery's place names do.
// Neither needs the service or the application's files.
#include <cstdio>
#include <iostream>

#include "Cli.h"
#include "PlaceJson.h"
#include "location/Gazetteer.h"
#include "location/GazetteerGeocoder.h"

namespace {

using kv::location::Gazetteer;

// One options object serves both subcommands: `name` and `limit` are read only by `search`, `lat`
// and `lng` only by `at`. The command line keeps `limit` between 1 and 100.
struct PlaceOptions {
  std::string name;
  std::size_t limit = 10;
  double lat = 0, lng = 0;
};

// Asks the shared gazetteer for at most `limit` towns and fails with "notFound" when none match.
// In text mode each town takes one line: its label padded to 40 columns, latitude and longitude to
// four decimals, then the country code.
int runSearch(kv::cli::Context& ctx, const PlaceOptions& opt) {
  const auto towns = Gazetteer::shared().searchPlaces(opt.name, opt.limit);
  if (towns.empty()) {
    return kv::cli::failWith(ctx, "notFound", "No town matches \"" + opt.name + "\".");
  }
  if (ctx.json) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& t : towns) items.push_back(kv::cli::townJson(t));
    // `total` is the number of towns returned, so it never exceeds `limit`. It is not the count of
    // all matches.
    kv::cli::printJson({{"items", items}, {"total", items.size()}});
    return 0;
  }
  for (const auto& t : towns) {
    std::printf("%-40s %10.4f %10.4f  %s\n",
                kv::cli::townLine(t.name, t.administrativeArea, t.country).c_str(), t.latitude,
                t.longitude, t.countryCode.c_str());
  }
  return 0;
}

// Only the first placemark is used. A coordinate error becomes "invalidCoordinate", and an empty
// result becomes "noPlace". The "noPlace" message states the search radius in whole kilometres, so
// 40000 m prints as "40".
int runAt(kv::cli::Context& ctx, const PlaceOptions& opt) {
  auto places = kv::location::GazetteerGeocoder::placemarksAt({opt.lat, opt.lng});
  if (!places) return kv::cli::failWith(ctx, "invalidCoordinate", places.error().message);
  if (places->empty()) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "No town within %.0f km of %.4f, %.4f (open sea or wilderness).",
                  Gazetteer::kDefaultMaxDistanceMeters / 1000, opt.lat, opt.lng);
    return kv::cli::failWith(ctx, "noPlace", text);
  }
  const auto& p = places->front();
  // The distance is measured from the requested position to the placemark's own location. A
  // placemark without a location reports 0.
  const double distance =
      p.location ? Gazetteer::distanceMeters(opt.lat, opt.lng, p.location->latitude,
                                             p.location->longitude)
                 : 0;
  if (ctx.json) {
    nlohmann::json out = kv::cli::placemarkJson(p);
    out["distanceMeters"] = distance;
    kv::cli::printJson(out);
    return 0;
  }
  const auto& a = p.addressDictionary;
  // The distance is shown in kilometres to one decimal, so 12345 m prints as "12.3 km".
  std::printf("%s (%.1f km from the town centre)\n",
              kv::cli::townLine(p.name, a.value("State", ""), a.value("Country", "")).c_str(),
              distance / 1000);
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("place", "Look up towns in the offline gazetteer");
  cmd->require_subcommand(1);
  // The options live in a `shared_ptr` captured by both callbacks, so the parsed values outlive
  // `add`. `ctx` is captured by reference and must outlive parsing.
  auto opt = std::make_shared<PlaceOptions>();

  auto* search = cmd->add_subcommand("search", "Towns of a name, biggest matches first");
  search->add_option("NAME", opt->name, "Town name or the start of one")->required();
  search->add_option("--limit", opt->limit, "At most this many towns (default 10)")
      ->check(CLI::Range(1, 100));
  search->callback([&ctx, opt] { ctx.exitCode = runSearch(ctx, *opt); });

  auto* at = cmd->add_subcommand("at", "The town a position lies in or near");
  at->add_option("LAT", opt->lat, "Latitude in degrees")
      ->required()
      ->check(CLI::Range(-90.0, 90.0));
  at->add_option("LNG", opt->lng, "Longitude in degrees")
      ->required()
      ->check(CLI::Range(-180.0, 180.0));
  at->callback([&ctx, opt] { ctx.exitCode = runAt(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(place, add);
