// TwitterClient: posts a status (the tweet composer's text) to the Twitter API at a configurable
// base address. The access token lives in the keychain (service "KelvoraTwitter", account the
// client id); authorisation goes through the browser to "kelvoratwitter://authorize#access_token="
// (handleOpenURL). Main thread; owned by the application.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/SocialHttp.h"

namespace kv::sharing {

inline constexpr char kTwitterKeychainService[] = "KelvoraTwitter";
inline constexpr char kTwitterCallbackUrl[] = "kelvoratwitter://authorize";
inline constexpr const char* kTwitterErrorDomain = service::kTwitterErrorDomain;

class TwitterClient {
 public:
  // `token`: not owned; outlives this.
  TwitterClient(std::string apiBaseUrl, PlatformToken& token, platform::HttpClientOptions http);

  bool isAuthorized() const { return token_.token().has_value(); }
  std::string authorizationUrl() const;
  bool handleOpenURL(const std::string& url, std::optional<std::string>* error = nullptr);
  void signOut() { token_.clear(); }

  // POST "1.1/statuses/update.json" with "status" = the text; `onDone` gets the posted status's
  // id, or the error.
  void tweetText(const std::string& text,
                 std::function<void(Result<std::string> id, const service::ServiceError*)> onDone);

 private:
  std::string api_;
  PlatformToken& token_;
  platform::HttpClient http_;
};

}  // namespace kv::sharing
