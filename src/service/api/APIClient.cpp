/*
 * Implements the service client: form encoding of JSON parameters, decoding of JSON answers, the
 * identifying headers composed once at construction, and a process-wide shared client.
 * requestWithMethod builds each request from the base address, a copy of the default headers and
 * the encoded parameters, and enqueue hands it to the HTTP transport. On completion the answer is
 * decoded and either the success or the failure handler is called. send and sendWithCredentials
 * first cancel running requests with the same method and full address. sendWithCredentials also
 * replaces the Authorization default header, which then stays for every later request until
 * replaced.
 */
#include "service/api/APIClient.h"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Base64.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"

namespace kv::service {
namespace {

// Goes through unsigned char because passing a negative char value to std::tolower is undefined.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isAbsoluteHttps(const std::string& url) {
  return lower(url.substr(0, 8)) == "https://" && url.size() > 8;
}

// The shared client and what it is built from.
struct Shared {
  // mu guards baseUrl, options and instance. testing is atomic and is read before the lock is
  // taken, so an installed test client is returned without locking.
  std::mutex mu;
  std::string baseUrl;
  std::optional<APIClientOptions> options;
  APIClient* instance = nullptr;  // built once, never destroyed
  std::atomic<APIClient*> testing{nullptr};
};
Shared& shared() {
  // Allocated and never freed, so the shared state is never torn down during static destruction.
  static Shared* s = new Shared();
  return *s;
}

// Numbers as the service expects them in a form: integers without a fraction, others in their
// shortest form; true and false as 1 and 0.
std::string formValue(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    char buf[64];
    // Tries increasing precision until the printed text reads back as the same double. For
    // example, 0.1 stops at precision 1 ("0.1"), 46.05 stops at 4 ("46.05") and 2.0 prints as "2".
    // When no shorter text round-trips, the loop ends with the 17-digit text.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, d);
      if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
  }
  // collectPairs handles objects, arrays and null itself, so only strings, booleans and numbers
  // reach this function from there.
  return v.dump();
}

// Case-insensitive order. The stable_sort keeps the object's own order for keys that are equal
// ignoring case, so "b", "A", "a" sort to "A", "a", "b".
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Flattens recursively. For example, {"user": {"name": "Ann"}, "tags": ["x", "y"]} yields
// tags[]=x, tags[]=y, user[name]=Ann, with tags first because of the key sort. An empty object or
// an empty array adds no pair at all.
void collectPairs(const std::string& name, const Json& value,
                  std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::stable_sort(keys.begin(), keys.end(), lessIgnoringCase);
    for (const auto& k : keys) {
      // At the top level the name is empty, so a key stands alone; deeper keys are wrapped in
      // brackets after their parent's name.
      collectPairs(name.empty() ? k : name + "[" + k + "]", value.at(k), out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collectPairs(name + "[]", element, out);
  } else if (value.is_null()) {
    // Null becomes a name without a value: a bare name in the query string and an empty part in a
    // multipart form.
    out.emplace_back(name, std::nullopt);
  } else {
    out.emplace_back(name, formValue(value));
  }
}

// Every other method, including POST and PUT, gets the parameters as a form body in
// requestWithMethod.
bool paramsGoInAddress(const std::string& method) {
  return method == "GET" || method == "DELETE" || method == "HEAD";
}

// Non-objects and empty objects add no query, no body and no Content-Type.
bool hasParameters(const Json& p) { return p.is_object() && !p.empty(); }

}  // namespace

std::string percentEscapedString(const std::string& text) {
  return platform::percentEncoded(text, platform::kFormCharacters);
}

std::string queryStringFromParameters(const Json& parameters) {
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  // A non-object value (array, null or string) gives an empty string.
  if (parameters.is_object()) collectPairs("", parameters, pairs);
  std::string out;
  for (const auto& [name, value] : pairs) {
    // "&" goes only between pairs, so {"a": 1, "b": null} becomes "a=1&b" with no leading or
    // trailing separator.
    if (!out.empty()) out += '&';
    out += percentEscapedString(name);
    if (value) {
      out += '=';
      out += percentEscapedString(*value);
    }
  }
  return out;
}

Result<Json> decodeJsonResponse(const platform::HttpOperation& operation) {
  const auto& response = operation.response();
  // The transport got no answer at all, so the error carries the transport's message and code
  // rather than an HTTP status.
  if (!operation.hasResponse()) {
    return Error("no answer: " + operation.errorMessage(), operation.errorCode());
  }
  const int status = response.statusCode;
  // Redirects and other non-2xx statuses all fail here, with the status used as the error code.
  if (status < 200 || status > 299) return Error("HTTP status " + std::to_string(status), status);
  const std::string type = response.mimeType();
  if (type != "application/json" && type != "text/json" && type != "text/javascript") {
    return Error("answer is not JSON (content type \"" + type + "\")", status);
  }
  // A body of only whitespace decodes to JSON null instead of failing the parse.
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json(nullptr);
  // With exceptions off, a malformed body yields a discarded value rather than throwing.
  Json decoded = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) return Error("answer is not valid JSON", status);
  return decoded;
}

// When uname fails, the system name, version and model stay empty; the version is fixed.
ClientIdentity ClientIdentity::current() {
  ClientIdentity id;
  id.shortVersion = "0.1.0";
  struct utsname u {};
  if (::uname(&u) == 0) {
    id.systemName = u.sysname;
    id.systemVersion = u.release;
    id.model = u.machine;
  }
  return id;  // a desktop reports no screen scale
}

std::string APIClient::userAgent(const ClientIdentity& identity) {
  char scale[64];
  // "%f" prints six decimals, so a missing scale is sent as "Scale/1.000000".
  std::snprintf(scale, sizeof scale, "%f", identity.screenScale.value_or(1.0));
  return identity.bundleIdentifier + "/" + identity.shortVersion + " (unknown, " +
         identity.systemName + " " + identity.systemVersion + ", " + identity.model +
         ", Scale/" + scale + ")";
}

// Each LANGUAGE entry is added in order, then at most one of LC_ALL, LC_MESSAGES and LANG (the
// first that is set and non-empty). Duplicates keep their first position: LANGUAGE="sl:en_GB" with
// LANG="de_DE.UTF-8" gives sl, en, de.
std::vector<std::string> APIClient::environmentPreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&](std::string tag) {
    // "de_DE.UTF-8@euro" -> "de"; "C" and "POSIX" say nothing.
    tag = tag.substr(0, tag.find_first_of("_.@-"));
    tag = lower(tag);
    if (tag.empty() || tag == "c" || tag == "posix") return;
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string s = list;
    // Looping while start <= size visits an empty entry after a trailing ":", which add then
    // drops. The last entry ends the loop through the break.
    for (std::size_t start = 0; start <= s.size();) {
      std::size_t colon = s.find(':', start);
      add(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v && *v) {
      add(v);
      break;
    }
  }
  return out;
}

// Only the first preferred language is tried: preferred {"sl", "en"} with localizations {"en"}
// gives "en" through the fallback, not through the second entry. The match is exact and
// case-sensitive.
std::string APIClient::preferredClientLanguage(const std::vector<std::string>& preferred,
                                               const std::vector<std::string>& localizations) {
  if (!preferred.empty() &&
      std::find(localizations.begin(), localizations.end(), preferred.front()) !=
          localizations.end()) {
    return preferred.front();
  }
  return "en";  // the language of the locale en_US
}

std::string APIClient::preferredClientLanguage() {
  // Uses the default option localizations, not those given to any particular client.
  return preferredClientLanguage(environmentPreferredLanguages(), APIClientOptions().localizations);
}

APIClient& APIClient::sharedClient() {
  Shared& s = shared();
  // An installed test client bypasses both the lock and any configuration.
  if (APIClient* t = s.testing.load()) return *t;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.instance) {
    // With nothing configured, the client falls back to a loopback address. A configured address
    // was already checked by configureSharedClient.
    std::string base = s.baseUrl.empty() ? "https://127.0.0.1:8443/mapi/" : s.baseUrl;
    APIClientOptions options = s.options.value_or(APIClientOptions());
    // Never deleted, so the returned reference stays valid for the whole process.
    s.instance = new APIClient(std::move(base), std::move(options));
  }
  return *s.instance;
}

bool APIClient::configureSharedClient(std::string baseUrl, APIClientOptions options) {
  if (!isAbsoluteHttps(baseUrl)) return false;
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  // Once the client is built, later configuration is refused, so every caller keeps seeing the
  // same client.
  if (s.instance) return false;
  s.baseUrl = std::move(baseUrl);
  s.options = std::move(options);
  return true;
}

// Stored without ownership: the caller must keep the client alive while it is installed.
void APIClient::setSharedClientForTesting(APIClient* client) { shared().testing = client; }

std::unique_ptr<APIClient> APIClient::initWithBaseURL(const std::string& baseUrl,
                                                      APIClientOptions options) {
  // Unlike sharedClient, there is no fallback address; an invalid address gives nullptr.
  if (!isAbsoluteHttps(baseUrl)) return nullptr;
  return std::unique_ptr<APIClient>(new APIClient(baseUrl, std::move(options)));
}

APIClient::APIClient(std::string baseUrl, APIClientOptions options)
    : baseUrl_(std::move(baseUrl)), http_(options.http) {
  // An empty list means the environment decides; an explicit list overrides it. options is a
  // by-value copy, so the caller's options are unchanged.
  if (options.preferredLanguages.empty()) {
    options.preferredLanguages = environmentPreferredLanguages();
  }
  // Composed once: neither changes while the process runs.
  platform::setHeader(defaultHeaders_, "Accept", "application/json");
  platform::setHeader(defaultHeaders_, "User-Agent", userAgent(options.identity));
  platform::setHeader(defaultHeaders_, "Accept-Language",
                      preferredClientLanguage(options.preferredLanguages, options.localizations));
}

APIClient::~APIClient() = default;

std::string APIClient::urlForPath(const std::string& path) const {
  const std::string prefix = lower(path.substr(0, 8));
  if (prefix == "https://" || prefix.starts_with("http://")) return path;
  return baseUrl_ + path;
}

std::optional<std::string> APIClient::defaultValueForHeader(const std::string& name) const {
  return platform::findHeader(defaultHeaders_, name);
}

void APIClient::setDefaultHeader(const std::string& name, std::optional<std::string> value) {
  if (value) {
    platform::setHeader(defaultHeaders_, name, std::move(*value));
  } else {
    platform::removeHeader(defaultHeaders_, name);
  }
}

void APIClient::setAuthorizationHeaderWithUsername(const std::optional<std::string>& username,
                                                   const std::optional<std::string>& password) {
  if (!username || !password) {
    // Signed out: the request goes out anonymous rather than with somebody else's password.
    setDefaultHeader("Authorization", std::nullopt);
    return;
  }
  std::string pair = *username + ":" + *password;
  std::string encoded = platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
  // Overwrites the local plain "user:password" copy once it is encoded; the encoded header value
  // stays in defaultHeaders_.
  std::fill(pair.begin(), pair.end(), '\0');
  setDefaultHeader("Authorization", "Basic " + encoded);
}

void APIClient::cancelAllHTTPOperationsWithMethod(const std::string& method,
                                                  const std::string& path) {
  // Method and address are compared as exact strings: a POST to "missions/submit" cancels an
  // earlier POST there, never a GET to it.
  const std::string url = urlForPath(path);
  for (const auto& op : http_.operations()) {
    if (op->method() == method && op->url() == url) op->cancel();
  }
}

platform::HttpRequest APIClient::requestWithMethod(const std::string& method,
                                                   const std::string& path,
                                                   const Json& parameters) const {
  platform::HttpRequest request;
  request.method = method;
  request.url = urlForPath(path);
  // The defaults are copied at build time, so later header changes, such as a new Authorization,
  // do not affect a request already built.
  request.headers = defaultHeaders_;
  if (hasParameters(parameters)) {
    const std::string query = queryStringFromParameters(parameters);
    if (paramsGoInAddress(method)) {
      if (!query.empty()) {
        // The whole address is searched for "?": path "panoramas?mine=1" with {"page": 2} ends in
        // "panoramas?mine=1&page=2".
        request.url += (request.url.find('?') == std::string::npos ? "?" : "&") + query;
      }
    } else {
      // Content-Type is set only when parameters exist, so a POST without parameters has neither a
      // body nor this header. {"a": []} still gets the header, with an empty body.
      platform::setHeader(request.headers, "Content-Type",
                          "application/x-www-form-urlencoded; charset=utf-8");
      request.body = query;
    }
  }
  return request;
}

platform::HttpRequest APIClient::multipartFormRequestWithMethod(
    const std::string& method, const std::string& path, const Json& parameters,
    const std::function<void(platform::MultipartFormData&)>& constructingBody) const {
  // Built with null parameters, so nothing lands in the address or body; the parameters become
  // parts instead.
  platform::HttpRequest request = requestWithMethod(method, path, nullptr);
  auto form = std::make_shared<platform::MultipartFormData>();
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  if (parameters.is_object()) collectPairs("", parameters, pairs);
  // A null value becomes an empty part.
  for (const auto& [name, value] : pairs) form->appendPartWithFormData(value.value_or(""), name);
  // The caller's parts always follow the parameter parts.
  if (constructingBody) constructingBody(*form);
  request.multipart = std::move(form);
  return request;
}

std::shared_ptr<platform::HttpOperation> APIClient::enqueue(platform::HttpRequest request,
                                                            Success success, Failure failure) {
  // The handlers move into the completion. Non-2xx statuses, wrong content types and malformed
  // JSON all go to failure as an ErrorCache built from the operation. The Error from
  // decodeJsonResponse is not passed on, and a missing handler is simply skipped.
  return http_.start(std::move(request), [success = std::move(success),
                                          failure = std::move(failure)](const auto& op) {
    auto decoded = decodeJsonResponse(*op);
    if (decoded) {
      if (success) success(*op, *decoded);
    } else {
      if (failure) failure(*op, ErrorCache(op));
    }
  });
}

std::shared_ptr<platform::HttpOperation> APIClient::getPath(const std::string& path,
                                                            const Json& parameters,
                                                            Success success, Failure failure) {
  return enqueue(requestWithMethod("GET", path, parameters), std::move(success),
                 std::move(failure));
}

std::shared_ptr<platform::HttpOperation> APIClient::postPath(const std::string& path,
                                                             const Json& parameters,
                                                             Success success, Failure failure) {
  return enqueue(requestWithMethod("POST", path, parameters), std::move(success),
                 std::move(failure));
}

std::shared_ptr<platform::HttpOperation> APIClient::putPath(const std::string& path,
                                                            const Json& parameters,
                                                            Success success, Failure failure) {
  return enqueue(requestWithMethod("PUT", path, parameters), std::move(success),
                 std::move(failure));
}

std::shared_ptr<platform::HttpOperation> APIClient::deletePath(const std::string& path,
                                                               const Json& parameters,
                                                               Success success, Failure failure) {
  // Like GET, DELETE carries its parameters in the address.
  return enqueue(requestWithMethod("DELETE", path, parameters), std::move(success),
                 std::move(failure));
}

std::shared_ptr<platform::HttpOperation> APIClient::send(const std::string& method,
                                                         const std::string& path,
                                                         const Json& parameters, Success success,
                                                         Failure failure) {
  // Cancelling happens before enqueueing, so the new operation is never among those cancelled.
  cancelAllHTTPOperationsWithMethod(method, path);
  return enqueue(requestWithMethod(method, path, parameters), std::move(success),
                 std::move(failure));
}

std::shared_ptr<platform::HttpOperation> APIClient::sendWithCredentials(
    const std::string& method, const std::string& path, const Json& parameters,
    const std::optional<Credentials>& credentials, Success success, Failure failure) {
  // The change persists: a later send() without credentials goes out with these credentials, or
  // anonymously if none were given here.
  cancelAllHTTPOperationsWithMethod(method, path);
  // Set right before the request is built, with nothing in between: the header belongs to it.
  setAuthorizationHeaderWithUsername(credentials ? credentials->username : std::nullopt,
                                     credentials ? credentials->password : std::nullopt);
  return enqueue(requestWithMethod(method, path, parameters), std::move(success),
                 std::move(failure));
}

}  // namespace kv::service
