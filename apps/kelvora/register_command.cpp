// `kelvora register NAME EMAIL [--password-stdin]`: creates a Kelvora account and signs in to
// it. On a terminal the password is asked for twice without echo; with --password-stdin it is
// one line of standard input. The checks and their messages are the registration form's.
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

struct RegisterOptions {
  std::string name;
  std::string email;
  bool passwordStdin = false;
};


// With `--password-stdin`, the one line read serves as both password and verification, so they
// always match. On a terminal, the verification prompt appears only after the first read
// succeeded.
int runRegister(kv::cli::Context& ctx, const RegisterOptions& opt) {
  using kv::platform::L;
  // Both start as successful empty strings. If the first terminal read fails, `verification` still
  // holds a value, and the password error is the one reported.
  kv::Result<std::string> password = std::string();
  kv::Result<std::string> verification = std::string();
  if (opt.passwordStdin) {
    password = kv::accounts::readPasswordLine();
    verification = password;
  } else {
    password = kv::accounts::readPasswordFromTerminal("Password: ");
    if (password) verification = kv::accounts::readPasswordFromTerminal("Verify: ");
  }
  if (!password) return kv::cli::fail(password.error().message);
  if (!verification) return kv::cli::fail(verification.error().message);
  // The registration form's checks, in its order.
  if (opt.name.empty() || opt.email.empty() || password->empty() || verification->empty()) {
    return kv::cli::fail(L("Please fill in all required fields!"));
  }
  if (*password != *verification) {
    return kv::cli::fail(L("Please make sure both password fields match"));
  }
  if (!kv::accounts::validateEmail(opt.email)) {
    return kv::cli::fail(L("The provided email address does not appear to be valid"));
  }
  if (!kv::accounts::validatePassword(*password)) {
    return kv::cli::fail(L("Please choose a password that is at least 6 characters long"));
  }

  // The application starts only after every local check has passed. Invalid input therefore ends
  // before any account or network work.
  auto host = kv::cli::launchApplication(ctx);
  if (!host) return 1;
  auto& credentials = *host->delegate().credentialsManager();

  CredentialsController controller;
  controller.setUsername(opt.name);
  // Runs the registration request on the host's main loop; the lambda starts the user creation.
  // The returned code becomes the command's exit code.
  const int code = kv::cli::runCredentialsRequest(
      host->mainLoop(), credentials, controller, kv::accounts::kCredentialsTypeRegistration,
      opt.email, *password, [&] { controller.tryCreatingNewUser(opt.name, opt.email, *password); });
  if (code == 0 && ctx.json) {
    kv::cli::printJson(
        {{"signedIn", true},
         {"user",
          {{"handle", *controller.handle()}, {"username", opt.name}, {"email", opt.email}}}});
  } else if (code == 0) {
    // `handle()` is dereferenced only when the request succeeded.
    std::cout << "Registered and signed in as " << opt.name << " (" << *controller.handle()
              << ")\n";
  }
  // The host is terminated whether registration succeeded or failed.
  host->terminate();
  return code;
}

void add(CLI::App& app, kv::cli::Context& ctx) {
  // The options are `static` so they outlive `add`; the callback reads them without capturing.
  static RegisterOptions opt;
  auto* cmd = app.add_subcommand("register", "Create a Kelvora account and sign in to it");
  cmd->group(kv::cli::kGroupAccount);
  cmd->add_option("name", opt.name, "Your name as others will see it")
      ->required()
      ->option_text("NAME");
  cmd->add_option("email", opt.email, "The account's e-mail address")
      ->required()
      ->option_text("EMAIL");
  cmd->add_flag("--password-stdin", opt.passwordStdin,
                "Read the password as one line from standard input");
  cmd->callback([&ctx] { ctx.exitCode = runRegister(ctx, opt); });
}

}  // namespace

KV_REGISTER_COMMAND(register, add);
