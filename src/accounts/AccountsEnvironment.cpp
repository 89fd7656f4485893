#include "accounts/AccountsEnvironment.h"

#include "service/api/APIClient.h"

namespace kv::accounts {

Result<std::unique_ptr<AccountsEnvironment>> AccountsEnvironment::create(
    const platform::Paths& paths, const platform::Config& config,
    platform::NotificationCenter& center) {
  if (Status s = configureServiceClient(config); !s) return s.error();
  std::unique_ptr<AccountsEnvironment> env(new AccountsEnvironment());
  env->keychain_ = std::make_unique<platform::Keychain>(paths.library / "Keychain");
  env->credentialsManager_ = std::make_unique<CredentialsManager>(*env->keychain_, center);
  env->errorManager_ = std::make_unique<service::ErrorManager>(center);
  return env;
}

Status AccountsEnvironment::configureServiceClient(const platform::Config& config) {
  service::APIClientOptions options;
  options.http.caFile = config.caFile;
  options.http.requestTimeout = std::chrono::seconds(config.httpTimeoutSeconds);
  if (!service::APIClient::initWithBaseURL(config.serviceBaseUrl, options)) {
    return Error("the service address must be an absolute https address ending in mapi/ (is \"" +
                 config.serviceBaseUrl + "\")");
  }
  // Ignored when the shared client already exists (it was configured first).
  service::APIClient::configureSharedClient(config.serviceBaseUrl, options);
  return Status::Ok();
}

}  // namespace kv::accounts
