// Waits for a sign-in or registration answer of a CredentialsController and quits the main loop
// when it arrives (the login and register commands).
#pragma once

#include <optional>
#include <string>

#include "accounts/CredentialsController.h"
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

}  // namespace kv::cli
