// kelvora launch: starts the application headless (the full launch sequence) and reports where
// its files are and what it found.
#include "AppSession.h"
#include "platform/CrashReporter.h"
#include "store/User.h"

namespace {

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("launch", "Start the application headless and report its state");
  cmd->callback([&ctx] {
    auto host = kv::cli::launchApplication(ctx);
    if (!host) {
      ctx.exitCode = 1;
      return;
    }
    auto& app = host->delegate();
    auto* defaults = app.applicationDefaults();
    auto* user = defaults ? defaults->currentUser() : nullptr;
    auto gallery = kv::cli::currentGallery(*host);
    nlohmann::json out = {
        {"store", app.environment().storePath.string()},
        {"documents", ctx.paths.documents.string()},
        {"library", ctx.paths.library.string()},
        {"caches", ctx.paths.caches.string()},
        {"serviceBaseUrl", ctx.config.serviceBaseUrl},
        {"currentUser", user && user->handle() ? nlohmann::json(*user->handle()) : nullptr},
        {"lastSelectedTabIndex", defaults ? defaults->lastSelectedTabIndex().value_or(0) : 0},
        {"localPanoramas", gallery ? gallery->size() : 0},
    };
    if (ctx.json) {
      kv::cli::printJson(out);
    } else {
      std::printf("Kelvora launched.\n  store:     %s\n  user:      %s\n  panoramas: %zu\n",
                  out["store"].get<std::string>().c_str(),
                  user && user->handle() ? user->handle()->c_str() : "(signed out)",
                  gallery ? gallery->size() : 0);
    }
  });
}

}  // namespace

KV_REGISTER_COMMAND(launch, add);
