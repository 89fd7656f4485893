// AccountsEnvironment: the service client and the accounts subsystem wired for one process:
// configures the shared APIClient from the configuration (service base address, CA file), opens
// the keychain under Library/Keychain and creates the credentials manager and the error
// manager. The application delegate owns one (and injects the settings record); so does each
// command of the command line.
//
// Lives on the main thread; create it before the first request is made.
#pragma once

#include <memory>

#include "accounts/CredentialsManager.h"
#include "platform/Config.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "service/api/ErrorManager.h"

namespace kv::accounts {

class AccountsEnvironment {
 public:
  // Fails when the configured service address is not an absolute https address.
  static Result<std::unique_ptr<AccountsEnvironment>> create(
      const platform::Paths& paths, const platform::Config& config,
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

  // Configures the shared APIClient from the configuration (service address, CA file). Fails
  // when the address is not an absolute https address ending in mapi/. Harmless when the
  // shared client already exists (the first configuration stays).
  static Status configureServiceClient(const platform::Config& config);

  platform::Keychain& keychain() { return *keychain_; }
  CredentialsManager& credentialsManager() { return *credentialsManager_; }
  service::ErrorManager& errorManager() { return *errorManager_; }

 private:
  AccountsEnvironment() = default;

  std::unique_ptr<platform::Keychain> keychain_;
  std::unique_ptr<CredentialsManager> credentialsManager_;
  std::unique_ptr<service::ErrorManager> errorManager_;
};

}  // namespace kv::accounts
