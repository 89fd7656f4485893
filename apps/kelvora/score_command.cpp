// `kelvora score`: the signed-in user's ranking, fetched from the service and stored: the share
// of users with fewer points, and what it means. When the service cannot be asked, the stored
// score is shown with the reason (exit status 1).
#include <cstdio>
#include <optional>

#include "AppSession.h"
#include "Cli.h"
#include "PlaceJson.h"
#include "accounts/CredentialsManager.h"
#include "missions/Score.h"
#include "service/api/ErrorManager.h"
#include "store/User.h"

namespace {

// Launches the application host and refuses when there are no stored credentials or no current
// user. It then asks the service for the score and waits on the main loop for either callback.
// Finally it saves the store and reports the user's stored score, whether or not the fetch worked.
int runScore(kv::cli::Context& ctx) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& app = host->delegate();
  // Every return after a successful launch goes through finish, so the host is terminated before
  // the exit code is handed back.
  auto finish = [&](int code) {
    host->terminate();
    return code;
  };
  auto& accounts = *app.credentialsManager();
  auto* settings = app.applicationDefaults();
  accounts.setApplicationDefaults(settings);
  kv::store::User* user = settings ? settings->currentUser() : nullptr;
  if (!accounts.credentialsAvailable() || !user) {
    return finish(kv::cli::failWith(ctx, "notSignedIn", "Log in to view your ranking."));
  }
  std::optional<std::string> error;
  std::optional<bool> done;
  kv::missions::fetchScoreWithCredentials(
      *user, accounts.credentials(),
      [&] {
        done = true;
        host->mainLoop().quit();
      },
      [&](const kv::service::ErrorCache& e) {
        error = kv::service::errorSummary(e);
        done = true;
        host->mainLoop().quit();
      });
  // Either callback may already have fired inside the fetch call, so the loop is run only when
  // neither has; each callback quits it.
  if (!done) host->mainLoop().run();
  (void)app.managedObjectContext()->save();
  // A missing score counts as 0, so a user with no stored score gets a "rankingPercent" of 0.
  const std::int64_t score = user->score().value_or(0);
  const auto text = kv::missions::scoreText(score);
  if (ctx.json) {
    // JSON mode reports only the service error, without the stored ranking. Text mode prints the
    // stored ranking first and fails afterwards.
    if (error) return finish(kv::cli::failWith(ctx, "service", *error));
    kv::cli::printJson({{"handle", kv::cli::optionalText(user->handle())},
                        {"rankingPercent", score},
                        {"description", kv::cli::optionalText(text.description)}});
    return finish(0);
  }
  std::printf("Ranking: %s\n", text.label.c_str());
  if (text.description) std::printf("%s\n", text.description->c_str());
  if (error) {
    return finish(kv::cli::fail("the ranking could not be updated (stored one shown): " + *error));
  }
  return finish(0);
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("score", "Your ranking among the users of the service");
  cmd->callback([&ctx] { ctx.exitCode = runScore(ctx); });
}

}  // namespace

KV_REGISTER_COMMAND(score, add);
