/*
 * Tests HttpClient end to end against a local HTTPS server (LoopbackServer) that records each
 * request it receives and answers with scripted replies. Each test builds a request, starts it
 * through the client and drives the main loop until the completion callback runs. It then checks
 * two things: the operation's outcome (a response, or an error code and message) and what the
 * server saw. Tests that need other client settings replace http_ with a client built from changed
 * options before fetching.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"

namespace kv::platform {
namespace {

using kv::testing::LoopbackServer;
using kv::testing::runMainLoopUntil;
using kv::testing::ScriptedReply;

// server_ is declared before http_, so members are destroyed in reverse order and the client goes
// before the server it talks to.
class HttpClientTest : public kv::testing::MainLoopTest {
 protected:
  // Starts a request and runs the main loop until it completes; returns the operation.
  std::shared_ptr<HttpOperation> fetch(HttpRequest request) {
    bool done = false;
    auto op = http_->start(std::move(request), [&](const auto&) { done = true; });
    // done is only set by the completion callback. EXPECT_TRUE records a failure when
    // runMainLoopUntil gives up, and the operation is returned either way so the caller can still
    // inspect it.
    EXPECT_TRUE(runMainLoopUntil(loop(), [&] { return done; }));
    return op;
  }
  // Only the URL is set; method, headers, body, timeout and limits keep HttpRequest's defaults.
  HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
  }

  LoopbackServer server_;
  std::unique_ptr<HttpClient> http_ =
      std::make_unique<HttpClient>(kv::testing::loopbackHttpOptions());
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  // replyNext queues the answer for the next incoming request; the charset parameter is there so
  // mimeType() can be seen to drop it.
  server_.replyNext(201, R"({"ok":1})", "application/json; charset=utf-8");
  HttpRequest r;
  r.method = "PUT";
  r.url = server_.url("panoramas/3");
  r.headers = {{"Accept", "application/json"},
               {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "a=1&b=2";
  auto op = fetch(r);
  ASSERT_TRUE(op->hasResponse());
  EXPECT_EQ(op->response().statusCode, 201);
  EXPECT_EQ(op->response().body, R"({"ok":1})");
  EXPECT_EQ(op->response().mimeType(), "application/json");
  EXPECT_TRUE(op->isFinished());
  // at(0) throws, and so fails the test, if the server recorded no request.
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  // The server records a leading slash although url() was given "panoramas/3".
  EXPECT_EQ(seen.path, "/panoramas/3");
  EXPECT_EQ(seen.body, "a=1&b=2");
  EXPECT_EQ(seen.header("Accept"), "application/json");
}

TEST_F(HttpClientTest, CertificateFromAnotherAuthorityIsRefused) {
  HttpClientOptions options;
  // Trusting only an unrelated authority makes verification of the server's certificate fail;
  // requestCount 0 shows no request reached the server.
  options.caFile = LoopbackServer::unrelatedCaFile();
  http_ = std::make_unique<HttpClient>(options);
  auto op = fetch(get(server_.url("explore")));
  EXPECT_FALSE(op->hasResponse());
  EXPECT_EQ(op->errorCode(), kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(HttpClientTest, PlainHttpIsNotSpoken) {
  // Same host and port as the HTTPS server, but the http scheme is refused by the client itself.
  auto op = fetch(get("http://127.0.0.1:" + std::to_string(server_.port()) + "/explore"));
  EXPECT_FALSE(op->hasResponse());
  EXPECT_EQ(op->errorCode(), kURLErrorUnsupportedURL);
}

TEST_F(HttpClientTest, NoListenerFailsWithoutAnAnswer) {
  // The inner server exists only to obtain a port and is destroyed at the brace, so nothing
  // listens there when the request is made.
  int port;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  auto op = fetch(get("https://127.0.0.1:" + std::to_string(port) + "/x"));
  EXPECT_FALSE(op->hasResponse());
  EXPECT_EQ(op->errorCode(), kURLErrorCannotConnectToHost);
}

TEST_F(HttpClientTest, TricklingServerMeetsTheOverallDeadline) {
  // Headers at once, then one byte every 100 ms: never slow enough for the low-speed rule.
  ScriptedReply trickle(200, "", "application/json");
  // 1000 one-byte pieces at 100 ms each would take about 100 s, far past the 1 s requestTimeout
  // below, so only the overall deadline can end it.
  trickle.streamBytes = 1000;
  trickle.pieceBytes = 1;
  trickle.pieceInterval = std::chrono::milliseconds(100);
  // Both with a declared length and with chunked encoding, the deadline must fire.
  for (bool chunked : {false, true}) {
    trickle.chunked = chunked;
    server_.replyNext(trickle);
    HttpClientOptions options = kv::testing::loopbackHttpOptions();
    options.requestTimeout = std::chrono::seconds(1);
    http_ = std::make_unique<HttpClient>(options);
    auto op = fetch(get(server_.url("explore")));
    EXPECT_FALSE(op->hasResponse()) << chunked;
    EXPECT_EQ(op->errorCode(), kURLErrorTimedOut) << chunked;
    EXPECT_NE(op->errorMessage().find("no complete answer in time"), std::string::npos)
        << op->errorMessage();
  }
  // A request's own deadline wins over the client's.
  server_.replyNext(trickle);
  HttpRequest r = get(server_.url("explore"));
  // 300 ms for the request against an hour for the client: a timeout here can only come from the
  // request's own value.
  r.timeout = std::chrono::milliseconds(300);
  HttpClientOptions options = kv::testing::loopbackHttpOptions();
  options.requestTimeout = std::chrono::hours(1);
  http_ = std::make_unique<HttpClient>(options);
  EXPECT_EQ(fetch(r)->errorCode(), kURLErrorTimedOut);
}

TEST_F(HttpClientTest, AnswersAreLimitedBySizeAndKind) {
  HttpClientOptions options = kv::testing::loopbackHttpOptions();
  // Text answers are capped at 1000 bytes and everything else at 100000; the Content-Type decides
  // which limit applies, even with a charset parameter.
  options.maxTextResponseBytes = 1000;
  options.maxResponseBytes = 100000;
  http_ = std::make_unique<HttpClient>(options);
  struct Case {
    const char* name;
    const char* type;
    std::uint64_t bytes;
    bool chunked;  // no declared length: cut off while streaming
    bool fits;
  };
  // 1000 fits exactly and 1001 is one over; a 50000-byte image fits its larger limit though it is
  // 50 times the text cap; 100001 is one over; 5 << 30 (5368709120 bytes) chunked must be cut off
  // while streaming.
  const Case cases[] = {
      {"small JSON", "application/json", 1000, false, true},
      {"JSON over its limit", "application/json; charset=utf-8", 1001, false, false},
      {"streamed JSON over its limit", "application/json", 5000, true, false},
      {"image within its larger limit", "image/jpeg", 50000, false, true},
      {"image over its limit", "image/jpeg", 100001, false, false},
      {"endless image stream", "image/jpeg", std::uint64_t{5} << 30, true, false},
  };
  for (const Case& c : cases) {
    ScriptedReply reply(200, "", c.type);
    reply.streamBytes = c.bytes;
    reply.pieceBytes = 4096;
    reply.chunked = c.chunked;
    server_.replyNext(reply);
    auto op = fetch(get(server_.url("media")));
    if (c.fits) {
      ASSERT_TRUE(op->hasResponse()) << c.name << ": " << op->errorMessage();
      // A fitting answer is kept whole: its body size equals the streamed byte count.
      EXPECT_EQ(op->response().body.size(), c.bytes) << c.name;
      continue;
    }
    EXPECT_FALSE(op->hasResponse()) << c.name;
    EXPECT_EQ(op->errorCode(), kURLErrorDataLengthExceedsMaximum) << c.name;
    EXPECT_NE(op->errorMessage().find("the answer is larger than"), std::string::npos)
        << c.name << ": " << op->errorMessage();
  }
  // A request may carry its own limit.
  server_.replyNext(200, std::string(50, 'x'), "application/json");
  HttpRequest r = get(server_.url("x"));
  // A 50-byte JSON body against a per-request limit of 10 fails, although the client itself allows
  // 1000 for text.
  r.maxResponseBytes = 10;
  EXPECT_EQ(fetch(r)->errorCode(), kURLErrorDataLengthExceedsMaximum);
}

TEST_F(HttpClientTest, CancelledOperationNeverCallsBack) {
  // Held requests get no answer, so the operation is still in flight when it is cancelled.
  server_.holdRequests(true);
  bool firstCalled = false;
  auto first = http_->start(get(server_.url("slow")), [&](const auto&) { firstCalled = true; });
  // Waiting until the server has the request makes sure the cancel hits a request already on the
  // wire.
  ASSERT_TRUE(server_.waitForRequests(1));
  EXPECT_EQ(http_->operations().size(), 1u);
  first->cancel();
  // operations() lists in-flight work; cancel takes the operation out at once, not on a later loop
  // turn.
  EXPECT_TRUE(http_->operations().empty());
  server_.releaseHeld();
  // A later request completing shows the queue moved on past the cancelled one.
  auto second = fetch(get(server_.url("fast")));
  // Draining the loop gives any late callback for the cancelled operation a chance to run before
  // the checks.
  loop().runUntilIdle();
  EXPECT_TRUE(second->hasResponse());
  EXPECT_FALSE(firstCalled);
  EXPECT_TRUE(first->isCancelled());
  // A cancelled operation is not finished: the two states are kept apart.
  EXPECT_FALSE(first->isFinished());
}

TEST_F(HttpClientTest, DestroyingTheClientCancelsItsOperations) {
  server_.holdRequests(true);
  bool called = false;
  auto op = http_->start(get(server_.url("slow")), [&](const auto&) { called = true; });
  ASSERT_TRUE(server_.waitForRequests(1));
  // The client is destroyed while its request is held; releasing the server and running the loop
  // afterwards must not reach the callback.
  http_.reset();
  server_.releaseHeld();
  loop().runUntilIdle();
  EXPECT_TRUE(op->isCancelled());
  EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, RedirectWithinTheServiceKeepsAuthorization) {
  // A relative Location keeps host and port, so the redirect stays within the service and
  // Authorization is sent again.
  server_.replyForPath("/old", ScriptedReply{302, "", "text/plain", {{"Location", "/new"}}});
  HttpRequest r = get(server_.url("old"));
  r.headers = {{"Authorization", "Basic dTpw"}};
  auto op = fetch(r);
  ASSERT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(server_.requests()[1].path, "/new");
  EXPECT_EQ(server_.requests()[1].header("Authorization"), "Basic dTpw");
  // response().url is the final URL after the redirect, not the one requested.
  EXPECT_EQ(op->response().url, server_.url("new"));
}

TEST_F(HttpClientTest, RedirectToAnotherPortDropsAuthorization) {
  // A second server on another port of the same host counts as a different origin, so
  // Authorization must not follow.
  LoopbackServer other;
  server_.replyForPath(
      "/upload", ScriptedReply{303, "", "text/plain", {{"Location", other.url("done?id=1")}}});
  other.replyNext(200, R"({"panorama_id":5})");
  HttpRequest r;
  r.method = "POST";
  r.url = server_.url("upload");
  r.headers = {{"Authorization", "Basic dTpw"}};
  r.body = "x=1";
  auto op = fetch(r);
  EXPECT_EQ(op->response().statusCode, 200);
  ASSERT_EQ(other.requestCount(), 1u);
  auto followed = other.requests()[0];
  EXPECT_EQ(followed.method, "GET");  // 303: see other
  // target keeps the query string of the Location.
  EXPECT_EQ(followed.target, "/done?id=1");
  EXPECT_FALSE(followed.header("Authorization").has_value());
}

TEST_F(HttpClientTest, RedirectRules) {
  const struct {
    const char* name;
    std::string location;
    int redirects;  // how many times the server answers with the redirect
    int errorCode;
  } cases[] = {
      {"to plain http", "http://127.0.0.1:1/x", 1, kURLErrorUnsupportedURL},
      {"six in a row", "/loop", 6, kURLErrorHTTPTooManyRedirects},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so each case starts with an empty queue of replies.
    LoopbackServer s;
    for (int i = 0; i < c.redirects; ++i) {
      s.replyNext(ScriptedReply{302, "", "text/plain", {{"Location", c.location}}});
    }
    auto op = fetch(get(s.url("loop")));
    EXPECT_FALSE(op->hasResponse());
    EXPECT_EQ(op->errorCode(), c.errorCode);
  }
  // Five redirects are still followed.
  for (int i = 0; i < 5; ++i) {
    server_.replyNext(ScriptedReply{302, "", "text/plain", {{"Location", "/loop"}}});
  }
  EXPECT_EQ(fetch(get(server_.url("loop")))->response().statusCode, 200);
}

TEST_F(HttpClientTest, MultipartBodyIsStreamedWithProgress) {
  // 300000 bytes, all 0xAB, so the received part can be compared byte for byte with a string of
  // the same length and value.
  auto image = std::make_shared<const std::vector<std::uint8_t>>(300000, 0xAB);
  auto form = std::make_shared<MultipartFormData>();
  form->appendPartWithFormData("tok", "key");
  form->appendPartWithFileData(image, "file", "p.jpg", "image/jpeg");
  HttpRequest r;
  r.method = "POST";
  r.url = server_.url("storage");
  r.multipart = form;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  bool done = false;
  auto op = http_->start(r, [&](const auto&) { done = true; });
  op->setUploadProgressBlock([&](std::int64_t w, std::int64_t t) { progress.emplace_back(w, t); });
  ASSERT_TRUE(runMainLoopUntil(loop(), [&] { return done; }));
  auto seen = server_.requests().at(0);
  ASSERT_EQ(seen.files.size(), 2u);  // the server lists parts by name
  EXPECT_EQ(seen.files[1].name, "key");
  EXPECT_EQ(seen.files[1].content, "tok");
  EXPECT_EQ(seen.files[0].filename, "p.jpg");
  EXPECT_EQ(seen.files[0].content.size(), image->size());
  EXPECT_TRUE(seen.files[0].content == std::string(300000, '\xAB'));
  ASSERT_FALSE(progress.empty());
  // Every progress report must state the whole form's length as its total and never claim more
  // bytes written than that.
  const auto total = static_cast<std::int64_t>(form->contentLength());
  for (const auto& [written, expected] : progress) {
    EXPECT_EQ(expected, total);
    EXPECT_LE(written, total);
  }
}

}  // namespace
}  // namespace kv::platform
