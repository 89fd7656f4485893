// CredentialsManager: whether usable credentials exist and what they are. The password lives
// only in the keychain (service "KelvoraService", account = the e-mail); the e-mail, name and
// handle of the signed-in user are the settings record's currentUser. It stores and removes the
// keychain entry, signs the user out (also when the service rejects the credentials: it observes
// KVUnauthorizedAccessNotification), and keeps the service informed of the user's language.
//
// Signed-in state: keychain entry for currentUser's e-mail readable  <=>  credentialsAvailable().
// Sign-out removes the entry first; if that fails nothing else changes (no notification).
//
// Created by the application delegate; applicationDefaults is injected right after. Lives on
// the main thread until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/CredentialsController.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "service/api/Credentials.h"

namespace kv::store {
class ApplicationDefaults;
}

namespace kv::accounts {

inline constexpr char kKeychainServiceName[] = "KelvoraService";

class CredentialsManager {
 public:
  // `keychain` is not owned and outlives this.
  explicit CredentialsManager(
      platform::Keychain& keychain,
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~CredentialsManager();
  CredentialsManager(const CredentialsManager&) = delete;
  CredentialsManager& operator=(const CredentialsManager&) = delete;

  void setApplicationDefaults(store::ApplicationDefaults* defaults) {
    applicationDefaults_ = defaults;
  }
  store::ApplicationDefaults* applicationDefaults() const { return applicationDefaults_; }
  CredentialsController* credentialsController() const { return credentialsController_.get(); }

  bool credentialsAvailable();
  // The credentials dictionary (e-mail, handle, password), or nothing.
  std::optional<service::Credentials> credentials();
  // Stores (or replaces) the keychain entry; false when either is absent or the keychain fails.
  // Does not touch currentUser.
  bool storeCredentialsForEmail(const std::optional<std::string>& email,
                                const std::optional<std::string>& password);
  // True when there is no current user; otherwise whether its keychain entry was deleted.
  bool removeUserCredentials();
  void logout();
  // Like logout(); `block` runs first, then KVLogoutCredentialsSucceededNotification is posted.
  // Neither happens when the keychain entry cannot be removed.
  void logoutWithBlock(std::function<void()> block);
  // Sends the preferred language with the stored credentials (call only when available).
  void updateLanguagePreferrences();

  // What the sign-in screen (and the command line) do with a successful answer: keychain entry
  // first, then the current user, the crash reporter's user name (the handle) and the
  // KVLoginCredentialsSucceededNotification (sign-in) or KVRegisterCredentialsSucceeded-
  // Notification (registration). False, with nothing posted, when the keychain write fails.
  bool completeSignInWithEmail(const std::string& email, const std::string& password,
                               const std::optional<std::string>& username,
                               const std::optional<std::string>& handle, int credentialsType);

  // The sign-out of the settings screen: sends "users/logout" (with the stored push token, if
  // any) with the credentials while they still exist, then logoutWithBlock(block). Does nothing
  // unless credentials are available.
  void signOutFromServiceWithBlock(const platform::UserDefaults& userDefaults,
                                   std::function<void()> block);

 private:
  void removeCurrentUserAndAnnounce(std::function<void()> block);

  platform::Keychain& keychain_;
  platform::NotificationCenter& center_;
  store::ApplicationDefaults* applicationDefaults_ = nullptr;  // not owned
  std::unique_ptr<CredentialsController> credentialsController_;
  platform::Subscription onUnauthorized_;
};

}  // namespace kv::accounts
