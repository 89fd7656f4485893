// Foursquare: the stored authorisation (FoursquareData) and the shared client
// (FoursquareController) that searches venues and checks in.
//
// FoursquareData keeps one user-defaults entry under "Kelvora_Foursquare": {"clientId": ...,
// "accessToken": ...}. The access token itself lives in the keychain (service
// "Kelvora_Foursquare", account the client id); the entry's "accessToken" only says so
// (kTokenInKeychain). An older entry that still holds the token in the clear is read once,
// moved into the keychain and rewritten with the marker.
//
// FoursquareController: created with the client id (48 capital letters and digits), the
// callback address "fsqkelvora://foursquare", the API version "20111119" and the language code
// as locale. It restores the stored token when it was stored for the same client id (and
// discards stored data of another client id), stores a new token after an authorisation, and
// adds the token to every request. A refused authorisation is an error of domain
// "KVFoursquareErrorDomain" code 0.
//
// Main thread. The application holds one controller (FoursquareController::shared once set).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorCache.h"

namespace kv::sharing {

inline constexpr char kFoursquareDefaultsKey[] = "Kelvora_Foursquare";
inline constexpr char kFoursquareKeychainService[] = "Kelvora_Foursquare";
inline constexpr char kTokenInKeychain[] = "$keychain";
inline constexpr char kFoursquareCallbackUrl[] = "fsqkelvora://foursquare";
inline constexpr char kFoursquareApiVersion[] = "20111119";

class FoursquareData {
 public:
  // Not owned; outlive this. Moves a clear-text token found in the defaults into the keychain.
  FoursquareData(platform::UserDefaults& defaults, platform::Keychain& keychain);

  Status setAccessToken(const std::string& token, const std::string& clientId);
  std::optional<std::string> clientId() const;
  std::optional<std::string> accessToken() const;
  bool hasData() const;
  void removeData();

 private:
  void migrateClearToken();
  platform::UserDefaults& defaults_;
  platform::Keychain& keychain_;
};

// Results of a request: the path asked and the decoded "response" member.
class FoursquareRequestDelegate {
 public:
  virtual ~FoursquareRequestDelegate() = default;
  virtual void foursquereRequestDidFinish(const std::string& /*path*/,
                                          const nlohmann::json& /*response*/) {}
  virtual void foursquereRequestDidFailWithError(const std::string& /*path*/,
                                                 const service::ServiceError& /*error*/) {}
};

class FoursquareSessionDelegate {
 public:
  virtual ~FoursquareSessionDelegate() = default;
  virtual void foursquareDidAuthorize() {}
  virtual void foursquareDidNotAuthorize(const service::ServiceError& /*error*/) {}
};

struct FoursquareOptions {
  std::string apiBaseUrl;  // ".../foursquare/" : "v2/..." and "oauth2/authenticate" below it
  std::string clientId;
  std::string locale = "en";
  platform::HttpClientOptions http;
};

class FoursquareController {
 public:
  // `data`: not owned; outlives this.
  FoursquareController(FoursquareData& data, FoursquareOptions options);
  ~FoursquareController();

  bool isSessionValid() const { return token_.has_value(); }
  // The address the browser opens to authorise the application.
  std::string authorizationUrl() const;
  // Starts the authorisation: `openUrl` shows the authorisation page (the browser); its answer
  // comes back through handleOpenURL().
  void login(const std::function<void(const std::string& url)>& openUrl);
  // The application's URL-scheme callback. Returns whether the address was Foursquare's.
  bool handleOpenURL(const std::string& url);
  void invalidateSession();
  void setSessionDelegate(WeakPtr<FoursquareSessionDelegate> d) { sessionDelegate_ = std::move(d); }
  void cancel();
  bool isNetworkActivityIndicatorVisible() const { return request_ != nullptr; }

  // GET "venues/search": "ll" = latitude,longitude (each with up to 20 decimals), "query" when
  // given.
  void searchVenuesWithLongitude(double longitude, double latitude,
                                 const std::optional<std::string>& query,
                                 WeakPtr<FoursquareRequestDelegate> delegate);
  // POST "checkins/add": "venueId", "broadcast" = "public", "shout" when not empty, "ll" =
  // "%f,%f" latitude first.
  void checkin(const std::string& venueId, const std::string& message, double longitude,
               double latitude, WeakPtr<FoursquareRequestDelegate> delegate);

  // "ll" texts as sent.
  static std::string searchLatLng(double latitude, double longitude);
  static std::string checkinLatLng(double latitude, double longitude);

 private:
  void send(const std::string& method, const std::string& path, nlohmann::json params,
            WeakPtr<FoursquareRequestDelegate> delegate);

  FoursquareData& data_;
  FoursquareOptions options_;
  platform::HttpClient http_;
  std::optional<std::string> token_;
  std::shared_ptr<platform::HttpOperation> request_;
  WeakPtr<FoursquareSessionDelegate> sessionDelegate_;
  WeakFactory<FoursquareController> weak_{this};  // keep last
};

}  // namespace kv::sharing
