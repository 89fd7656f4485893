// `kelvora logout`: signs out as the settings screen does: tells the service (with the stored
// push token, if any) while the credentials still exist, then removes the keychain entry and the
// current user. The service's answer does not change the outcome; a note is printed when it
// could not be told.
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "accounts/CredentialsManager.h"
#include "accounts/CredentialsController.h"
#include "service/api/ErrorManager.h"
#include "store/StoreKeys.h"

namespace {

using kv::accounts::CredentialsController;

class SignOutWaiter : public kv::accounts::CredentialsControllerDelegate {
 public:
  explicit SignOutWaiter(kv::platform::RunLoop& loop) : loop_(loop) {}
  void credentialsControllerDidFinishWithSuccess(CredentialsController&, bool) override {
    loop_.quit();
  }
  void credentialsControllerDidFailWithError(CredentialsController&,
                                             const kv::service::ErrorCache& e) override {
    note = kv::service::errorSummary(e);
    loop_.quit();
  }
  std::optional<std::string> note;
  kv::WeakFactory<SignOutWaiter> weak{this};

 private:
  kv::platform::RunLoop& loop_;
};

int runLogout(kv::cli::Context& ctx) {
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& manager = *host->delegate().credentialsManager();
  if (!manager.credentialsAvailable()) {
    host->terminate();
    if (ctx.json) kv::cli::printJson({{"signedIn", false}, {"user", nullptr}});
    else std::cout << "Not signed in.\n";
    return 0;
  }
  auto credentials = manager.credentials();
  std::optional<std::string> token;
  if (auto bytes = host->userDefaults().dataForKey(kv::store::kCredentialsAPNTokenKey)) {
    token = CredentialsController::apnTokenQueryText(*bytes);
  }
  SignOutWaiter waiter(host->mainLoop());
  CredentialsController controller;
  controller.setDelegate(waiter.weak.get());
  controller.setCredentialsType(kv::accounts::kCredentialsTypeSignOut);
  controller.tryLoggingOutExistingEmail(credentials->username, credentials->password, token);
  bool signedOut = false;
  manager.logoutWithBlock([&] { signedOut = true; });
  host->mainLoop().run();  // until the service has answered (or could not be reached)
  host->terminate();
  if (!signedOut) return kv::cli::fail("the keychain entry could not be removed; still signed in");
  if (waiter.note) std::cerr << "kelvora: note: the service was not told: " << *waiter.note << "\n";
  if (ctx.json) {
    kv::cli::printJson({{"signedIn", false}, {"user", nullptr}});
  } else {
    std::cout << "Signed out. Your panoramas stay on this device, hidden from the gallery until "
                 "you sign in again.\n";
  }
  return 0;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  auto* cmd = app.add_subcommand("logout", "Sign out of the Kelvora service");
  cmd->group(kv::cli::kGroupAccount);
  cmd->callback([&ctx] { ctx.exitCode = runLogout(ctx); });
}

}  // namespace

KV_REGISTER_COMMAND(logout, add);
