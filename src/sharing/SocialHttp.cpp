/*
 * Holds the plumbing the platform clients share. It keeps tokens in the keychain under the service
 * and client id. It sends form-encoded requests whose answers are decoded into a PlatformAnswer,
 * and reads the access token from an authorisation callback address. It also checks for loopback
 * hosts and makes a blocking libcurl fetch of an authorisation redirect. platformRequest hands its
 * completion to the HttpClient; every other function returns its result directly.
 */
#include "sharing/SocialHttp.h"

#include <curl/curl.h>

#include <memory>

#include "platform/Json.h"
#include "service/api/APIClient.h"
#include "sharing/MailMessage.h"

namespace kv::sharing {

PlatformToken::PlatformToken(platform::Keychain& keychain, std::string service,
                             std::string clientId)
    : keychain_(keychain), service_(std::move(service)), clientId_(std::move(clientId)) {}

std::optional<std::string> PlatformToken::token() const {
  // With no client id there is no keychain account: token() reports none, setToken fails and clear
  // does nothing.
  if (clientId_.empty()) return std::nullopt;
  auto t = keychain_.passwordForService(service_, clientId_);
  // A stored empty password counts as no token.
  if (!t || t->empty()) return std::nullopt;
  return *t;
}

Status PlatformToken::setToken(const std::string& token) {
  if (clientId_.empty()) return Error("no client id");
  return keychain_.setPassword(token, service_, clientId_);
}

void PlatformToken::clear() {
  if (!clientId_.empty()) (void)keychain_.deletePasswordForService(service_, clientId_);
}

std::shared_ptr<platform::HttpOperation> platformRequest(
    platform::HttpClient& http, const std::string& method, const std::string& url,
    const nlohmann::json& parameters, const std::optional<std::string>& bearer,
    std::function<void(const PlatformAnswer&)> onDone) {
  platform::HttpRequest request;
  request.method = method;
  const std::string query = parameters.is_object() && !parameters.empty()
                                ? service::queryStringFromParameters(parameters)
                                : std::string();
  if (method == "GET" || method == "DELETE") {
    request.url =
        query.empty() ? url : url + (url.find('?') == std::string::npos ? "?" : "&") + query;
  } else {
    request.url = url;
    request.body = query;
    platform::setHeader(request.headers, "Content-Type",
                        "application/x-www-form-urlencoded; charset=utf-8");
  }
  platform::setHeader(request.headers, "Accept", "application/json");
  if (bearer) platform::setHeader(request.headers, "Authorization", "Bearer " + *bearer);
  return http.start(std::move(request), [onDone = std::move(onDone)](
                                            const std::shared_ptr<platform::HttpOperation>& op) {
    PlatformAnswer answer;
    answer.status = op->response().statusCode;
    answer.errorMessage = op->errorMessage();
    // Status 0 means no response arrived, so the body is left null. A body that is not valid JSON
    // also leaves it null.
    if (answer.status != 0) {
      auto body = platform::json::parse(op->response().body);
      if (body) answer.body = std::move(*body);
    }
    if (onDone) onDone(answer);
  });
}

Result<std::string> tokenFromCallback(const std::string& callbackUrl) {
  // The parameters start at the first '#' or '?'. Any later '#' or '?' becomes '&', so
  // "cb?x=1#access_token=T" splits into x=1 and access_token=T.
  auto pos = callbackUrl.find_first_of("#?");
  if (pos == std::string::npos) return Error("the authorisation answer has no parameters");
  std::string params = callbackUrl.substr(pos + 1);
  for (char& c : params)
    if (c == '#' || c == '?') c = '&';
  std::string token, error;
  std::size_t start = 0;
  // Walks the '&'-separated pairs and skips any without '='. Only the value is percent-decoded;
  // names are compared as they are. A later access_token replaces an earlier one, while the first
  // error or error_description is kept.
  while (start <= params.size()) {
    const auto end = params.find('&', start);
    const std::string pair =
        params.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) {
      int len = 0;
      char* raw = curl_easy_unescape(nullptr, pair.c_str() + eq + 1,
                                     static_cast<int>(pair.size() - eq - 1), &len);
      const std::string value =
          raw ? std::string(raw, static_cast<std::size_t>(len)) : std::string();
      curl_free(raw);
      const std::string name = pair.substr(0, eq);
      if (name == "access_token") token = value;
      if (name == "error" || name == "error_description") error = error.empty() ? value : error;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A token wins even when an error member is also present.
  if (!token.empty()) return token;
  return Error(error.empty() ? "the authorisation was refused" : "authorisation refused: " + error);
}

bool isLoopbackUrl(const std::string& url) {
  // curl's URL parser extracts the host. An address it rejects, or one with no host, counts as not
  // loopback.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  std::string h(host);
  curl_free(host);
  return isLoopbackHost(h);
}

namespace {
// Returning the full size tells curl the body was consumed, so it is read and dropped instead of
// printed.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }
}  // namespace

Result<std::string> fetchAuthorizationRedirect(const std::string& authorizationUrl,
                                               const std::string& caFile) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot start the HTTP client");
  CURL* e = curl.get();
  curl_easy_setopt(e, CURLOPT_URL, authorizationUrl.c_str());
  // Only https is allowed, and redirects are not followed, so the 3xx answer's Location can be
  // read via CURLINFO_REDIRECT_URL. NOSIGNAL makes libcurl time out without signals, which it
  // needs off the main thread.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) return Error(std::string("authorisation: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
  // Any status outside 300–399, or a 3xx without a Location, is an error that quotes the status.
  if (status < 300 || status >= 400 || !location)
    return Error("authorisation: the platform answered " + std::to_string(status) +
                 " without sending back to the application");
  return std::string(location);
}

}  // namespace kv::sharing
