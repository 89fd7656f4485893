// Facebook: the client (session with the "publish_actions" permission, the current user, feed
// posts) and FacebookComposer, the model of the post composer screen (FacebookViewController):
// the texts to post, the user's own message, and what "Post" sends.
//
// The session's access token is kept in the keychain (service "KelvoraFacebook", account the
// client id). Authorisation goes through the browser: the dialog address sends it back to the
// application's callback "fb<client id>://authorize#access_token=..." (handleOpenURL).
// Errors are of domain "KVFacebookErrorDomain": code 5 when the application is not authorised
// (the platform's "OAuthException" 190), otherwise the HTTP status (or -1 without an answer).
//
// Main thread; the composer is owned by its sharing screen, the client by the application.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"
#include "sharing/SocialHttp.h"

namespace kv::sharing {

inline constexpr char kFacebookKeychainService[] = "KelvoraFacebook";
inline constexpr char kFacebookPermission[] = "publish_actions";

struct FacebookUser {
  std::string id;
  std::string name;
  std::string pictureUrl;
};

class FacebookClient {
 public:
  using Done =
      std::function<void(Result<nlohmann::json> answer, const service::ServiceError* error)>;

  // `token`: not owned; outlives this.
  FacebookClient(std::string graphBaseUrl, PlatformToken& token, platform::HttpClientOptions http);

  bool isSessionOpen() const { return token_.token().has_value(); }
  std::string callbackUrl() const;
  std::string authorizationUrl() const;
  // The browser's answer; true when the address was this client's. A refused authorisation
  // closes the session.
  bool handleOpenURL(const std::string& url, std::optional<service::ServiceError>* error = nullptr);
  // Closes the session and clears its token.
  void closeAndClearTokenInformation() { token_.clear(); }

  void requestMe(std::function<void(Result<FacebookUser>, const service::ServiceError*)> onDone);
  void requestWithGraphPath(const std::string& path, const nlohmann::json& params,
                            const std::string& method, Done onDone);

 private:
  std::string graph_;
  PlatformToken& token_;
  platform::HttpClient http_;
  WeakFactory<FacebookClient> weak_{this};  // keep last
};

class FacebookComposerDelegate {
 public:
  virtual ~FacebookComposerDelegate() = default;
  virtual void didFinishPostingWithSuccess() {}
};

class FacebookComposer {
 public:
  // `client`: not owned; outlives this.
  explicit FacebookComposer(FacebookClient& client) : client_(client) {}

  void setDelegate(WeakPtr<FacebookComposerDelegate> d) { delegate_ = std::move(d); }
  // `postTitle:description:urlString:imageURL:`.
  void postTitle(std::optional<std::string> title, std::optional<std::string> description,
                 std::optional<std::string> url, std::optional<std::string> imageUrl);

  // The labels shown: a text absent or empty is hidden.
  bool titleHidden() const;
  bool urlHidden() const;
  bool descriptionHidden() const;
  // "link", "name", "description", "picture" and "message", each only when not empty.
  nlohmann::json postParameters() const;
  // Loads the current user ("me"); then the message field takes the cursor.
  void load(std::function<void(const service::ServiceError* error)> onDone);
  // "Post": sends postParameters() to "me/feed". On success the alert "Facebook" / "You have
  // successfully posted to your wall." is shown (onAlert), then the delegate is told and the
  // session closed. Errors go to `onError`.
  void post(std::function<void(const std::string& title, const std::string& message)> onAlert,
            std::function<void(const service::ServiceError&)> onError);

  std::optional<std::string> titleString, URLString, descriptionString, imageURL;
  std::string message;  // what the user typed
  std::optional<FacebookUser> user;
  bool posting = false;
  std::optional<std::string> overlay;  // "Loading", "Posting" or none

 private:
  FacebookClient& client_;
  WeakPtr<FacebookComposerDelegate> delegate_;
  WeakFactory<FacebookComposer> weak_{this};  // keep last
};

}  // namespace kv::sharing
