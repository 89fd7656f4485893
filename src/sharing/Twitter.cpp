/*
 * Drives Twitter sign-in and posting. authorizationUrl builds the token-response authorisation
 * page, and handleOpenURL stores the token from the callback in the shared PlatformToken.
 * tweetText posts with that token as bearer and turns the answer into a status id or a
 * ServiceError.
 */
#include "sharing/Twitter.h"

#include "platform/Json.h"
#include "service/api/APIClient.h"

namespace kv::sharing {

TwitterClient::TwitterClient(std::string apiBaseUrl, PlatformToken& token,
                             platform::HttpClientOptions http)
    : api_(std::move(apiBaseUrl)), token_(token), http_(std::move(http)) {}

std::string TwitterClient::authorizationUrl() const {
  return api_ + "oauth/authorize?" +
         service::queryStringFromParameters({{"client_id", token_.clientId()},
                                             {"redirect_uri", kTwitterCallbackUrl},
                                             {"response_type", "token"}});
}

bool TwitterClient::handleOpenURL(const std::string& url, std::optional<std::string>* error) {
  // Returns false only for addresses outside the callback prefix. Any matching address is consumed
  // and returns true even when it fails, and a failure also clears the stored token.
  if (url.rfind(kTwitterCallbackUrl, 0) != 0) return false;
  auto token = tokenFromCallback(url);
  if (token && token_.setToken(*token)) return true;
  token_.clear();
  if (error)
    *error = token ? std::string("the authorisation could not be stored") : token.error().message;
  return true;
}

void TwitterClient::tweetText(
    const std::string& text,
    std::function<void(Result<std::string>, const service::ServiceError*)> onDone) {
  platformRequest(
      http_, "POST", api_ + "1.1/statuses/update.json", {{"status", text}}, token_.token(),
      [onDone = std::move(onDone)](const PlatformAnswer& a) {
        if (a.status >= 200 && a.status < 300 && a.body.is_object() && a.body.contains("id_str")) {
          onDone(a.body["id_str"].get<std::string>(), nullptr);
          return;
        }
        nlohmann::json info = nlohmann::json::object();
        if (a.body.is_object() && a.body.contains("errors") && a.body["errors"].is_array() &&
            !a.body["errors"].empty() && a.body["errors"][0].is_object())
          info["errorMessage"] = platform::json::stringForKeyPath(a.body["errors"][0], "message");
        else if (a.status == 0)
          info["errorMessage"] = a.errorMessage;
        // The code is -1 when no response arrived, otherwise the HTTP status. The message comes
        // from the first entry of "errors", or from the transport error.
        const service::ServiceError error(kTwitterErrorDomain, a.status == 0 ? -1 : a.status, info);
        onDone(Error("twitter"), &error);
      });
}

}  // namespace kv::sharing
