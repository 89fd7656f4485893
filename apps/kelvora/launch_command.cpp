// kelvora launch: starts the application headless (the full launch sequence) and reports where
// its files are and what it found.
#include "AppSession.h"
#include "JsonDocuments.h"
#include "platform/CrashReporter.h"
#include "store/User.h"

namespace {

// Performs the full launch, then reports the store path, the resolved directories, the configured
// URLs, the current user, the last tab and the gallery size. Text mode prints only the store, the
// user's handle and the count. An unreadable gallery counts 0. Missing defaults give no user and
// tab 0.
void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("launch", "Start the application headless and report its state");
  cmd->group(kv::cli::kGroupApplication);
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
        {"storeFile", app.environment().storePath.string()},
        {"documentsDirectory", ctx.paths.documents.string()},
        {"libraryDirectory", ctx.paths.library.string()},
        {"cachesDirectory", ctx.paths.caches.string()},
        {"picturesDirectory", ctx.paths.pictures.string()},
        {"serviceBaseUrl", ctx.config.serviceBaseUrl},
        {"webUrl", ctx.config.webUrl},
        {"currentUser", user ? kv::cli::userDocument(*user) : nlohmann::json(nullptr)},
        {"lastSelectedTabIndex", defaults ? defaults->lastSelectedTabIndex().value_or(0) : 0},
        {"localPanoramaCount", gallery ? gallery->size() : 0},
    };
    if (ctx.json) {
      kv::cli::printJson(out);
    } else {
      // A signed-in user without a handle is also shown as "(signed out)".
      std::printf("Kelvora launched.\n  store:     %s\n  user:      %s\n  panoramas: %zu\n",
                  out["storeFile"].get<std::string>().c_str(),
                  user && user->handle() ? user->handle()->c_str() : "(signed out)",
                  gallery ? gallery->size() : 0);
    }
  });
}

}  // namespace

KV_REGISTER_COMMAND(launch, add);
