#include "accounts/CredentialsManager.h"

#include "platform/CrashReporter.h"
#include "platform/Log.h"
#include "service/api/APIClient.h"
#include "service/api/ServiceNotifications.h"
#include "store/ApplicationDefaults.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::accounts {

CredentialsManager::CredentialsManager(platform::Keychain& keychain,
                                       platform::NotificationCenter& center)
    : keychain_(keychain),
      center_(center),
      onUnauthorized_(center.observe(service::kUnauthorizedAccessNotification,
                                     [this](const platform::Note&) { logout(); })) {}

CredentialsManager::~CredentialsManager() = default;

bool CredentialsManager::credentialsAvailable() {
  store::User* user = applicationDefaults_ ? applicationDefaults_->currentUser() : nullptr;
  if (!user) return false;
  auto email = user->email();
  if (!email) return false;
  return keychain_.passwordForService(kKeychainServiceName, *email).ok();
}

std::optional<service::Credentials> CredentialsManager::credentials() {
  if (!credentialsAvailable()) return std::nullopt;
  store::User* user = applicationDefaults_->currentUser();
  auto email = user->email();
  auto password = keychain_.passwordForService(kKeychainServiceName, *email);
  if (!password) return std::nullopt;
  return service::Credentials{email, user->handle(), std::move(*password)};
}

bool CredentialsManager::storeCredentialsForEmail(const std::optional<std::string>& email,
                                                  const std::optional<std::string>& password) {
  if (!email || !password) return false;
  Status s = keychain_.setPassword(*password, kKeychainServiceName, *email);
  if (!s) LOG(WARNING) << "keychain: credentials not stored (code " << s.error().code << ")";
  return s.ok();
}

bool CredentialsManager::removeUserCredentials() {
  store::User* user = applicationDefaults_ ? applicationDefaults_->currentUser() : nullptr;
  if (!user) return true;
  Status s = keychain_.deletePasswordForService(kKeychainServiceName, user->email().value_or(""));
  if (!s) LOG(WARNING) << "keychain: credentials not removed (code " << s.error().code << ")";
  return s.ok();
}

void CredentialsManager::logout() { logoutWithBlock(nullptr); }

void CredentialsManager::logoutWithBlock(std::function<void()> block) {
  if (!removeUserCredentials()) return;
  // Signed out: later requests must not keep carrying the old password.
  service::APIClient::sharedClient().setAuthorizationHeaderWithUsername(std::nullopt, std::nullopt);
  removeCurrentUserAndAnnounce(std::move(block));
  platform::CrashReporter::shared().setUserName("-");
}

void CredentialsManager::removeCurrentUserAndAnnounce(std::function<void()> block) {
  auto announce = [this, block = std::move(block)] {
    if (block) block();
    center_.post(service::kLogoutCredentialsSucceededNotification);
  };
  if (applicationDefaults_) {
    (void)applicationDefaults_->removeCurrentUserWithBlock(announce);  // a failed save is logged
  } else {
    announce();
  }
}

void CredentialsManager::updateLanguagePreferrences() {
  auto c = credentials();
  credentialsController_ = std::make_unique<CredentialsController>();
  credentialsController_->tryUpdatingLanguagePreferrencesWithUsername(
      c ? c->username : std::nullopt, c ? c->handle : std::nullopt,
      c ? c->password : std::nullopt);
}

bool CredentialsManager::completeSignInWithEmail(const std::string& email,
                                                 const std::string& password,
                                                 const std::optional<std::string>& username,
                                                 const std::optional<std::string>& handle,
                                                 int credentialsType) {
  if (!storeCredentialsForEmail(email, password)) return false;
  if (applicationDefaults_) {
    (void)applicationDefaults_->insertNewUserWithEmail(email, username, handle);
  }
  if (handle && !handle->empty()) platform::CrashReporter::shared().setUserName(*handle);
  center_.post(credentialsType == kCredentialsTypeRegistration
                   ? service::kRegisterCredentialsSucceededNotification
                   : service::kLoginCredentialsSucceededNotification);
  return true;
}

void CredentialsManager::signOutFromServiceWithBlock(const platform::UserDefaults& userDefaults,
                                                     std::function<void()> block) {
  if (!credentialsAvailable()) return;
  auto c = credentials();
  std::optional<std::string> token;
  if (auto bytes = userDefaults.dataForKey(store::kCredentialsAPNTokenKey)) {
    token = CredentialsController::apnTokenQueryText(*bytes);
  }
  credentialsController_ = std::make_unique<CredentialsController>();
  credentialsController_->setCredentialsType(kCredentialsTypeSignOut);
  // Built and queued before the credentials are removed, so it still authenticates.
  credentialsController_->tryLoggingOutExistingEmail(c ? c->username : std::nullopt,
                                                     c ? c->password : std::nullopt, token);
  logoutWithBlock(std::move(block));
}

}  // namespace kv::accounts
