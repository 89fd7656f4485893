// `kelvora where [--lat L --lng L]`: the position the application uses and where it comes from
// (GeoClue, the configured position, or, without either, the predefined place of this run), with
// the name of the town it lies in or near.
#include <cstdio>
#include <optional>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "location/GazetteerGeocoder.h"
#include "location/LocationManager.h"

namespace {

// Both fields stay empty unless the option is given; CLI11 applies the range checks set in add
// before runWhere is called.
struct WhereOptions {
  std::optional<double> lat, lng;
};

int runWhere(kv::cli::Context& ctx, const WhereOptions& opt) {
  // A false return means only one of --lat and --lng was given. It is reported as a usage error
  // before the application is started.
  if (!kv::cli::applyPositionOptions(ctx, opt.lat, opt.lng)) {
    return kv::cli::failWith(ctx, "usage", "--lat and --lng go together.");
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& manager = *host->delegate().locationManager();
  bool predefined = false;
  // acquirePosition sets predefined when the fix came from neither the location service nor the
  // configured position.
  auto fix = kv::cli::acquirePosition(*host, &predefined);
  // The source name is read from the manager before terminate() below is called.
  const std::string source = predefined ? "predefined place" : manager.sourceName();
  host->terminate();
  if (!fix) {
    return kv::cli::failWith(ctx, "noPosition",
                             "No position: " + fix.error().message +
                                 ". Set \"latitude\" and \"longitude\" in config.json or pass "
                                 "--lat and --lng.");
  }
  // The place lookup needs only the coordinates, so it runs after the host has terminated. A
  // failed lookup and an empty result both leave place empty, which prints as JSON null or as the
  // no-town line.
  auto places = kv::location::GazetteerGeocoder::placemarksAt({fix->latitude, fix->longitude});
  std::optional<kv::service::Placemark> place;
  if (places && !places->empty()) place = places->front();
  if (ctx.json) {
    nlohmann::json out = {{"latitude", fix->latitude},
                          {"longitude", fix->longitude},
                          {"horizontalAccuracyMeters", fix->horizontalAccuracy},
                          {"source", source},
                          {"place", place ? kv::cli::placemarkJson(*place) : nullptr}};
    kv::cli::printJson(out);
    return 0;
  }
  std::printf("%.5f, %.5f", fix->latitude, fix->longitude);
  // An accuracy of zero or less is left out. For example, 35.4 prints " (within 35 m)".
  if (fix->horizontalAccuracy > 0) std::printf(" (within %.0f m)", fix->horizontalAccuracy);
  std::printf(" from %s", source.c_str());
  if (predefined) std::printf(" (no location service and no configured position)");
  std::printf("\n");
  if (place) {
    const auto& a = place->addressDictionary;
    std::printf(
        "%s\n",
        kv::cli::townLine(place->name, a.value("State", ""), a.value("Country", "")).c_str());
  } else {
    std::printf("No town within 40 km.\n");
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("where", "The position in use, its source and its place name");
  auto opt = std::make_shared<WhereOptions>();
  cmd->add_option("--lat", opt->lat, "Use this latitude (degrees)")->check(CLI::Range(-90.0, 90.0));
  cmd->add_option("--lng", opt->lng, "Use this longitude (degrees)")
      ->check(CLI::Range(-180.0, 180.0));
  // The shared_ptr keeps the options alive for the callback after add returns, and CLI11 writes
  // the parsed values into it before the callback runs.
  cmd->callback([&ctx, opt] { ctx.exitCode = runWhere(ctx, *opt); });
}

}  // namespace

KV_REGISTER_COMMAND(where, add);
