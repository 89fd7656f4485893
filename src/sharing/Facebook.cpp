/*
 * Talks to the Facebook Graph API and backs a wall-post composer. FacebookClient builds the OAuth
 * dialog URL, takes the token back from the callback URL into the shared PlatformToken, and sends
 * Graph requests with that token, turning failed answers into Facebook-domain ServiceErrors.
 * FacebookComposer holds the post fields, loads the user with requestMe(), and posts to me/feed.
 * Its callbacks hold a weak reference, so a reply arriving after the composer is gone does
 * nothing.
 */
#include "sharing/Facebook.h"

#include "platform/Json.h"
#include "platform/Localization.h"
#include "service/api/APIClient.h"
#include "service/api/ServiceNotifications.h"

namespace kv::sharing {

using platform::L;

namespace {

bool empty(const std::optional<std::string>& s) { return !s || s->empty(); }

service::ServiceError facebookError(const PlatformAnswer& a) {
  nlohmann::json info = nlohmann::json::object();
  // Status 0 means no HTTP answer and becomes code -1; otherwise the HTTP status is the code.
  int code = a.status == 0 ? -1 : a.status;
  if (a.body.is_object() && a.body.contains("error") && a.body["error"].is_object()) {
    const auto& e = a.body["error"];
    info["errorMessage"] = platform::json::stringForKeyPath(e, "message");
    // An OAuth failure, by type or by Graph code 190, becomes code 5, the same code handleOpenURL
    // uses for session failures. For example, a 400 with type OAuthException gives 5, and a 500
    // with no error object stays 500.
    if (platform::json::stringForKeyPath(e, "type") == "OAuthException" ||
        platform::json::integerForKeyPath(e, "code") == 190)
      code = 5;
  } else if (a.status == 0) {
    // Without an HTTP answer, the transport's message is the only detail available.
    info["errorMessage"] = a.errorMessage;
  }
  return service::ServiceError(service::kFacebookErrorDomain, code, info);
}

}  // namespace

FacebookClient::FacebookClient(std::string graphBaseUrl, PlatformToken& token,
                               platform::HttpClientOptions http)
    : graph_(std::move(graphBaseUrl)), token_(token), http_(std::move(http)) {}

std::string FacebookClient::callbackUrl() const {
  return "fb" + token_.clientId() + "://authorize";
}

std::string FacebookClient::authorizationUrl() const {
  return graph_ + "dialog/oauth?" +
         service::queryStringFromParameters({{"client_id", token_.clientId()},
                                             {"redirect_uri", callbackUrl()},
                                             {"response_type", "token"},
                                             {"scope", kFacebookPermission}});
}

bool FacebookClient::handleOpenURL(const std::string& url,
                                   std::optional<service::ServiceError>* error) {
  // This is a prefix test: URLs that are not this callback return false and are left for other
  // handlers.
  if (url.rfind(callbackUrl(), 0) != 0) return false;
  auto token = tokenFromCallback(url);
  if (token && token_.setToken(*token)) return true;
  // On a parse or storage failure the stored token is cleared.
  token_.clear();
  if (error) {
    *error = service::ServiceError(
        service::kFacebookErrorDomain, 5,
        {{"errorMessage",
          token ? std::string("the session could not be stored") : token.error().message}});
  }
  // Returns true even on failure, because the URL was this client's callback.
  return true;
}

void FacebookClient::requestWithGraphPath(const std::string& path, const nlohmann::json& params,
                                          const std::string& method, Done onDone) {
  platformRequest(http_, method, graph_ + path, params, token_.token(),
                  [onDone = std::move(onDone)](const PlatformAnswer& answer) {
                    // Only a 2xx with a non-null body counts as success; a 2xx with no JSON body
                    // goes through the error path.
                    if (answer.status >= 200 && answer.status < 300 && !answer.body.is_null()) {
                      onDone(answer.body, nullptr);
                      return;
                    }
                    const auto error = facebookError(answer);
                    onDone(Error("facebook"), &error);
                  });
}

void FacebookClient::requestMe(
    std::function<void(Result<FacebookUser>, const service::ServiceError*)> onDone) {
  requestWithGraphPath(
      "me", {{"fields", "id,name,picture"}}, "GET",
      [onDone = std::move(onDone)](Result<nlohmann::json> a, const service::ServiceError* error) {
        if (!a) return onDone(a.error(), error);
        FacebookUser u;
        u.id = platform::json::stringForKeyPath(*a, "id");
        u.name = platform::json::stringForKeyPath(*a, "name");
        // Reads the picture address through the key path into the nested object.
        u.pictureUrl = platform::json::stringForKeyPath(*a, "picture.url");
        onDone(u, nullptr);
      });
}

void FacebookComposer::postTitle(std::optional<std::string> title,
                                 std::optional<std::string> description,
                                 std::optional<std::string> url,
                                 std::optional<std::string> imageUrl) {
  titleString = std::move(title);
  descriptionString = std::move(description);
  URLString = std::move(url);
  imageURL = std::move(imageUrl);
}

// Absent and empty strings both hide a field.
bool FacebookComposer::titleHidden() const { return empty(titleString); }
bool FacebookComposer::urlHidden() const { return empty(URLString); }
bool FacebookComposer::descriptionHidden() const { return empty(descriptionString); }

nlohmann::json FacebookComposer::postParameters() const {
  nlohmann::json p = nlohmann::json::object();
  // Only non-empty fields are sent; with just a URL and a message the result is {"link": …,
  // "message": …}.
  if (!empty(URLString)) p["link"] = *URLString;
  if (!empty(titleString)) p["name"] = *titleString;
  if (!empty(descriptionString)) p["description"] = *descriptionString;
  if (!empty(imageURL)) p["picture"] = *imageURL;
  if (!message.empty()) p["message"] = message;
  return p;
}

void FacebookComposer::load(std::function<void(const service::ServiceError*)> onDone) {
  // The overlay is shown until the reply, unless the composer has been destroyed by then.
  overlay = L("Loading");
  client_.requestMe([weak = weak_.get(), onDone = std::move(onDone)](
                        Result<FacebookUser> u, const service::ServiceError* error) {
    FacebookComposer* self = weak.get();
    if (!self) return;
    self->overlay.reset();
    if (u) self->user = *u;
    // onDone gets a null error on success.
    if (onDone) onDone(u ? nullptr : error);
  });
}

void FacebookComposer::post(std::function<void(const std::string&, const std::string&)> onAlert,
                            std::function<void(const service::ServiceError&)> onError) {
  // A second post() while one is in flight is ignored.
  if (posting) return;
  posting = true;
  overlay = L("Posting");
  client_.requestWithGraphPath(
      "me/feed", postParameters(), "POST",
      [weak = weak_.get(), onAlert = std::move(onAlert), onError = std::move(onError)](
          Result<nlohmann::json> answer, const service::ServiceError* error) {
        FacebookComposer* self = weak.get();
        if (!self) return;
        self->posting = false;
        self->overlay.reset();
        if (!answer) {
          // onError is called only when the failure carries a ServiceError.
          if (onError && error) onError(*error);
          return;
        }
        if (onAlert) onAlert(L("Facebook"), L("You have successfully posted to your wall."));
        // The delegate is told only after a successful post, after the alert.
        if (auto* d = self->delegate_.get()) d->didFinishPostingWithSuccess();
      });
}

}  // namespace kv::sharing
