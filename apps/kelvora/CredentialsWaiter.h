// Runs a sign-in or registration request of a CredentialsController on the application's main
// loop until it answers, then completes the sign-in (the login and register commands).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "accounts/CredentialsController.h"
#include "accounts/CredentialsManager.h"
#include "platform/RunLoop.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorManager.h"

namespace kv::cli {

class CredentialsWaiter : public accounts::CredentialsControllerDelegate {
 public:
  explicit CredentialsWaiter(platform::RunLoop& loop) : loop_(loop) {}
  void credentialsControllerDidFinishWithSuccess(accounts::CredentialsController&,
                                                 bool ok) override {
    success = ok;
    loop_.quit();
  }
  void credentialsControllerDidFailWithError(accounts::CredentialsController&,
                                             const service::ErrorCache& e) override {
    error = service::errorSummary(e);
    loop_.quit();
  }
  std::optional<bool> success;
  std::optional<std::string> error;
  WeakFactory<CredentialsWaiter> weak{this};

 private:
  platform::RunLoop& loop_;
};

// Sets the controller's type, calls `start` (which sends the request), runs `loop` until the
// answer, and on success stores the password in the keychain and makes the user current. Returns
// 0, or an exit code after printing why it failed.
int runCredentialsRequest(platform::RunLoop& loop, accounts::CredentialsManager& credentials,
                          accounts::CredentialsController& controller, int type,
                          const std::string& email, const std::string& password,
                          const std::function<void()>& start);

}  // namespace kv::cli
