// APIClient: the one client of the Kelvora service. It knows the service's base address (ending
// in "mapi/"), sends the identifying headers with every request, encodes parameters as a form,
// decodes JSON answers and carries the user's HTTP Basic authorisation.
//
// The request pattern every caller follows is built in as send()/sendWithCredentials():
//   1. build the path (with any query text that belongs to the path itself);
//   2. cancel the running twin: same method, same full address without parameters;
//   3. when the operation takes credentials, set Basic authorisation from them;
//   4. send;
//   5. a cancelled request calls nothing (the transport guarantees it);
//   6. a failure reaches the caller as an ErrorCache.
//
//   auto& api = service::APIClient::sharedClient();
//   api.sendWithCredentials("POST", "missions/submit", {{"mission_id", 7}, {"panorama_id", 12}},
//                           credentials,
//                           [](platform::HttpOperation&, const Json& answer) { ... },
//                           [](platform::HttpOperation&, const ErrorCache& error) { ... });
//
// Lower-level calls (getPath ... deletePath, requestWithMethod, multipartFormRequestWithMethod,
// enqueue) are there for the upload, which builds its own multipart request with extra headers.
//
// Lives on the main thread: start requests, set headers and cancel there; handlers run there.
// The shared client is created on first use and never destroyed; a storage client is an
// ordinary instance owned by its upload.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"
#include "platform/MultipartFormData.h"
#include "platform/Result.h"
#include "service/api/Credentials.h"
#include "service/api/ErrorCache.h"

namespace kv::service {

using Json = nlohmann::json;

// What goes into the "User-Agent" text; read from the running system by current().
struct ClientIdentity {
  std::string bundleIdentifier = "com.kelvora.Kelvora";
  std::string shortVersion;        // the application's version ("0.1.0")
  std::string systemName;          // "Linux"
  std::string systemVersion;       // kernel release
  std::string model;               // device model name
  std::optional<double> screenScale;  // none: the platform reports no scale (sent as 1.0)

  static ClientIdentity current();
};

struct APIClientOptions {
  platform::HttpClientOptions http;     // CA file, timeouts
  ClientIdentity identity = ClientIdentity::current();
  // The user's preferred languages, most preferred first (from the environment by default).
  std::vector<std::string> preferredLanguages;
  // The languages the application is localised into.
  std::vector<std::string> localizations = {"en"};
};

class APIClient {
 public:
  using Success = std::function<void(platform::HttpOperation& operation, const Json& answer)>;
  using Failure = std::function<void(platform::HttpOperation& operation, const ErrorCache& error)>;

  // The shared client, built once on first use from the shared options.
  static APIClient& sharedClient();
  // Set before the first sharedClient() call (application start-up). Returns false (and changes
  // nothing) once the shared client exists or when the address is not an absolute https one.
  static bool configureSharedClient(std::string baseUrl, APIClientOptions options);
  // Tests: makes sharedClient() return `client` (not owned); nullptr restores the real one.
  static void setSharedClientForTesting(APIClient* client);

  // `initWithBaseURL:`: nullptr when the address is not an absolute https address.
  static std::unique_ptr<APIClient> initWithBaseURL(const std::string& baseUrl,
                                                    APIClientOptions options = {});

  // The first preferred language when the application is localised into it, otherwise "en".
  static std::string preferredClientLanguage(const std::vector<std::string>& preferred,
                                             const std::vector<std::string>& localizations);
  // The same for the process's environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
  static std::string preferredClientLanguage();
  static std::vector<std::string> environmentPreferredLanguages();
  // "%@/%@ (%@, %@ %@, %@, Scale/%f)" filled from `identity`.
  static std::string userAgent(const ClientIdentity& identity);

  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  // The base address followed by `path`; an absolute address is returned as it is.
  std::string urlForPath(const std::string& path) const;

  std::optional<std::string> defaultValueForHeader(const std::string& name) const;
  // Sets one default header sent with every later request; nullopt removes it.
  void setDefaultHeader(const std::string& name, std::optional<std::string> value);
  // "Authorization: Basic base64(user:password)". With either value absent the header is
  // removed, so the request goes out anonymous.
  void setAuthorizationHeaderWithUsername(const std::optional<std::string>& username,
                                          const std::optional<std::string>& password);

  // Cancels every running request with this method whose full address equals the base address
  // followed by `path` (no parameters). GETs with parameters carry them in their address and
  // therefore never match.
  void cancelAllHTTPOperationsWithMethod(const std::string& method, const std::string& path);

  // The request pattern (steps 2 to 6 above). send() takes no credentials and goes out with the
  // authorisation the client currently holds; sendWithCredentials() replaces it first.
  std::shared_ptr<platform::HttpOperation> send(const std::string& method, const std::string& path,
                                                const Json& parameters, Success success,
                                                Failure failure);
  std::shared_ptr<platform::HttpOperation> sendWithCredentials(
      const std::string& method, const std::string& path, const Json& parameters,
      const std::optional<Credentials>& credentials, Success success, Failure failure);

  // Plain sends: no cancellation, no authorisation change.
  std::shared_ptr<platform::HttpOperation> getPath(const std::string& path, const Json& parameters,
                                                   Success success, Failure failure);
  std::shared_ptr<platform::HttpOperation> postPath(const std::string& path, const Json& parameters,
                                                    Success success, Failure failure);
  std::shared_ptr<platform::HttpOperation> putPath(const std::string& path, const Json& parameters,
                                                   Success success, Failure failure);
  std::shared_ptr<platform::HttpOperation> deletePath(const std::string& path,
                                                      const Json& parameters, Success success,
                                                      Failure failure);

  // The request for a method, path and parameters with the default headers: GET, DELETE and
  // HEAD append the form-encoded parameters to the address ("?" or, when the path has one
  // already, "&"); POST and PUT send them as an application/x-www-form-urlencoded body.
  platform::HttpRequest requestWithMethod(const std::string& method, const std::string& path,
                                          const Json& parameters) const;
  // A multipart/form-data request: one part per parameter (in form-encoding order), then the
  // parts `constructingBody` appends.
  platform::HttpRequest multipartFormRequestWithMethod(
      const std::string& method, const std::string& path, const Json& parameters,
      const std::function<void(platform::MultipartFormData&)>& constructingBody) const;
  // Sends a built request; answers are decoded as for every other request. The returned
  // operation can take an upload-progress handler.
  std::shared_ptr<platform::HttpOperation> enqueue(platform::HttpRequest request, Success success,
                                                   Failure failure);

  // The transport, for requests that are not service requests (thumbnails): no default
  // headers, no authorisation.
  platform::HttpClient& httpClient() { return http_; }

 private:
  APIClient(std::string baseUrl, APIClientOptions options);

  std::string baseUrl_;
  platform::HttpHeaders defaultHeaders_;
  platform::HttpClient http_;
};

// Form encoding: pairs "name=value" joined by "&", keys in ascending order without regard to
// case, dictionaries as "outer[inner]", arrays as "name[]", null as the bare name; names and
// values percent-encoded as UTF-8 with only letters, digits and "-_.[]" left as they are.
std::string queryStringFromParameters(const Json& parameters);
// Percent-encodes one text with the form-encoding set.
std::string percentEscapedString(const std::string& text);

// Decoding of an answer: a 2xx status with a JSON content type ("application/json",
// "text/json", "text/javascript") and a JSON body (an empty body reads as null). Anything else
// is an error.
Result<Json> decodeJsonResponse(const platform::HttpOperation& operation);

}  // namespace kv::service
