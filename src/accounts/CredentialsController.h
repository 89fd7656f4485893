// CredentialsController: the four account requests to the service: sign-in, registration,
// sign-out and the language update. Each first cancels its running twin in the shared API
// client, leaves a breadcrumb naming the operation (never the address or password), sets Basic
// authorisation where the operation takes it, and sends. Answers go to the weakly held delegate;
// a cancelled request, or one whose controller is gone, reports nothing.
//
//   auto c = std::make_unique<accounts::CredentialsController>();
//   c->setDelegate(weakSelf);
//   c->setCredentialsType(accounts::kCredentialsTypeSignIn);
//   c->tryLoggingInExistingEmail(email, password);
//
// Lives on the main thread; owned by whoever started it (the sign-in screen, the credentials
// manager, the command line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"

namespace kv::accounts {

enum CredentialsType : int {
  kCredentialsTypeRegistration = 0,
  kCredentialsTypeSignIn = 1,
  kCredentialsTypeSignOut = 2,
};

class CredentialsController;

class CredentialsControllerDelegate {
 public:
  virtual ~CredentialsControllerDelegate() = default;
  virtual void credentialsControllerDidFinishWithSuccess(CredentialsController& /*controller*/,
                                                         bool /*success*/) {}
  virtual void credentialsControllerDidFailWithError(CredentialsController& /*controller*/,
                                                     const service::ErrorCache& /*error*/) {}
};

class CredentialsController {
 public:
  CredentialsController();
  ~CredentialsController();
  CredentialsController(const CredentialsController&) = delete;
  CredentialsController& operator=(const CredentialsController&) = delete;

  void setDelegate(WeakPtr<CredentialsControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  int credentialsType() const { return credentialsType_; }
  void setCredentialsType(int type) { credentialsType_ = type; }
  const std::optional<std::string>& username() const { return username_; }
  void setUsername(std::optional<std::string> name) { username_ = std::move(name); }
  const std::optional<std::string>& handle() const { return handle_; }

  // POST "users/login" with Basic authorisation. Success: username and handle from the answer;
  // the flag is true exactly when e-mail, user name, handle and password are all present.
  void tryLoggingInExistingEmail(const std::optional<std::string>& email,
                                 const std::optional<std::string>& password);
  // POST "users/register" with "email", "name" and "password"; sets no authorisation. Success:
  // handle from the answer; true exactly when name, e-mail, handle and password are present.
  void tryCreatingNewUser(const std::optional<std::string>& name,
                          const std::optional<std::string>& email,
                          const std::optional<std::string>& password);
  // POST "users/logout", with "?apn_token=<token>" when a token is given (already URL-safe, see
  // apnTokenQueryText). Success reports true.
  void tryLoggingOutExistingEmail(const std::optional<std::string>& email,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& token);
  // PUT "users/<handle>" with "language"; outcomes are not reported.
  void tryUpdatingLanguagePreferrencesWithUsername(const std::optional<std::string>& email,
                                                   const std::optional<std::string>& handle,
                                                   const std::optional<std::string>& password);

  // The push token as the sign-out request carries it: standard Base64 (padded, one line), then
  // percent-encoded ("+" %2B, "/" %2F, "=" %3D).
  static std::string apnTokenQueryText(const std::vector<std::uint8_t>& token);

 private:
  void reportFailure(const service::ErrorCache& error);
  void reportSuccess(bool success);

  WeakPtr<CredentialsControllerDelegate> delegate_;
  int credentialsType_ = kCredentialsTypeRegistration;
  std::optional<std::string> username_;
  std::optional<std::string> handle_;
  WeakFactory<CredentialsController> weak_{this};  // keep last
};

}  // namespace kv::accounts
