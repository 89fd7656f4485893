// `kelvora missions [--lat L --lng L]`: the missions near the user (the missions tab's list).
// `kelvora missions submit MISSION_ID ID`: submits the local panorama ID (as `kelvora gallery
// list` names it) for a mission near where it was shot: a panorama that is only local is
// uploaded first; prints the new ranking and the reward, and records the completed mission.
// Submitting needs a signed-in user and a panorama shot inside the mission's area.
#include <cstdio>
#include <optional>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "accounts/CredentialsManager.h"
#include "missions/GameManager.h"
#include "missions/MissionListController.h"
#include "missions/Missions.h"
#include "platform/UserDefaults.h"
#include "service/api/ErrorManager.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace {

using kv::service::MissionCache;

// Shared by the list and submit callbacks through a shared_ptr. lat and lng only narrow the list;
// missionId and panoramaId are used only by submit.
struct MissionsOptions {
  std::optional<double> lat, lng;
  long long missionId = 0;
  long long panoramaId = 0;
};

// Runs the loop until `done` is set by a handler.
template <typename T>
void waitFor(kv::app::AppHost& host, const std::optional<T>& done) {
  // A handler that already ran before this call has set `done`, so the loop is not started in that
  // case.
  if (!done) host.mainLoop().run();
}

int runList(kv::cli::Context& ctx, const MissionsOptions& opt) {
  // Fails when only one of --lat and --lng is given, as its message says.
  if (!kv::cli::applyPositionOptions(ctx, opt.lat, opt.lng)) {
    return kv::cli::failWith(ctx, "usage", "--lat and --lng go together.");
  }
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  auto& manager = *app.locationManager();
  // Read before loading; used only for the text-mode note about the predefined place.
  const bool available = manager.locationAvailable();
  kv::missions::MissionListController list(manager, *app.managedObjectContext(), nullptr);
  auto* settings = app.applicationDefaults();
  list.setCurrentUser(settings ? settings->currentUser() : nullptr);
  std::optional<bool> done;
  // onChange may fire several times. Only a change seen after loading has finished sets done and
  // stops the loop.
  list.setOnChange([&] {
    if (!list.isLoading()) {
      done = true;
      host->mainLoop().quit();
    }
  });
  list.loadMissions();
  waitFor(*host, done);
  const auto header = list.headerText();
  host->terminate();
  // Checked after the host is terminated. A service error is reported as the "service" kind, and
  // nothing is listed.
  if (list.lastError()) {
    return kv::cli::failWith(ctx, "service", kv::service::errorSummary(*list.lastError()));
  }
  const auto& missions = list.missions();
  if (ctx.json) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& m : missions) items.push_back(kv::cli::missionJson(*m));
    kv::cli::printJson({{"items", items}, {"total", items.size()}});
    return 0;
  }
  if (!available) {
    // Goes to standard error, so standard output holds only the listing.
    std::fprintf(stderr, "No location service: missions near the predefined place.\n");
  }
  if (missions.empty()) {
    std::printf("No missions near you.\n");
    return 0;
  }
  if (header) std::printf("%s\n\n", header->c_str());
  for (const auto& m : missions) {
    // Each row is the mission id right-aligned in 6 columns, then the title padded to 28, then the
    // distance text. For example, mission 42 starts with four spaces and "42".
    std::printf("%6lld  %-28s %s\n", static_cast<long long>(m->missionId),
                m->title.value_or("").c_str(), m->location.displayDistanceTitle().c_str());
  }
  return 0;
}

int runSubmit(kv::cli::Context& ctx, const MissionsOptions& opt) {
  // In the background, so the sync manager does not start uploads of its own meanwhile.
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  // Every exit after the launch goes through finish, so the host is terminated on all paths.
  auto finish = [&](int code) {
    host->terminate();
    return code;
  };
  auto& accounts = *app.credentialsManager();
  // The application defaults are handed to the credentials manager before credentials are checked.
  accounts.setApplicationDefaults(app.applicationDefaults());
  if (!accounts.credentialsAvailable()) {
    return finish(kv::cli::failWith(ctx, "notSignedIn",
                                    "Not signed in: run `kelvora login EMAIL` first."));
  }
  auto gallery = kv::cli::currentGallery(*host);
  if (!gallery) return finish(kv::cli::failWith(ctx, "store", gallery.error().message));
  kv::store::Panorama* panorama = nullptr;
  // Matches by store row, as `kelvora gallery list` does, against the signed-in user's gallery.
  for (auto* p : *gallery) {
    if (p->objectID().row == opt.panoramaId) panorama = p;
  }
  if (!panorama) {
    return finish(kv::cli::failWith(
        ctx, "notFound",
        "No panorama " + std::to_string(opt.panoramaId) +
            " in your gallery (see `kelvora gallery list`)."));
  }
  auto* place = panorama->location();
  // Both coordinates are required, because the mission search is centred on where the panorama was
  // shot.
  if (!place || !place->lat() || !place->lng()) {
    return finish(kv::cli::failWith(ctx, "noPosition",
                                    "Panorama " + std::to_string(opt.panoramaId) +
                                        " has no position, so it cannot count for a mission."));
  }

  // The mission: among those near where the panorama was shot.
  std::optional<bool> listed;
  std::vector<std::shared_ptr<MissionCache>> near;
  std::optional<std::string> error;
  // Searches near the panorama's position, not the user's. Both callbacks set `listed` and quit,
  // so waitFor returns either way. On an error, `near` stays empty.
  MissionCache::missionListWithLat(
      *place->lat(), *place->lng(),
      [&](std::vector<std::shared_ptr<MissionCache>> missions) {
        near = std::move(missions);
        listed = true;
        host->mainLoop().quit();
      },
      [&](const kv::service::ErrorCache& e) {
        error = kv::service::errorSummary(e);
        listed = true;
        host->mainLoop().quit();
      });
  waitFor(*host, listed);
  if (error) return finish(kv::cli::failWith(ctx, "service", *error));
  std::shared_ptr<MissionCache> mission;
  for (const auto& m : near) {
    if (m->missionId == opt.missionId) mission = m;
  }
  if (!mission) {
    return finish(kv::cli::failWith(
        ctx, "notFound",
        "No mission " + std::to_string(opt.missionId) + " near where panorama " +
            std::to_string(opt.panoramaId) + " was shot (see `kelvora missions --lat " +
            std::to_string(*place->lat()) + " --lng " + std::to_string(*place->lng()) + "`)."));
  }
  auto* settings = app.applicationDefaults();
  // The radius from user defaults, in metres as the message says, is passed to eligiblePanoramas.
  // That call computes eligibility for the current user across the store; membership is checked
  // below.
  const double radius = host->userDefaults().doubleForKey(kv::store::kDefaultsLocationRadiusKey);
  auto eligible = kv::missions::Missions::eligiblePanoramas(
      *app.managedObjectContext(), *mission, settings ? settings->currentUser() : nullptr, radius);
  if (!eligible) return finish(kv::cli::failWith(ctx, "store", eligible.error().message));
  // The comparison is by pointer, so the panorama must be the same object the gallery lookup
  // returned.
  if (std::find(eligible->begin(), eligible->end(), panorama) == eligible->end()) {
    return finish(kv::cli::failWith(
        ctx, "notEligible",
        "Panorama " + std::to_string(opt.panoramaId) +
            " cannot be submitted for this mission: it must be local, published or ready, shot "
            "within " + std::to_string(static_cast<long long>(radius)) +
            " m of the mission, and not submitted to it before."));
  }

  // Only a panorama in kStateLocal is uploaded first; a missing state reads as 0. The same flag
  // drives the progress line and the "uploaded" field.
  const bool uploads = panorama->state().value_or(0) == kv::service::kStateLocal;
  // The progress line is shown only when standard error is a terminal; it is cleared at the same
  // condition after the wait.
  if (uploads && kv::cli::stderrIsTerminal()) kv::cli::progressLine("Uploading the panorama...");
  kv::service::PanoramaPublisher publisher(host->userDefaults(), host->mainLoop().clock());
  std::optional<bool> submitted;
  std::int64_t missionId = 0;
  nlohmann::json ranking;
  kv::service::RewardCache reward;
  // Both callbacks set `submitted`, so after waitFor it holds true on success or false with
  // `error` set.
  kv::missions::Missions::submitMissionWithPanorama(
      *mission, *panorama, accounts.credentials(), publisher,
      [&](std::int64_t id, const nlohmann::json& r, kv::service::RewardCache rw) {
        missionId = id;
        ranking = r;
        reward = std::move(rw);
        submitted = true;
        host->mainLoop().quit();
      },
      [&](const kv::service::ErrorCache& e) {
        error = kv::service::errorSummary(e);
        submitted = false;
        host->mainLoop().quit();
      });
  waitFor(*host, submitted);
  if (uploads && kv::cli::stderrIsTerminal()) kv::cli::progressLine("", true);
  if (!*submitted) {
    (void)app.managedObjectContext()->save();  // the publishing state the upload left
    return finish(kv::cli::failWith(ctx, "service", "The submission failed: " + *error));
  }
  // The completed mission is recorded and the score and reward are applied before the single save
  // that follows.
  kv::missions::Missions::recordCompletedMission(*app.managedObjectContext(), *mission, *panorama,
                                                 missionId);
  app.gameManager()->handleScore(ranking);
  app.gameManager()->handleReward(reward);
  (void)app.managedObjectContext()->save();
  // The service's id of the panorama, which an upload may have just assigned; 0 when there is
  // none.
  const std::int64_t panoramaId = panorama->panoramaId().value_or(0);
  if (ctx.json) {
    kv::cli::printJson({{"missionId", missionId},
                        {"id", opt.panoramaId},
                        {"panoramaId", panoramaId},
                        {"uploaded", uploads},
                        {"ranking", ranking},
                        {"reward", reward.hasTitle() ? reward.toJson() : nlohmann::json(nullptr)}});
    return finish(0);
  }
  std::printf("Submitted panorama %lld%s for mission %lld \"%s\".\n", opt.panoramaId,
              uploads ? " (uploaded first)" : "", static_cast<long long>(missionId),
              mission->title.value_or("").c_str());
  if (ranking.is_number()) {
    // The ranking is printed with no decimals, so 87.4 becomes "87%".
    std::printf("Ranking: you have more points than %.0f%% of users.\n", ranking.get<double>());
  }
  if (reward.hasTitle()) std::printf("Reward: %s\n", reward.title->c_str());
  return finish(0);
}

// submit is nested under missions, while --lat and --lng belong to the parent. PositiveNumber
// rejects 0 and negative ids before any launch.
void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("missions", "Missions near you; submit a panorama for one");
  auto opt = std::make_shared<MissionsOptions>();
  cmd->add_option("--lat", opt->lat, "Near this latitude (degrees)")
      ->check(CLI::Range(-90.0, 90.0));
  cmd->add_option("--lng", opt->lng, "Near this longitude (degrees)")
      ->check(CLI::Range(-180.0, 180.0));
  auto* submit = cmd->add_subcommand("submit", "Submit a local panorama for a mission");
  submit->add_option("MISSION_ID", opt->missionId, "The mission (see `kelvora missions`)")
      ->required()
      ->check(CLI::PositiveNumber);
  submit->add_option("PANORAMA_ID", opt->panoramaId, "The panorama (see `kelvora gallery list`)")
      ->required()
      ->check(CLI::PositiveNumber);
  submit->callback([&ctx, opt] { ctx.exitCode = runSubmit(ctx, *opt); });
  // Lists only when no subcommand was parsed, so `missions submit` runs only the submit callback's
  // work.
  cmd->callback([&ctx, opt, cmd] {
    if (cmd->get_subcommands().empty()) ctx.exitCode = runList(ctx, *opt);
  });
}

}  // namespace

KV_REGISTER_COMMAND(missions, add);
