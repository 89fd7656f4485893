#include "accounts/CredentialsController.h"

#include "platform/Base64.h"
#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "service/api/APIClient.h"
#include "store/TextOperations.h"

namespace kv::accounts {

using service::APIClient;
using service::Credentials;
using service::ErrorCache;
using service::Json;

namespace {

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

void breadcrumb(const char* operation) {
  platform::CrashReporter::shared().leaveBreadcrumb(operation);
}

}  // namespace

CredentialsController::CredentialsController() = default;
CredentialsController::~CredentialsController() = default;

std::string CredentialsController::apnTokenQueryText(const std::vector<std::uint8_t>& token) {
  return store::urlEncoded(platform::base64Encode(token));
}

void CredentialsController::reportFailure(const ErrorCache& error) {
  if (auto* d = delegate_.get()) d->credentialsControllerDidFailWithError(*this, error);
}

void CredentialsController::reportSuccess(bool success) {
  if (auto* d = delegate_.get()) d->credentialsControllerDidFinishWithSuccess(*this, success);
}

void CredentialsController::tryLoggingInExistingEmail(const std::optional<std::string>& email,
                                                      const std::optional<std::string>& password) {
  breadcrumb("tryLoggingInExistingEmail");
  APIClient::sharedClient().sendWithCredentials(
      "POST", "users/login", nullptr, Credentials{email, std::nullopt, password},
      [weak = weak_.get(), ok = present(email) && present(password)](platform::HttpOperation&,
                                                                       const Json& answer) {
        auto* self = weak.get();
        if (!self) return;
        self->username_ = platform::json::optionalStringForKeyPath(answer, "username");
        self->handle_ = platform::json::optionalStringForKeyPath(answer, "handle");
        self->reportSuccess(ok && present(self->username_) && present(self->handle_));
      },
      [weak = weak_.get()](platform::HttpOperation&, const ErrorCache& error) {
        if (auto* self = weak.get()) self->reportFailure(error);
      });
}

void CredentialsController::tryCreatingNewUser(const std::optional<std::string>& name,
                                               const std::optional<std::string>& email,
                                               const std::optional<std::string>& password) {
  breadcrumb("tryCreatingNewUser");
  Json params = Json::object();
  params["email"] = email ? Json(*email) : Json(nullptr);
  params["name"] = name ? Json(*name) : Json(nullptr);
  params["password"] = password ? Json(*password) : Json(nullptr);
  APIClient::sharedClient().send(
      "POST", "users/register", params,
      [weak = weak_.get(), ok = present(name) && present(email) && present(password)](
          platform::HttpOperation&, const Json& answer) {
        auto* self = weak.get();
        if (!self) return;
        self->handle_ = platform::json::optionalStringForKeyPath(answer, "handle");
        self->reportSuccess(ok && present(self->handle_));
      },
      [weak = weak_.get()](platform::HttpOperation&, const ErrorCache& error) {
        if (auto* self = weak.get()) self->reportFailure(error);
      });
}

void CredentialsController::tryLoggingOutExistingEmail(const std::optional<std::string>& email,
                                                       const std::optional<std::string>& password,
                                                       const std::optional<std::string>& token) {
  breadcrumb("tryLoggingOutExistingEmail");
  std::string path = "users/logout";
  if (token) path += "?apn_token=" + *token;
  APIClient::sharedClient().sendWithCredentials(
      "POST", path, nullptr, Credentials{email, std::nullopt, password},
      [weak = weak_.get()](platform::HttpOperation&, const Json&) {
        if (auto* self = weak.get()) self->reportSuccess(true);
      },
      [weak = weak_.get()](platform::HttpOperation&, const ErrorCache& error) {
        if (auto* self = weak.get()) self->reportFailure(error);
      });
}

void CredentialsController::tryUpdatingLanguagePreferrencesWithUsername(
    const std::optional<std::string>& email, const std::optional<std::string>& handle,
    const std::optional<std::string>& password) {
  breadcrumb("tryUpdatingLanguagePreferrencesWithUsername");
  // The handle comes from the service: encoded, so that it can only name one path segment.
  const std::string path = "users/" + store::urlEncoded(handle.value_or(""));
  APIClient::sharedClient().sendWithCredentials(
      "PUT", path, {{"language", APIClient::preferredClientLanguage()}},
      Credentials{email, handle, password}, nullptr, nullptr);
}

}  // namespace kv::accounts
