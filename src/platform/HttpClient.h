// HttpClient: the HTTP transport (stands in for the platform's URL loading and the operation
// queue of an HTTP client library). libcurl's multi interface runs every transfer of one client
// on one worker thread, several at a time; completions and upload progress are posted to the
// main run loop (RunLoop::main() as it was when the request started).
//
// Safety rules that hold for every request, with no way to turn them off:
//   - HTTPS is the only protocol, also for redirects; TLS peers and host names are verified
//     (against HttpClientOptions::caFile when set, otherwise the system's store).
//   - At most 5 redirects; the Authorization header is never carried to another host or port.
//   - A connection that cannot be opened within connectTimeout, a transfer that moves less
//     than lowSpeedBytesPerSecond for lowSpeedTime, or a request not complete within its
//     overall deadline (HttpRequest::timeout, else requestTimeout) fails instead of stalling the
//     queue: a server that trickles a byte now and then cannot hold a request for ever.
//   - An answer larger than its limit fails (kURLErrorDataLengthExceedsMaximum) instead of
//     being buffered whole: JSON and text answers are held to maxTextResponseBytes, any other
//     kind (images) to maxResponseBytes, unless the request sets its own limit.
//
//   platform::HttpClient http(options);
//   platform::HttpRequest request;
//   request.url = "https://example.org/mapi/explore?lat=0";
//   auto op = http.start(std::move(request), [](const auto& op) {
//     if (op->response().statusCode == 200) use(op->response().body);
//   });
//   op->cancel();   // from now on the completion is never called
//
// Lives on the main thread (start, cancel and the operations' accessors are main-thread calls);
// the worker thread is internal. The client owns its transfers; destroying it cancels them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/MultipartFormData.h"
#include "platform/ThreadChecker.h"

namespace kv::platform {

// Failures without an HTTP answer use the platform's URL-loading error codes, in this domain.
inline constexpr char kURLErrorDomain[] = "KVURLErrorDomain";
enum URLErrorCode : int {
  kURLErrorNone = 0,
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
};

// Header lists keep their order; names compare without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);
void setHeader(HttpHeaders& headers, std::string_view name, std::string value);
void removeHeader(HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD
  std::string url;             // absolute https address
  HttpHeaders headers;
  std::string body;            // sent as is (form or JSON bodies)
  // When set, streamed as the body instead of `body` (its content type is set by the client).
  std::shared_ptr<const MultipartFormData> multipart;
  // Overrides HttpClientOptions::requestTimeout (an upload of a large panorama on a slow link).
  std::optional<Duration> timeout;
  // Overrides the answer's size limit by kind; 0: the client's limits.
  std::uint64_t maxResponseBytes = 0;
};

struct HttpResponse {
  int statusCode = 0;  // 0: no answer arrived
  HttpHeaders headers;
  std::string body;
  std::string url;     // the final address, after redirects

  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
  // The content type without parameters, in lower case ("application/json").
  std::string mimeType() const;
};

// One request and, once it has finished, its answer. Shared between the client and whoever
// started it; read on the main thread.
class HttpOperation {
 public:
  using ProgressHandler =
      std::function<void(std::int64_t bytesWritten, std::int64_t totalExpected)>;

  explicit HttpOperation(HttpRequest request) : request_(std::move(request)) {}

  const HttpRequest& request() const { return request_; }
  const std::string& method() const { return request_.method; }
  const std::string& url() const { return request_.url; }

  bool isCancelled() const;
  bool isFinished() const;
  // From now on neither the completion nor progress is delivered; the transfer is stopped.
  void cancel();

  // Valid once finished. statusCode 0 means there was no answer; then errorCode() says why.
  const HttpResponse& response() const { return response_; }
  bool hasResponse() const { return response_.statusCode != 0; }
  int errorCode() const { return errorCode_; }            // a URLErrorCode; 0 with an answer
  const std::string& errorMessage() const { return errorMessage_; }

  // Upload progress, delivered on the main run loop while the body is sent. Set before the
  // transfer starts sending (right after start(), on the main thread).
  void setUploadProgressBlock(ProgressHandler handler);
  ProgressHandler progressHandler() const;

 private:
  friend class HttpClient;

  HttpRequest request_;
  HttpResponse response_;
  int errorCode_ = 0;
  std::string errorMessage_;
  mutable std::mutex mu_;
  bool cancelled_ = false;
  bool finished_ = false;
  ProgressHandler progress_;
};

struct HttpClientOptions {
  // PEM file of certificate authorities to trust instead of the system's (a private service).
  std::string caFile;
  Duration connectTimeout = std::chrono::seconds(30);
  long lowSpeedBytesPerSecond = 1;
  Duration lowSpeedTime = std::chrono::seconds(60);
  int maxRedirects = 5;
  int maxConcurrentTransfers = 4;
  // The whole request, from its start to the last byte of the answer.
  Duration requestTimeout = std::chrono::minutes(5);
  // Answers whose type is JSON or text (the service's records and errors).
  std::uint64_t maxTextResponseBytes = 8u << 20;
  // Answers of any other type (panorama images, thumbnails).
  std::uint64_t maxResponseBytes = 256u << 20;
};

class HttpClient {
 public:
  using Completion = std::function<void(const std::shared_ptr<HttpOperation>& operation)>;

  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues the request. `onComplete` runs exactly once on the main run loop when it ends
  // (answer or failure), unless the operation is cancelled first: then never.
  std::shared_ptr<HttpOperation> start(HttpRequest request, Completion onComplete);
  // Started operations that have neither finished nor been cancelled, oldest first.
  std::vector<std::shared_ptr<HttpOperation>> operations() const;
  void cancelAll();
  // Cancels everything and stops the worker thread (joined before this returns). Called before
  // the process exits, so that no transfer is still inside the TLS library while it is torn
  // down. A request started afterwards starts a new worker (call shutdown() again at the end).
  void shutdown();

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Engine;
  ThreadChecker thread_;
  HttpClientOptions options_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace kv::platform
