// The plumbing the Facebook, Twitter and Foursquare clients share:
//   - PlatformToken: an access token kept in the keychain (service `service`, account the client
//     id), never in the user defaults or a log;
//   - platformRequest(): one form-encoded HTTPS request to a platform, the answer decoded as
//     JSON, delivered on the main run loop;
//   - the authorisation answer: the platform sends the browser to the application's callback
//     address with "#access_token=..." (or "?error=..."); tokenFromCallback() reads it;
//   - fetchAuthorizationRedirect(): for a platform on this machine (the stand-in service), the
//     command line approves the authorisation page itself: it asks for the page without
//     following the redirect and returns the callback address it names.
// Main thread, except fetchAuthorizationRedirect(), which blocks and may run anywhere.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/Keychain.h"
#include "platform/Result.h"

namespace kv::sharing {

class PlatformToken {
 public:
  // `keychain`: not owned; outlives this.
  PlatformToken(platform::Keychain& keychain, std::string service, std::string clientId);
  std::optional<std::string> token() const;
  Status setToken(const std::string& token);
  void clear();
  const std::string& clientId() const { return clientId_; }

 private:
  platform::Keychain& keychain_;
  std::string service_;
  std::string clientId_;
};

struct PlatformAnswer {
  int status = 0;            // 0: no answer
  nlohmann::json body;       // decoded JSON, or null
  std::string errorMessage;  // transport failure
};

// GET and DELETE put the parameters in the address, POST sends them as a form. `bearer`, when
// set, goes in an Authorization header.
std::shared_ptr<platform::HttpOperation> platformRequest(
    platform::HttpClient& http, const std::string& method, const std::string& url,
    const nlohmann::json& parameters, const std::optional<std::string>& bearer,
    std::function<void(const PlatformAnswer&)> onDone);

// The access token of a callback address ("...#access_token=T&..." or "...?access_token=T"), or
// an error with the platform's "error" member.
Result<std::string> tokenFromCallback(const std::string& callbackUrl);

// Asks `authorizationUrl` (https only, TLS verified against `caFile` when set) and returns its
// redirect's Location without following it.
Result<std::string> fetchAuthorizationRedirect(const std::string& authorizationUrl,
                                               const std::string& caFile);

// Whether an address points at this machine (127.0.0.0/8, ::1, localhost).
bool isLoopbackUrl(const std::string& url);

}  // namespace kv::sharing
