/*
 * Runs HTTPS requests for the main thread on one background worker that drives libcurl's multi
 * interface. start() wraps a request in an HttpOperation and a Transfer, which the worker takes
 * from a locked queue, configures as an easy handle and keeps in its active map until libcurl
 * reports it done. libcurl's callbacks fill the Transfer's response, enforce its size limit and
 * feed the request body. finish() stores the result in the operation and posts the completion to
 * the run loop captured at start. Cancellation is a flag on the operation that the worker, the
 * progress callback and the posted completion each check.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace kv::platform {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts to unsigned char keep std::tolower defined for bytes above 127, which are
           // negative as plain char.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing CR and LF are stripped as well because libcurl hands over header lines with their
  // line ending.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// The address without its query, for log lines: queries may carry tokens.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

int urlErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return kURLErrorNone;
    case CURLE_COULDNT_RESOLVE_HOST: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_TOO_MANY_REDIRECTS: return kURLErrorHTTPTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kURLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return kURLErrorNetworkConnectionLost;
    case CURLE_ABORTED_BY_CALLBACK: return kURLErrorCancelled;
    // Codes not listed here, such as write errors from the body callback, become kURLErrorUnknown
    // unless finish() overrides them.
    default: return kURLErrorUnknown;
  }
}

// libcurl's global state is set up once per process.
void initCurlOnce() {
  // A function-local static is initialised once even with concurrent callers, so curl_global_init
  // runs only once; a failed init stays false and trips the CHECK on every later call.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  CHECK(done) << "libcurl could not be initialised";
}

}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    // Only the first header with a matching name is returned.
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

void setHeader(HttpHeaders& headers, std::string_view name, std::string value) {
  // Replaces the first match in place, keeping its position; any later duplicates stay as they
  // are. With no match the header is appended.
  for (auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

void removeHeader(HttpHeaders& headers, std::string_view name) {
  // Unlike setHeader, this drops every header with the name.
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

std::string HttpResponse::mimeType() const {
  std::string type = header("Content-Type").value_or("");
  // For example "Application/JSON; charset=utf-8" becomes "application/json"; a missing header
  // gives "".
  type = trim(type.substr(0, type.find(';')));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

bool HttpOperation::isCancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

bool HttpOperation::isFinished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

void HttpOperation::cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  // Once the completion has marked the operation finished, cancelling has no effect, so
  // isCancelled() never turns true after a delivered result.
  if (!finished_) cancelled_ = true;
}

void HttpOperation::setUploadProgressBlock(ProgressHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // Guarded because the progress task reads the handler through progressHandler() on the main loop
  // while the transfer runs.
  progress_ = std::move(handler);
}

HttpOperation::ProgressHandler HttpOperation::progressHandler() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}

// ---------------------------------------------------------------------------------------------
// The worker: one thread, one multi handle. Transfers are handed over through `incoming_`; the
// worker owns them from then on. Cancellation is seen by the worker through the operation's flag
// (checked on every pass and in the progress callback); the wake-up makes that prompt.

struct Transfer {
  std::shared_ptr<HttpOperation> op;
  const HttpClientOptions* options = nullptr;
  HttpClient::Completion onComplete;
  RunLoop* loop = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::uint64_t uploadOffset = 0;
  std::uint64_t uploadSize = 0;
  HttpResponse response;
  // libcurl writes its detailed failure text here; finish() prefers it to the generic text for the
  // code.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Upload progress: the newest values and whether a delivery task is already queued.
  std::shared_ptr<std::atomic<std::int64_t>> progressNow =
      std::make_shared<std::atomic<std::int64_t>>(-1);
  // Both are shared with the posted progress task, so they stay valid after the Transfer is
  // destroyed. -1 means no progress reported yet.
  std::shared_ptr<std::atomic<bool>> progressQueued = std::make_shared<std::atomic<bool>>(false);
  std::int64_t progressPosted = -1;
  // The answer's size limit, fixed by its content type once the headers are in; 0: not yet.
  std::uint64_t responseLimit = 0;
  bool tooLarge = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

namespace {

// Every callback below is called by libcurl through C frames: nothing may throw out of them.

// JSON and text answers are small; images and other data may be large.
bool isTextType(const std::string& mimeType) {
  // A missing content type counts as text, so an answer without one is held to the smaller text
  // limit.
  return mimeType.starts_with("text/") || mimeType == "application/json" ||
         mimeType.ends_with("+json") || mimeType == "application/xml" ||
         mimeType == "application/x-www-form-urlencoded" || mimeType.empty();
}

std::uint64_t limitFor(const Transfer& t, const HttpClientOptions& options) {
  // The request's own limit wins over both kinds when it is non-zero.
  if (t.op->request().maxResponseBytes > 0) return t.op->request().maxResponseBytes;
  return isTextType(t.response.mimeType()) ? options.maxTextResponseBytes
                                           : options.maxResponseBytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    // Example with the 8 MiB text limit (8,388,608): a body holding 8,388,600 bytes plus a chunk
    // of 100 exceeds it, so the chunk is refused and tooLarge is set.
    if (t->response.body.size() + size * count > t->responseLimit) {
      t->tooLarge = true;
      return 0;  // makes the transfer fail with a write error
    }
    t->response.body.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // makes the transfer fail with a write error
  }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or a 100 Continue): forget the previous headers.
      t->response.headers.clear();
      t->response.body.clear();
    } else if (line == "\r\n" || line == "\n") {
      // The end of the headers: the limit follows the answer's type. A declared length over it
      // fails before any of the body arrives.
      t->responseLimit = limitFor(*t, *t->options);
      if (auto length = t->response.header("Content-Length")) {
        // A value that does not parse gives 0 and so never fails here; the body check in onBody
        // still applies.
        const unsigned long long declared = std::strtoull(length->c_str(), nullptr, 10);
        if (declared > t->responseLimit) {
          t->tooLarge = true;
          return 0;
        }
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon, such as folded continuations, are ignored.
      t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

size_t onRead(char* out, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t want = size * count;
  const auto& req = t->op->request();
  size_t n = 0;
  // The multipart stream is read at the current offset, so a rewind by onSeek makes the next read
  // start over.
  if (req.multipart) {
    n = req.multipart->read(t->uploadOffset, out, want);
  } else if (t->uploadOffset < req.body.size()) {
    n = std::min<size_t>(want, req.body.size() - t->uploadOffset);
    std::memcpy(out, req.body.data() + t->uploadOffset, n);
  }
  // Returning 0 tells libcurl the body has ended; a POST with no body therefore sends nothing.
  t->uploadOffset += n;
  return n;
}

// A redirect that keeps the method (307, 308) sends the body again from the start.
int onSeek(void* user, curl_off_t offset, int origin) noexcept {
  auto* t = static_cast<Transfer*>(user);
  // Only absolute positions inside the body can be sought; anything else makes libcurl fail the
  // redirect instead of sending a partial body.
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->uploadSize) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->uploadOffset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) noexcept {
  auto* t = static_cast<Transfer*>(user);
  // Returning non-zero makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
  // finish() maps to kURLErrorCancelled.
  if (t->op->isCancelled()) return 1;  // aborts the transfer
  // Download-only transfers (no upload total) and repeated values post nothing.
  if (ultotal <= 0 || ulnow == t->progressPosted) return 0;
  t->progressPosted = ulnow;
  t->progressNow->store(ulnow);
  // Coalesces progress: while a task is queued, newer values only update progressNow, so the main
  // loop receives at most one pending task per transfer and reads the latest value.
  if (t->progressQueued->exchange(true)) return 0;  // the queued task will read the new value
  try {
    t->loop->post([op = t->op, now = t->progressNow, queued = t->progressQueued,
                   total = static_cast<std::int64_t>(ultotal)] {
      queued->store(false);
      if (op->isCancelled()) return;
      if (auto handler = op->progressHandler()) handler(now->load(), total);
    });
  } catch (...) {
    // Clearing the flag lets the next callback try to post again.
    t->progressQueued->store(false);
  }
  return 0;
}

}  // namespace

struct HttpClient::Engine {
  explicit Engine(const HttpClientOptions& o) : options(o) {
    initCurlOnce();
    multi = curl_multi_init();
    CHECK(multi) << "curl_multi_init failed";
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                      static_cast<long>(std::max(1, options.maxConcurrentTransfers)));
    worker = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    // Interrupts curl_multi_poll so the worker sees `stopping` without waiting for the poll
    // timeout.
    curl_multi_wakeup(multi);
    worker.join();
    // Handles are removed from the multi handle before their Transfers are destroyed, because each
    // Transfer's destructor cleans up its easy handle. Transfers still queued in `incoming` are
    // destroyed with the engine and never complete.
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
    active.clear();
    curl_multi_cleanup(multi);
  }

  void add(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      incoming.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  void wake() { curl_multi_wakeup(multi); }

  // Returns false for an unsupported method or a failed allocation; run() then finishes the
  // transfer as a bad address.
  bool configure(Transfer& t) {
    const HttpRequest& req = t.op->request();
    CURL* e = curl_easy_init();
    if (!e) return false;
    t.easy = e;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would reach other threads of the
    // process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    // HTTPS only, verified, also after redirects.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    // libcurl drops a custom Authorization header when a redirect leads to another host or
    // port, as long as this stays off.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           options.connectTimeout)
                                           .count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    // Clamped to at least 1 s because 0 disables libcurl's low-speed check; a lowSpeedTime of 500
    // ms truncates to 0 and becomes 1 s.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(std::chrono::duration_cast<
                                                             std::chrono::seconds>(
                                                             options.lowSpeedTime)
                                                             .count())));
    const Duration timeout = req.timeout.value_or(options.requestTimeout);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     std::max<long>(1, static_cast<long>(
                                           std::chrono::duration_cast<std::chrono::milliseconds>(
                                               timeout)
                                               .count())));
    t.options = &options;
    // Before any headers the response has no content type, so this is the text limit unless the
    // request sets one; onHeader replaces it when the headers end.
    t.responseLimit = limitFor(t, options);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

    const bool hasBody = req.multipart || !req.body.empty();
    t.uploadSize = req.multipart ? req.multipart->contentLength() : req.body.size();
    // POST and PUT get the read callback even without a body so libcurl never falls back to
    // reading standard input.
    if (hasBody || req.method == "POST" || req.method == "PUT") {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    }
    if (req.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "POST") {
      // A real POST (not a custom method), so that a 303 answer turns into a GET.
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.uploadSize));
    } else if (req.method == "PUT") {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.uploadSize));
    } else if (req.method == "DELETE") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (hasBody) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.uploadSize));
      }
    } else {
      // Any other method, including a lower-case spelling, is refused.
      return false;
    }

    HttpHeaders headers = req.headers;
    if (req.multipart) setHeader(headers, "Content-Type", req.multipart->contentType());
    // No "Expect: 100-continue" round trip before large bodies.
    setHeader(headers, "Expect", "");
    for (const auto& [name, value] : headers) {
      // A header with an empty value is sent as "Name:", which libcurl takes as removing its own
      // header of that name; this is how "Expect" is suppressed.
      std::string line = name + ":" + (value.empty() ? std::string() : " " + value);
      if (value.empty()) line = name + ":";
      curl_slist* next = curl_slist_append(t.headerList, line.c_str());
      // On failure the list built so far stays in headerList and is freed by the Transfer's
      // destructor.
      if (!next) return false;
      t.headerList = next;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    return true;
  }

  void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    auto& op = *t->op;
    long status = 0;
    if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    // A transfer that ended without an HTTP status, even with CURLE_OK, counts as having no
    // answer.
    if (code == CURLE_OK && status > 0) {
      t->response.statusCode = static_cast<int>(status);
      if (effective) t->response.url = effective;
      op.response_ = std::move(t->response);
    } else {
      op.errorCode_ = code == CURLE_OK ? kURLErrorUnknown : urlErrorFromCurl(code);
      op.errorMessage_ = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
      // A refused body chunk surfaces as a write error, so the size failure replaces both code and
      // message.
      if (t->tooLarge) {
        op.errorCode_ = kURLErrorDataLengthExceedsMaximum;
        op.errorMessage_ = "the answer is larger than " + std::to_string(t->responseLimit) +
                           " bytes, the limit for its kind";
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        double total = 0;
        if (t->easy) curl_easy_getinfo(t->easy, CURLINFO_TOTAL_TIME, &total);
        op.errorMessage_ = "no complete answer in time (" + std::to_string(std::lround(total)) +
                           " s): " + op.errorMessage_;
      }
      // Cancelled transfers are not logged as failures.
      if (!op.isCancelled()) {
        VLOG(1) << "http " << op.method() << " " << withoutQuery(op.url())
                << " failed: " << curl_easy_strerror(code);
      }
    }
    RunLoop* loop = t->loop;
    // The response was written on this worker thread; the main thread reads it only after this
    // task runs.
    loop->post([op = t->op, done = std::move(t->onComplete)]() mutable {
      {
        std::lock_guard<std::mutex> lock(op->mu_);
        // A cancel that lands after this post but before the task runs still suppresses the
        // completion; otherwise the operation is marked finished under the same lock, which makes
        // a later cancel a no-op.
        if (op->cancelled_) return;
        op->finished_ = true;
      }
      if (done) done(op);
    });
  }

  void run() {
    while (true) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) return;
        // Swapping under the lock takes the whole queue at once and leaves `incoming` empty for
        // the next start().
        arrived.swap(incoming);
      }
      for (auto& t : arrived) {
        // Cancelled before the worker saw it: the Transfer is destroyed without a completion.
        if (t->op->isCancelled()) continue;
        if (!configure(*t)) {
          finish(std::move(t), CURLE_URL_MALFORMAT);
          continue;
        }
        CURL* easy = t->easy;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
          finish(std::move(t), CURLE_FAILED_INIT);
          continue;
        }
        active.emplace(easy, std::move(t));
      }
      // Drop transfers whose operation was cancelled.
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->op->isCancelled()) {
          curl_multi_remove_handle(multi, it->first);
          // Erasing destroys the Transfer; its completion is never posted.
          it = active.erase(it);
        } else {
          ++it;
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      // Only finished transfers are handled; a handle missing from `active` has already been
      // dropped.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, easy);
        auto it = active.find(easy);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        finish(std::move(t), code);
      }
      // Waits up to 1000 ms for socket activity or a wake-up, so cancellation and new requests are
      // seen within a second even without curl_multi_wakeup.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  HttpClientOptions options;
  CURLM* multi = nullptr;
  std::mutex mu;
  bool stopping = false;
  std::vector<std::unique_ptr<Transfer>> incoming;
  // Keyed by easy handle so the done messages from curl_multi_info_read map back to their
  // Transfer.
  std::map<CURL*, std::unique_ptr<Transfer>> active;  // worker thread only
  // Operations started and not yet completed, as the main thread sees them.
  mutable std::mutex opsMu;
  // Weak pointers, so the list never keeps an operation alive after its caller has let go of it.
  std::vector<std::weak_ptr<HttpOperation>> started;
  std::thread worker;
};

// The engine (libcurl, its multi handle and the worker thread) starts with the first request:
// a process that makes none never loads libcurl.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() { shutdown(); }

std::shared_ptr<HttpOperation> HttpClient::start(HttpRequest request, Completion onComplete) {
  DCHECK_ON_THREAD(thread_);
  auto op = std::make_shared<HttpOperation>(std::move(request));
  // The first request starts the worker, and so does a request after shutdown(): one process
  // may run the application twice (`kelvora publish --wait` saves with one launch, then uploads
  // with another).
  if (!engine_) engine_ = std::make_unique<Engine>(options_);
  auto t = std::make_unique<Transfer>();
  t->op = op;
  t->onComplete = std::move(onComplete);
  // The loop is fixed now; completions and progress go to this loop even if RunLoop::main()
  // changes later.
  t->loop = &RunLoop::main();
  {
    std::lock_guard<std::mutex> lock(engine_->opsMu);
    // Pruning on each start keeps the list limited to operations still in flight plus those ended
    // since the last start.
    std::erase_if(engine_->started, [](const auto& w) {
      auto o = w.lock();
      return !o || o->isFinished() || o->isCancelled();
    });
    engine_->started.push_back(op);
  }
  engine_->add(std::move(t));
  return op;
}

std::vector<std::shared_ptr<HttpOperation>> HttpClient::operations() const {
  std::vector<std::shared_ptr<HttpOperation>> out;
  if (!engine_) return out;
  std::lock_guard<std::mutex> lock(engine_->opsMu);
  for (const auto& w : engine_->started) {
    auto o = w.lock();
    // Each returned operation is held by a strong reference, so it stays valid while the caller
    // iterates.
    if (o && !o->isFinished() && !o->isCancelled()) out.push_back(std::move(o));
  }
  return out;
}

void HttpClient::cancelAll() {
  DCHECK_ON_THREAD(thread_);
  if (!engine_) return;
  for (auto& op : operations()) op->cancel();
  // The wake-up makes the worker drop the cancelled transfers now rather than after its poll
  // timeout.
  engine_->wake();
}

void HttpClient::shutdown() {
  DCHECK_ON_THREAD(thread_);
  // Cancelling first means no completion from the old engine runs later; reset() then joins the
  // worker in the engine's destructor.
  cancelAll();
  engine_.reset();
}

}  // namespace kv::platform
