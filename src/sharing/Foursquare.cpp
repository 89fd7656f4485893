/*
 * Keeps the Foursquare authorisation and sends the API requests. FoursquareData stores a
 * user-defaults entry holding the client id and a marker, while the token itself sits in the
 * keychain under that client id; constructing it first converts any older clear-text entry.
 * FoursquareController loads the stored token only when the client ids match, and saves the token
 * that comes back through handleOpenURL. It routes every call through send(), which allows one
 * request in flight and adds the version, locale and token. Answers reach the request delegate
 * through weak pointers, and a 401 answer ends the session.
 */
#include "sharing/Foursquare.h"

#include <charconv>
#include <cstdio>

#include "platform/Json.h"
#include "platform/Log.h"
#include "service/api/APIClient.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/SocialHttp.h"

namespace kv::sharing {

// --- FoursquareData ----------------------------------------------------------------------------

FoursquareData::FoursquareData(platform::UserDefaults& defaults, platform::Keychain& keychain)
    : defaults_(defaults), keychain_(keychain) {
  // Runs before any other member is used, so clientId() and accessToken() only ever see the marker
  // form of a migratable entry.
  migrateClearToken();
}

void FoursquareData::migrateClearToken() {
  auto entry = defaults_.objectForKey(kFoursquareDefaultsKey);
  if (!entry || !entry->is_object()) return;
  auto token = entry->find("accessToken");
  auto client = entry->find("clientId");
  // Returns early when there is no token string or it already equals the marker, so a second
  // construction after a successful move does nothing.
  if (token == entry->end() || !token->is_string() || *token == kTokenInKeychain) return;
  if (client == entry->end() || !client->is_string() || client->get<std::string>().empty()) {
    defaults_.removeObjectForKey(kFoursquareDefaultsKey);  // unusable without its client id
    return;
  }
  // An entry written before tokens moved to the keychain: move it, keep only the marker.
  if (keychain_.setPassword(token->get<std::string>(), kFoursquareKeychainService,
                            client->get<std::string>())) {
    // The entry is rewritten only after the keychain accepted the token; on failure the clear
    // entry stays and the next construction tries again.
    defaults_.setObject(kFoursquareDefaultsKey, {{"clientId", client->get<std::string>()},
                                                 {"accessToken", kTokenInKeychain}});
  } else {
    LOG(WARNING) << "foursquare: the stored authorisation could not be moved to the keychain";
  }
}

Status FoursquareData::setAccessToken(const std::string& token, const std::string& clientId) {
  // An empty client id is refused here, the same case migrateClearToken treats as unusable.
  if (clientId.empty()) return Error("no Foursquare client id");
  // The keychain is written first, so when it fails the defaults entry is left as it was.
  if (auto st = keychain_.setPassword(token, kFoursquareKeychainService, clientId); !st) return st;
  defaults_.setObject(kFoursquareDefaultsKey,
                      {{"clientId", clientId}, {"accessToken", kTokenInKeychain}});
  return Status::Ok();
}

std::optional<std::string> FoursquareData::clientId() const {
  auto entry = defaults_.objectForKey(kFoursquareDefaultsKey);
  // A missing, non-object or non-string value gives nullopt, even though hasData() can still
  // report the key as present.
  if (!entry || !entry->is_object() || !entry->contains("clientId") ||
      !(*entry)["clientId"].is_string())
    return std::nullopt;
  return (*entry)["clientId"].get<std::string>();
}

std::optional<std::string> FoursquareData::accessToken() const {
  // The token is looked up under the stored client id, not the configured one; a missing id or
  // keychain entry both give nullopt.
  auto client = clientId();
  if (!client) return std::nullopt;
  auto token = keychain_.passwordForService(kFoursquareKeychainService, *client);
  if (!token) return std::nullopt;
  return *token;
}

// Checks only that the key exists, so a malformed entry still counts as data.
bool FoursquareData::hasData() const { return defaults_.hasKey(kFoursquareDefaultsKey); }

void FoursquareData::removeData() {
  // A failed keychain delete is ignored; the defaults entry is removed in any case.
  if (auto client = clientId())
    (void)keychain_.deletePasswordForService(kFoursquareKeychainService, *client);
  defaults_.removeObjectForKey(kFoursquareDefaultsKey);
}

// --- FoursquareController ------------------------------------------------------------------------

FoursquareController::FoursquareController(FoursquareData& data, FoursquareOptions options)
    : data_(data), options_(std::move(options)), http_(options_.http) {
  if (data_.hasData()) {
    // Compares an optional with a string, so a malformed entry whose clientId() is nullopt also
    // differs and is removed.
    if (data_.clientId() == options_.clientId) {
      // Can still be nullopt when the keychain has no token for that id, leaving the session
      // invalid.
      token_ = data_.accessToken();
    } else {
      data_.removeData();  // stored for another client id
    }
  }
}

FoursquareController::~FoursquareController() { cancel(); }

std::string FoursquareController::authorizationUrl() const {
  // With response_type token the access token comes back in the callback address itself, which
  // handleOpenURL reads.
  return options_.apiBaseUrl + "oauth2/authenticate?" +
         service::queryStringFromParameters({{"client_id", options_.clientId},
                                             {"response_type", "token"},
                                             {"redirect_uri", kFoursquareCallbackUrl}});
}

void FoursquareController::login(const std::function<void(const std::string&)>& openUrl) {
  // A null `openUrl` does nothing.
  if (openUrl) openUrl(authorizationUrl());
}

bool FoursquareController::handleOpenURL(const std::string& url) {
  // rfind at position 0 is a prefix test: addresses not starting with the callback are left to
  // other handlers.
  if (url.rfind(kFoursquareCallbackUrl, 0) != 0) return false;
  auto token = tokenFromCallback(url);
  if (token) {
    // The token is used for this run even when storing it fails; that failure is only logged.
    token_ = *token;
    if (auto st = data_.setAccessToken(*token, options_.clientId); !st)
      LOG(WARNING) << "foursquare: the authorisation could not be stored: " << st.error().message;
    if (auto* d = sessionDelegate_.get()) d->foursquareDidAuthorize();
  } else {
    const service::ServiceError error(service::kFoursquareErrorDomain, 0,
                                      {{"errorMessage", token.error().message}});
    if (auto* d = sessionDelegate_.get()) d->foursquareDidNotAuthorize(error);
  }
  // True on both branches, because the address belonged to Foursquare either way.
  return true;
}

void FoursquareController::invalidateSession() {
  // Clears both the in-memory token and the stored entry and keychain item.
  token_.reset();
  data_.removeData();
}

void FoursquareController::cancel() {
  // The operation is cancelled before the pointer is dropped, so
  // isNetworkActivityIndicatorVisible() turns false at once.
  if (request_) request_->cancel();
  request_.reset();
}

std::string FoursquareController::searchLatLng(double latitude, double longitude) {
  // The shortest text that reads back as the same double ("46.5", not "46.500000").
  auto text = [](double v) {
    char buf[64];
    // to_chars without a precision gives the shortest round-trip text: 46.5 gives "46.5" and 0.1
    // gives "0.1"; the fallback prints six decimals.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  };
  return text(latitude) + "," + text(longitude);
}

std::string FoursquareController::checkinLatLng(double latitude, double longitude) {
  char buf[96];
  // %f always prints six decimals, so 46.5 becomes "46.500000", unlike searchLatLng for the same
  // value.
  std::snprintf(buf, sizeof buf, "%f,%f", latitude, longitude);
  return buf;
}

void FoursquareController::searchVenuesWithLongitude(double longitude, double latitude,
                                                     const std::optional<std::string>& query,
                                                     WeakPtr<FoursquareRequestDelegate> delegate) {
  // The signature takes longitude first, but "ll" is written latitude first.
  nlohmann::json params = {{"ll", searchLatLng(latitude, longitude)}};
  if (query && !query->empty()) params["query"] = *query;
  send("GET", "venues/search", std::move(params), std::move(delegate));
}

void FoursquareController::checkin(const std::string& venueId, const std::string& message,
                                   double longitude, double latitude,
                                   WeakPtr<FoursquareRequestDelegate> delegate) {
  nlohmann::json params = {
      {"venueId", venueId}, {"broadcast", "public"}, {"ll", checkinLatLng(latitude, longitude)}};
  if (!message.empty()) params["shout"] = message;
  send("POST", "checkins/add", std::move(params), std::move(delegate));
}

void FoursquareController::send(const std::string& method, const std::string& path,
                                nlohmann::json params,
                                WeakPtr<FoursquareRequestDelegate> delegate) {
  // Starting a request cancels any earlier one, so only the newest answer reaches its delegate.
  cancel();
  // These keys overwrite any same-named values the caller put in `params`.
  params["v"] = kFoursquareApiVersion;
  params["locale"] = options_.locale;
  if (token_) params["oauth_token"] = *token_;
  request_ = platformRequest(
      http_, method, options_.apiBaseUrl + "v2/" + path, params, std::nullopt,
      [weak = weak_.get(), path, delegate](const PlatformAnswer& answer) {
        // request_ is cleared before the delegate check, so the activity indicator goes off even
        // when nobody listens.
        if (auto* self = weak.get()) self->request_.reset();
        auto* d = delegate.get();
        if (!d) return;
        const auto& meta = answer.body.is_object() ? answer.body.value("meta", nlohmann::json())
                                                   : nlohmann::json();
        // The body's meta.code wins over the HTTP status; for example HTTP 200 with meta code 400
        // gives 400 and a failure.
        const int code = meta.is_object() && meta.contains("code")
                               ? static_cast<int>(platform::json::integerForKeyPath(meta, "code"))
                               : answer.status;
        if (answer.status == 200 && code == 200 && answer.body.is_object()) {
          d->foursquereRequestDidFinish(path,
                                        answer.body.value("response", nlohmann::json::object()));
          return;
        }
        nlohmann::json info = {{"path", path}};
        // The server's errorDetail is preferred; status 0 means there was no answer, so the
        // transport's message is used.
        if (meta.is_object() && meta.contains("errorDetail"))
          info["errorMessage"] = platform::json::stringForKeyPath(meta, "errorDetail");
        else if (answer.status == 0)
          info["errorMessage"] = answer.errorMessage;
        // A 401 from meta or HTTP clears the token and stored data before the delegate hears of
        // the error.
        if (auto* self = weak.get(); self && code == 401) self->invalidateSession();
        d->foursquereRequestDidFailWithError(
            path,
            service::ServiceError(service::kFoursquareErrorDomain, code == 0 ? -1 : code, info));
      });
}

}  // namespace kv::sharing
