// `kelvora whoami`: the signed-in user (name and handle), or "Not signed in." with exit status 1.
#include <iostream>

#include "AppSession.h"
#include "JsonDocuments.h"
#include "Cli.h"
#include "accounts/CredentialsManager.h"
#include "store/User.h"

namespace {

int runWhoami(kv::cli::Context& ctx) {
  auto host = kv::cli::openApplicationForReading(ctx);
  if (!host) return 1;
  auto& manager = *host->delegate().credentialsManager();
  auto* defaults = host->delegate().applicationDefaults();
  // The defaults are handed to the manager before credentialsAvailable() is asked.
  manager.setApplicationDefaults(defaults);
  const bool signedIn = manager.credentialsAvailable();
  kv::store::User* user = defaults ? defaults->currentUser() : nullptr;
  // Signed in needs both credentials and a current user. Null defaults give no user, so the
  // document holds false and null.
  nlohmann::json out = {{"signedIn", signedIn && user},
                        {"user", signedIn && user ? kv::cli::userDocument(*user) : nullptr}};
  host->terminate();
  if (ctx.json) {
    kv::cli::printJson(out);
    // In JSON mode the exit status follows signedIn alone and does not depend on whether a user
    // was found.
    return signedIn ? 0 : 1;
  }
  if (!signedIn || !user) return kv::cli::fail("Not signed in.", kv::cli::kErrorNotSignedIn);
  // A missing name, handle or email prints as an empty string.
  std::cout << user->username().value_or("") << " (" << user->handle().value_or("") << ") <"
            << user->email().value_or("") << ">\n";
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("whoami", "Show the signed-in Kelvora user");
  cmd->group(kv::cli::kGroupAccount);
  cmd->callback([&ctx] { ctx.exitCode = runWhoami(ctx); });
}

}  // namespace

KV_REGISTER_COMMAND(whoami, add);
