// `kelvora login EMAIL [--password-stdin]`: signs in to the Kelvora service. The password is
// asked for on the terminal without echo, or read as one line from standard input. On success
// the password goes to the keychain and the user becomes the current user, as the sign-in
// screen does.
#include <iostream>

#include "AppSession.h"
#include "Cli.h"
#include "CredentialsWaiter.h"
#include "accounts/CredentialsManager.h"
#include "accounts/CredentialsController.h"
#include "accounts/CredentialsValidation.h"
#include "accounts/PasswordPrompt.h"
#include "platform/Localization.h"

namespace {

using kv::accounts::CredentialsController;

struct LoginOptions {
  std::string email;
  bool passwordStdin = false;
};


int runLogin(kv::cli::Context& ctx, const LoginOptions& opt) {
  using kv::platform::L;
  if (!kv::accounts::validateEmail(opt.email)) {
    return kv::cli::fail(L("The provided email address does not appear to be valid"));
  }
  auto password = opt.passwordStdin ? kv::accounts::readPasswordLine()
                                    : kv::accounts::readPasswordFromTerminal("Password: ");
  if (!password) return kv::cli::fail(password.error().message);
  if (password->empty()) return kv::cli::fail(L("Please fill in all required fields!"));

  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& credentials = *host->delegate().credentialsManager();

  CredentialsController controller;
  const int code = kv::cli::runCredentialsRequest(
      host->mainLoop(), credentials, controller, kv::accounts::kCredentialsTypeSignIn, opt.email,
      *password, [&] { controller.tryLoggingInExistingEmail(opt.email, *password); });
  if (code == 0 && ctx.json) {
    kv::cli::printJson({{"signedIn", true},
                        {"user",
                         {{"handle", *controller.handle()},
                          {"username", *controller.username()},
                          {"email", opt.email}}}});
  } else if (code == 0) {
    std::cout << "Signed in as " << *controller.username() << " (" << *controller.handle()
              << ")\n";
  }
  host->terminate();
  return code;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  static LoginOptions opt;
  auto* cmd = app.add_subcommand("login", "Sign in to the Kelvora service");
  cmd->group(kv::cli::kGroupAccount);
  cmd->add_option("email", opt.email, "The account's e-mail address")
      ->required()
      ->option_text("EMAIL");
  cmd->add_flag("--password-stdin", opt.passwordStdin,
                "Read the password as one line from standard input");
  cmd->callback([&ctx] { ctx.exitCode = runLogin(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(login, add);
