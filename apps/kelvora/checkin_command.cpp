// `kelvora checkin MISSION_ID [--lat L --lng L]`: checks in on Foursquare at a mission's place.
// The user's position comes from the location manager, as everywhere in the application (the
// location service, or the configured "latitude"/"longitude"); --lat/--lng replace it for this
// run. Without a known position there is no check-in (the predefined place of a machine without
// a location service is not where the user is). The position finds the mission among the
// missions around it. A mission with a Foursquare venue is checked in at once ("Checked in to a
// Kelvora' mission", at the mission's place); otherwise --venue ID picks one of the venues around
// the position (without it, the venues found are listed, --query narrows them). The first
// check-in authorises Kelvora on Foursquare.
#include <cstdio>
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "SocialSession.h"
#include "location/LocationManager.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "service/api/APIClient.h"
#include "service/api/ErrorManager.h"
#include "sharing/Foursquare.h"

namespace {

using kv::platform::L;

struct CheckinOptions {
  long long missionId = 0;
  std::optional<double> lat, lng;
  std::string venue;
  std::string query;
};

struct Results : kv::sharing::FoursquareRequestDelegate {
  std::optional<nlohmann::json> response;
  std::optional<kv::service::ServiceError> error;
  void foursquereRequestDidFinish(const std::string&, const nlohmann::json& r) override {
    response = r;
  }
  void foursquereRequestDidFailWithError(const std::string&,
                                         const kv::service::ServiceError& e) override {
    error = e;
  }
  bool done() const { return response || error; }
  void reset() {
    response.reset();
    error.reset();
  }
  kv::WeakFactory<Results> weak{this};
};

std::string foursquareMessage(const kv::service::ServiceError& e) {
  return "Foursquare: " + e.userInfo.value("errorMessage", std::string("the request failed"));
}

int runCheckin(kv::cli::Context& ctx, const CheckinOptions& opt) {
  if (opt.lat.has_value() != opt.lng.has_value())
    return kv::cli::failWith(ctx, "usage", "--lat and --lng go together."), 2;
  auto social = kv::cli::SocialSession::open(ctx);
  if (!social) return 1;
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto finish = [&](int code) {
    host->terminate();
    return code;
  };
  auto& loop = host->mainLoop();

  // Where the user is: the position given, or the application's.
  double userLat = 0, userLng = 0;
  if (opt.lat) {
    userLat = *opt.lat;
    userLng = *opt.lng;
  } else {
    bool predefined = false;
    auto fix = kv::cli::acquirePosition(*host, &predefined);
    if (!fix || predefined) {
      return finish(kv::cli::failWith(
          ctx, "noPosition",
          L("Location unavailable") + ": " +
              (fix ? std::string("no location service and no configured position")
                   : fix.error().message) +
              ". Set \"latitude\" and \"longitude\" in config.json or pass --lat and --lng."));
    }
    userLat = fix->latitude;
    userLng = fix->longitude;
  }

  // The mission, among those around the user.
  std::optional<nlohmann::json> mission;
  std::optional<std::string> failure;
  bool answered = false;
  kv::service::APIClient::sharedClient().send(
      "GET", "missions", {{"lat", userLat}, {"lng", userLng}},
      [&](kv::platform::HttpOperation&, const nlohmann::json& answer) {
        if (answer.contains("missions") && answer["missions"].is_array())
          for (const auto& m : answer["missions"])
            if (m.is_object() &&
                kv::platform::json::integerForKeyPath(m, "mission_id") == opt.missionId)
              mission = m;
        answered = true;
      },
      [&](kv::platform::HttpOperation&, const kv::service::ErrorCache& e) {
        failure = kv::service::errorSummary(e);
        answered = true;
      });
  kv::cli::runUntil(loop, [&] { return answered; });
  if (failure) return finish(kv::cli::failWith(ctx, "service", *failure));
  if (!mission)
    return finish(kv::cli::failWith(
        ctx, "notFound", "no mission " + std::to_string(opt.missionId) + " near this position"));

  kv::sharing::FoursquareData data(host->userDefaults(), *social->keychain);
  kv::sharing::FoursquareController foursquare(data, {social->config.foursquareUrl,
                                                      social->config.foursquareClientId,
                                                      "en",
                                                      {social->config.caFile}});
  if (!foursquare.isSessionValid()) {
    auto error = social->authorize("Foursquare", foursquare.authorizationUrl(),
                                   [&](const std::string& cb) -> std::optional<std::string> {
                                     if (!foursquare.handleOpenURL(cb)) return "unexpected answer";
                                     if (!foursquare.isSessionValid())
                                       return "authorisation refused";
                                     return std::nullopt;
                                   });
    if (error) return finish(kv::cli::failWith(ctx, "notAuthorized", *error));
  }

  Results results;
  std::string venue;
  std::string message;
  double lat = userLat, lng = userLng;
  // The mission's venue and place, read with the service's conversion rules.
  const std::string missionVenue =
      kv::platform::json::optionalStringForKeyPath(*mission, "foursquare.foursquare_id")
          .value_or("");
  if (!missionVenue.empty()) {
    venue = missionVenue;
    message = L("Checked in to a Kelvora' mission");
    lat = kv::platform::json::optionalNumberForKeyPath(*mission, "location.lat").value_or(lat);
    lng = kv::platform::json::optionalNumberForKeyPath(*mission, "location.lng").value_or(lng);
  } else if (!opt.venue.empty()) {
    venue = opt.venue;
    message =
        L("Check out this mission using the Kelvora' iPhone app!") + "\n" + social->config.webUrl;
  } else {
    // The venue picker: venues around the user.
    foursquare.searchVenuesWithLongitude(
        userLng, userLat, opt.query.empty() ? std::nullopt : std::optional<std::string>(opt.query),
        results.weak.get());
    kv::cli::runUntil(loop, [&] { return results.done(); });
    if (results.error)
      return finish(kv::cli::failWith(ctx, "foursquare", foursquareMessage(*results.error)));
    const auto venues = results.response->value("venues", nlohmann::json::array());
    if (ctx.json) {
      kv::cli::printJson({{"items", venues}, {"total", venues.size()}});
    } else {
      std::cout << "This mission has no Foursquare venue; choose one with --venue ID:\n";
      for (const auto& v : venues)
        std::cout << "  " << kv::platform::json::stringForKeyPath(v, "id") << "  "
                  << kv::platform::json::stringForKeyPath(v, "name") << "  "
                  << kv::platform::json::stringForKeyPath(v, "location.address") << "\n";
    }
    if (venues.empty())
      return finish(kv::cli::failWith(ctx, "notFound", "no venues found around this position"));
    return finish(2);
  }

  results.reset();
  foursquare.checkin(venue, message, lng, lat, results.weak.get());
  kv::cli::runUntil(loop, [&] { return results.done(); });
  if (results.error)
    return finish(kv::cli::failWith(ctx, "foursquare", foursquareMessage(*results.error)));
  if (ctx.json) {
    kv::cli::printJson({{"missionId", opt.missionId},
                        {"venueId", venue},
                        {"message", message},
                        {"checkin", results.response->value("checkin", nlohmann::json::object())}});
  } else {
    std::cout << L("You have successfully checked in.") << " ("
              << kv::platform::json::stringForKeyPath(*mission, "title") << ", venue " << venue
              << ")\n";
  }
  return finish(0);
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  static CheckinOptions opt;
  auto* checkin = app.add_subcommand("checkin", "Check in on Foursquare at a mission's place");
  checkin->add_option("mission_id", opt.missionId, "The mission's identifier")
      ->required()
      ->check(CLI::PositiveNumber);
  checkin->add_option("--lat", opt.lat, "Your latitude, degrees (instead of your position)")
      ->check(CLI::Range(-90.0, 90.0));
  checkin->add_option("--lng", opt.lng, "Your longitude, degrees (instead of your position)")
      ->check(CLI::Range(-180.0, 180.0));
  checkin->add_option("--venue", opt.venue, "The venue, when the mission has none");
  checkin->add_option("--query", opt.query, "Narrow the venues listed");
  checkin->callback([&ctx] { ctx.exitCode = runCheckin(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(checkin, add);
