#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include "platform/testing/LoopbackServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Certificates.h"
#include "platform/Log.h"

namespace kv::testing {
namespace {

EVP_PKEY* makeKey() {
  EVP_PKEY* key = platform::newCertificateKey();
  CHECK(key) << "test key generation failed";
  return key;
}

X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      bool isAuthority) {
  constexpr long kValiditySeconds = 7L * 24 * 3600;
  X509* cert = platform::issueCertificate(key, "Kelvora tests", commonName, issuer, issuerKey,
                                          kValiditySeconds, isAuthority);
  CHECK(cert) << "test certificate could not be made";
  return cert;
}

std::string writePem(X509* cert, const char* stem) {
  std::string path = (std::filesystem::temp_directory_path() /
                      (std::string(stem) + "-" + std::to_string(::getpid()) + ".pem"))
                         .string();
  FILE* f = std::fopen(path.c_str(), "w");
  CHECK(f) << "cannot write " << path;
  PEM_write_X509(f, cert);
  std::fclose(f);
  return path;
}

// One authority and one server certificate per process; the PEM files go at exit.
struct TestPki {
  // Members initialize in declaration order, so each key exists before the certificate it signs,
  // and ca and caKey exist before server.
  EVP_PKEY* caKey = makeKey();
  X509* ca = makeCertificate(caKey, "Kelvora Test CA", nullptr, nullptr, true);
  EVP_PKEY* serverKey = makeKey();
  X509* server = makeCertificate(serverKey, "127.0.0.1", ca, caKey, false);
  EVP_PKEY* otherKey = makeKey();
  X509* other = makeCertificate(otherKey, "Unrelated Test CA", nullptr, nullptr, true);
  std::string caPath = writePem(ca, "kelvora-test-ca");
  std::string otherPath = writePem(other, "kelvora-test-other-ca");

  static TestPki& shared() {
    // Built once on first use and never deleted. The atexit hook removes only the two PEM files,
    // reaching them through shared() again.
    static TestPki* pki = [] {
      auto* p = new TestPki();
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove(shared().caPath, ec);
        std::filesystem::remove(shared().otherPath, ec);
      });
      return p;
    }();
    return *pki;
  }
};

platform::HttpHeaders headersOf(const httplib::Request& req) {
  platform::HttpHeaders out;
  for (const auto& [n, v] : req.headers) out.emplace_back(n, v);
  return out;
}

}  // namespace

LoopbackServer::LoopbackServer() {
  TestPki& pki = TestPki::shared();
  server_ = std::make_unique<httplib::SSLServer>(pki.server, pki.serverKey);
  CHECK(server_->is_valid()) << "loopback TLS server could not be set up";
  // Runs on the server's threads, not the test thread, so everything it shares with the test goes
  // through mu_.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    r.headers = headersOf(req);
    r.body = req.body;
    for (const auto& [name, file] : req.files) {
      r.files.push_back({name, file.filename, file.content_type, file.content});
    }
    ScriptedReply reply;
    {
      std::unique_lock<std::mutex> lock(mu_);
      received_.push_back(std::move(r));
      // Notifies before any hold, so waitForRequests can see a request arrive while it is still
      // held.
      cv_.notify_all();
      if (hold_) {
        // It waits on a change of generation rather than on hold_, so a later holdRequests(true)
        // cannot trap a request that was already released; the 30-second bound frees it even if
        // nobody releases it.
        const auto generation = releaseGeneration_;
        cv_.wait_for(lock, std::chrono::seconds(30),
                     [&] { return stopping_ || releaseGeneration_ != generation; });
      }
      // Path replies are not consumed, so they answer every request to that path; queued replies
      // are used once each, in order.
      if (auto it = byPath_.find(req.path); it != byPath_.end()) {
        reply = it->second;
      } else if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
      } else {
        reply = default_;
      }
    }
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    if (reply.streamBytes == 0) {
      res.set_content(reply.body, reply.contentType);
      return;
    }
    // piece is copied into the provider and again into the wrapper below, so the count of bytes
    // sent lives in a shared cell that every copy updates.
    auto sent = std::make_shared<std::uint64_t>(0);
    auto piece = [this, reply, sent](std::size_t, httplib::DataSink& sink) {
      if (*sent >= reply.streamBytes) {
        sink.done();
        return true;
      }
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Sleeps pieceInterval between pieces but returns false at once when stopping_ is set,
        // which aborts the response; an interval of zero does not wait.
        if (cv_.wait_for(lock, reply.pieceInterval, [&] { return stopping_; })) return false;
      }
      // For example, streamBytes 100000 with pieceBytes 65536 sends 65536 bytes and then 34464.
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(reply.pieceBytes, reply.streamBytes - *sent));
      const std::string bytes(n, 'x');
      if (!sink.write(bytes.data(), bytes.size())) return false;  // the client went away
      *sent += n;
      return true;
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(reply.contentType, piece);
    } else {
      // The declared length is the full streamBytes, so the client is told the whole size even if
      // the stream is cut off.
      res.set_content_provider(static_cast<std::size_t>(reply.streamBytes), reply.contentType,
                               [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return piece(offset, sink);
                               });
    }
  };
  // One request per connection: a server may then stop at once even while a client that keeps
  // connections alive is still around.
  server_->set_keep_alive_max_count(1);
  // A regex that matches every path, so the one handler serves all five methods.
  const char* kAny = ".*";
  server_->Get(kAny, handler);
  server_->Post(kAny, handler);
  server_->Put(kAny, handler);
  server_->Delete(kAny, handler);
  server_->Patch(kAny, handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  CHECK(port_ > 0) << "loopback server could not bind";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: do not hand out one that is not listening yet.
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so a handler evaluating its wait predicate cannot miss it between the
    // check and the sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

const std::string& LoopbackServer::caFile() { return TestPki::shared().caPath; }
const std::string& LoopbackServer::unrelatedCaFile() { return TestPki::shared().otherPath; }

void LoopbackServer::replyNext(int status, std::string body, std::string contentType) {
  replyNext(ScriptedReply{status, std::move(body), std::move(contentType), {}});
}

void LoopbackServer::replyNext(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(reply));
}

void LoopbackServer::setDefaultReply(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(reply);
}

void LoopbackServer::replyForPath(const std::string& path, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  byPath_[path] = std::move(reply);
}

void LoopbackServer::holdRequests(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void LoopbackServer::releaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Bumping the generation releases every request held now, and clearing hold_ lets later
    // requests through without waiting.
    ++releaseGeneration_;
    hold_ = false;
  }
  cv_.notify_all();
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::seconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns the predicate's value, so a count reached just as the bound expires still reports
  // true.
  return cv_.wait_for(lock, bound, [&] { return received_.size() >= count; });
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size();
}

bool runMainLoopUntil(platform::RunLoop& loop, const std::function<bool()>& done,
                      std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // Runs due tasks before checking done(), so a condition already met by posted completions
    // returns without waiting.
    loop.runUntilIdle();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleeps at most the time left before the deadline, then loops to run whatever became due.
    loop.waitForDueTask(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

platform::HttpClientOptions loopbackHttpOptions() {
  platform::HttpClientOptions o;
  o.caFile = LoopbackServer::caFile();
  return o;
}

}  // namespace kv::testing
