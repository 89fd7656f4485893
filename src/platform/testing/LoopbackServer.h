// LoopbackServer: an HTTPS server on 127.0.0.1 (cpp-httplib) with scripted answers, for tests of
// everything that talks HTTP. Its certificate is issued by a test certificate authority made at
// run time; clients trust it through the CA-file setting (caFile()), exactly as a private
// service would be trusted. Requests are recorded; answers come from a queue (replyNext) or the
// default reply. Requests can be held open (holdRequests) to test cancellation.
//
//   testing::LoopbackServer server;
//   server.replyNext(404, R"({"error":{"title":"T","message":"M"}})");
//   ... client with options.caFile = testing::LoopbackServer::caFile() ...
//   EXPECT_EQ(server.requests()[0].method, "GET");
//
// Plus runMainLoopUntil(): runs the test's main loop until a condition holds (HTTP completions
// are posted to it from the transport's worker thread), bounded generously in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace httplib {
class SSLServer;
}

namespace kv::testing {

struct ScriptedReply {
  ScriptedReply() = default;
  ScriptedReply(int s, std::string b = "{}", std::string type = "application/json",  // NOLINT
                platform::HttpHeaders h = {})
      : status(s), body(std::move(b)), contentType(std::move(type)), headers(std::move(h)) {}

  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  platform::HttpHeaders headers;  // extra headers (Location for redirects)
  // A misbehaving server: when set, the body is not `body` but `streamBytes` bytes of 'x'
  // sent in pieces of `pieceBytes`, one every `pieceInterval` (a trickle, or an endless stream
  // the client must cut off). The declared length is sent unless `chunked`.
  std::uint64_t streamBytes = 0;
  std::size_t pieceBytes = 65536;
  std::chrono::milliseconds pieceInterval{0};
  bool chunked = false;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path with its query, as sent
  std::string path;    // without the query
  platform::HttpHeaders headers;
  std::string body;    // empty for multipart bodies: see files
  struct File {
    std::string name, filename, contentType, content;
  };
  std::vector<File> files;
  std::optional<std::string> header(std::string_view name) const {
    return platform::findHeader(headers, name);
  }
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/" followed by `path`.
  std::string url(const std::string& path = "") const;

  // The PEM file of the test certificate authority (one per process).
  static const std::string& caFile();
  // Another authority's PEM file, which did not issue the server's certificate.
  static const std::string& unrelatedCaFile();

  // The next request gets this answer (queued in order); afterwards the default one.
  void replyNext(int status, std::string body = "{}",
                 std::string contentType = "application/json");
  void replyNext(ScriptedReply reply);
  void setDefaultReply(ScriptedReply reply);
  // Answers for one exact path (without query), ahead of the queue.
  void replyForPath(const std::string& path, ScriptedReply reply);

  // While on, requests wait (the connection stays open) until releaseHeld() or destruction.
  void holdRequests(bool hold);
  void releaseHeld();
  // Blocks until `count` requests have arrived (bounded); false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(20));

  std::vector<ReceivedRequest> requests() const;
  std::size_t requestCount() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ScriptedReply> queue_;
  std::map<std::string, ScriptedReply> byPath_;
  ScriptedReply default_;
  std::vector<ReceivedRequest> received_;
  bool hold_ = false;
  std::uint64_t releaseGeneration_ = 0;
  bool stopping_ = false;
};

// Runs `loop` until `done()` holds or `bound` real time passes; returns done().
bool runMainLoopUntil(platform::RunLoop& loop, const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(20));

// HttpClientOptions that trust the loopback servers' authority.
platform::HttpClientOptions loopbackHttpOptions();

}  // namespace kv::testing
