/*
 * Runs an HTTPS development service end to end against a real instance in a temporary folder, plus
 * one stand-alone check of the database's transaction rules. Each fixture test starts the service
 * in SetUp, then talks to it through TLS clients that verify against the service's own CA file.
 * Most upload tests follow one chain: sign up, fetch an upload token, post the file with the
 * token's fields to the storage endpoint, and follow its redirect to the completion answer. Tests
 * that inspect processed results call pauseProcessing or waitUntilProcessed first, because
 * processing runs apart from the request that queued it.
 */
#include "DevService.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "PanoramaProcessor.h"
#include "ServiceDatabase.h"
#include "devservice/testing/FaultProxy.h"
#include "devservice/testing/TestService.h"
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/testing/TestMain.h"

namespace kv::devservice {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The service expects the Base64 of the lowercase hex digest, not of the raw digest. For example,
// 16 MD5 bytes become 32 hex characters, which become 44 Base64 characters.
// StorageRefusesWhatDoesNotMatch checks that the raw form is refused.
std::string contentMd5(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    static const char* h = "0123456789abcdef";
    hex += h[d[i] >> 4];
    hex += h[d[i] & 15];
  }
  return platform::base64Encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
}

// Builds a width by width/2 RGB image with 3 bytes per pixel, so the default 128 gives 128*64*3 =
// 24576 bytes. Each byte is i*7 truncated to 8 bits, so the JPEG is not flat. Callers that need a
// large upload pass a bigger width.
std::string tinyPanorama(int width = 128) {
  RgbImage img{width, width / 2,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * width / 2 * 3)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = encodeJpeg(img);
  return std::string(jpeg->begin(), jpeg->end());
}

// Sends `request` as written over TLS and returns what arrives within 5 s.
std::string rawExchange(int port, const std::string& caFile, const std::string& request) {
  // The CA file is loaded, but the only thing the callers check is the bytes that come back.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  BIO* bio = BIO_new_ssl_connect(ctx);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  BIO_set_conn_hostname(bio, host.c_str());
  std::string out;
  if (BIO_do_connect(bio) > 0) {
    // SO_RCVTIMEO bounds the single read below, so a server that waits for a body that never comes
    // returns an empty string after 5 s instead of hanging.
    timeval limit{5, 0};
    ::setsockopt(static_cast<int>(BIO_get_fd(bio, nullptr)), SOL_SOCKET, SO_RCVTIMEO, &limit,
                 sizeof limit);
    BIO_write(bio, request.data(), static_cast<int>(request.size()));
    char buf[4096];
    // Only one read of at most 4096 bytes is made; the callers only inspect the status line.
    const int n = BIO_read(bio, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  }
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return out;
}

// Each test gets a fresh service in its own TempDir. dir_ is declared before svc_, so the service
// is destroyed before its folder.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "service" subfolder is reused by RestartKeepsTheCertificateAuthority to start a second
    // instance on the same state.
    auto svc = startTestService(dir_.path() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    svc_ = std::move(*svc);
  }

  // A port of 0 means the service's own port. A nonzero port routes the request through something
  // else, such as a FaultProxy.
  std::unique_ptr<httplib::SSLClient> client(int port = 0) {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port ? port : svc_->port());
    c->set_ca_cert_path(svc_->caFile().c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(30, 0);
    c->set_url_encode(false);  // paths are sent as written, like the application's client
    return c;
  }

  // Expects r to hold a response. An unparseable body yields a null json, so checks on its fields
  // fail instead of crashing.
  static json body(const httplib::Result& r) {
    auto parsed = platform::json::parse(r->body);
    return parsed ? *parsed : json();
  }

  // Registration uses form parameters; ASSERT_* here only ends this helper, so callers continue
  // even if it fails.
  void signUp(const std::string& email = "ada@example.org",
              const std::string& password = "secret-1") {
    auto r =
        client()->Post("/mapi/users/register",
                       httplib::Params{{"email", email}, {"name", "Ada"}, {"password", password}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  // Credentials go as HTTP Basic auth on every request of the returned client; nothing is logged
  // in beforehand.
  std::unique_ptr<httplib::SSLClient> signedIn(const std::string& email = "ada@example.org",
                                               const std::string& password = "secret-1") {
    auto c = client();
    c->set_basic_auth(email.c_str(), password.c_str());
    return c;
  }

  // The returned object holds the form fields the storage endpoint expects, including
  // success_action_redirect and signature.
  json token() {
    auto r = signedIn()->Get("/mapi/panoramas/upload_token");
    EXPECT_TRUE(r && r->status == 200);
    return body(r);
  }

  // Posts the file to the storage endpoint as the application does; returns the answer.
  httplib::Result store(const json& tok, const std::string& file, const std::string& extra,
                        std::optional<std::string> md5 = std::nullopt, int port = 0) {
    // Every token field is sent as a plain form field before the file. extra is appended only to
    // the redirect address, which carries the panorama's metadata to the completion step.
    httplib::MultipartFormDataItems items;
    for (auto& [k, v] : tok.items()) {
      std::string value = v.get<std::string>();
      if (k == "success_action_redirect") value += extra;
      items.push_back({k, value, "", ""});
    }
    items.push_back({"file", file, "file", "image/jpeg"});
    // An explicit md5 replaces the computed header so tests can send a wrong digest.
    httplib::Headers headers{{"Content-MD5", md5 ? *md5 : contentMd5(file)}};
    return client(port)->Post("/storage/upload", headers, items);
  }

  // The whole upload: token, storage, redirect followed to the completion answer.
  json publish(const std::string& file, const std::string& extra = "&dateCreated=2026-01-01") {
    // A new token is fetched per upload, so each call is a separate storage post.
    json tok = token();
    auto stored = store(tok, file, extra);
    EXPECT_TRUE(stored);
    EXPECT_EQ(stored->status, 303);
    // The redirect as the storage endpoint gives it (the test client's header reading is not
    // trusted with escapes, so the address is rebuilt from what was sent).
    std::string location = tok["success_action_redirect"].get<std::string>() + extra;
    // rfind(prefix, 0) == 0 checks that the Location header starts with the redirect from the
    // token.
    EXPECT_EQ(stored->get_header_value("Location").rfind(tok["success_action_redirect"], 0), 0u);
    auto done = client()->Get(location.substr(svc_->baseUrl().size() - 1).c_str());
    EXPECT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    return body(done);
  }

  // The SQL must name its result column n, and a missing row is dereferenced without a check.
  std::int64_t count(const char* sql) {
    auto row = svc_->database().queryOne(sql);
    return (*row)["n"].get<std::int64_t>();
  }

  kv::testing::TempDir dir_;
  std::unique_ptr<DevService> svc_;
};

// Runs without the service on an in-memory database to check that each failure path of transaction
// leaves the table empty.
TEST(ServiceDatabaseTest, TransactionRollsBackOnAFailedStepAnExceptionOrANestedBegin) {
  auto db = ServiceDatabase::open(":memory:");
  ASSERT_TRUE(db) << db.error().message;
  ServiceDatabase& d = **db;
  ASSERT_TRUE(d.execute("CREATE TABLE scratch (v INTEGER)"));
  auto count = [&] { return (*d.queryOne("SELECT COUNT(*) AS n FROM scratch"))["n"].get<int>(); };

  // The insert succeeds but the later error must undo it, and the error comes back unchanged.
  Status failed = d.transaction([&]() -> Status {
    if (auto r = d.execute("INSERT INTO scratch VALUES (1)"); !r) return r.error();
    return Error("second step failed");
  });
  EXPECT_EQ(failed.error().message, "second step failed");
  EXPECT_EQ(count(), 0);

  // An exception thrown inside the body propagates out of transaction, and the insert made before
  // it is rolled back.
  EXPECT_THROW((void)d.transaction([&]() -> Status {
                 (void)d.execute("INSERT INTO scratch VALUES (2)");
                 throw std::runtime_error("thrown mid-way");
               }),
               std::runtime_error);
  EXPECT_EQ(count(), 0);

  // A transaction inside another is refused; the outer one fails with it and keeps nothing.
  Status nested = d.transaction([&]() -> Status {
    (void)d.execute("INSERT INTO scratch VALUES (3)");
    // The inner call is refused with kInvalidArgument, and returning that refusal fails the outer
    // transaction.
    return d.transaction([] { return Status::Ok(); });
  });
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().is(ErrorKind::kInvalidArgument));
  EXPECT_EQ(count(), 0);

  // Only a body returning Ok commits, so the count becomes 1.
  ASSERT_TRUE(d.transaction([&]() -> Status {
    auto r = d.execute("INSERT INTO scratch VALUES (4)");
    return r ? Status::Ok() : Status(r.error());
  }));
  EXPECT_EQ(count(), 1);
}

TEST_F(DevServiceTest, ServesTlsThatVerifiesAgainstItsOwnCa) {
  auto ok = client()->Get("/about");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // This client loads no CA file, so the service's certificate cannot be verified and the request
  // yields no result.
  httplib::SSLClient stranger("127.0.0.1", svc_->port());
  stranger.enable_server_certificate_verification(true);  // system CAs only
  EXPECT_FALSE(stranger.Get("/about"));
}

TEST_F(DevServiceTest, RestartKeepsTheCertificateAuthority) {
  auto before = platform::readTextFile(svc_->caFile());
  // The first instance is destroyed before the second starts on the same folder, so both never run
  // at once.
  svc_.reset();
  auto again = startTestService(dir_.path() / "service");
  ASSERT_TRUE(again);
  // The second instance reuses the stored CA instead of generating a new one, so clients already
  // holding the CA file keep working.
  EXPECT_EQ(*platform::readTextFile((*again)->caFile()), *before);
}

TEST_F(DevServiceTest, AccountsStoreSaltedHashesAndAnswerJsonErrors) {
  signUp();
  auto row = svc_->database().queryOne("SELECT password_hash FROM users WHERE email = ?",
                                       {"ada@example.org"});
  // The stored value must begin with the Argon2 encoded-hash prefix and not with the password.
  EXPECT_EQ((*row)["password_hash"].get<std::string>().rfind("$argon2", 0), 0u);

  auto login = signedIn()->Post("/mapi/users/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(body(login)["handle"], "ada");
  EXPECT_EQ(body(login)["username"], "Ada");

  // All requests run while the array is built, in order, and are only checked in the loop. The
  // duplicate registration relies on the earlier signUp.
  const struct { const char* what; httplib::Result r; int status;
  } cases[] = {
      {"wrong password", signedIn("ada@example.org", "nope")->Post("/mapi/users/login"), 401},
      {"same e-mail",
       client()->Post(
           "/mapi/users/register",
           httplib::Params{{"email", "ada@example.org"}, {"name", "A"}, {"password", "123456"}}),
       409},
      {"bad e-mail",
       client()->Post("/mapi/users/register",
                      httplib::Params{{"email", "ada"}, {"name", "A"}, {"password", "123456"}}),
       422},
      {"token without login", client()->Get("/mapi/panoramas/upload_token"), 401},
      {"unknown path", client()->Get("/mapi/nothing"), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.r);
    EXPECT_EQ(c.r->status, c.status);
    // Every error, including an unknown path, must come back as JSON with a title and a message.
    EXPECT_EQ(c.r->get_header_value("Content-Type"), "application/json");
    json err = body(c.r);
    EXPECT_TRUE(err["error"]["title"].is_string());
    EXPECT_TRUE(err["error"]["message"].is_string());
  }
}

TEST_F(DevServiceTest, UploadIsProcessedIntoCubeAndTilesAndPushed) {
  signUp();
  auto reg = client()->Post("/push/register");
  json device = body(reg);
  // Processing is held so the status call below sees the queued state before any work starts.
  svc_->pauseProcessing(true);
  // The metadata travels in the redirect query. The tags are percent-encoded, so "a%20b%26c" must
  // come back as the single tag "a b&c". The device token links the upload to the push channel
  // registered above.
  std::string extra =
      "&horizontalFov=360&verticalFov=180&lat=46.05&lng=14.5&dateCreated=2026-01-01%2010%3A00%3A00%"
      "20%2B0000"
      "&shareWhenFinished=1&title=Square&apn_token=" +
      httplib::detail::encode_query_param(device["deviceToken"].get<std::string>()) +
      "&tags[]=a%20b%26c&tags[]=x&address-City=Ljubljana";
  json answer = publish(tinyPanorama(), extra);
  std::int64_t id = answer["panorama_id"];
  EXPECT_GT(id, 0);
  EXPECT_EQ(answer["handle"].get<std::string>().size(), 10u);
  EXPECT_TRUE(answer["ranking"].is_number());
  EXPECT_EQ(answer["reward"]["type"], 1);

  auto status = [&] {
    auto r = signedIn()->Get("/mapi/panoramas/upload_status",
                             httplib::Params{{"panorama_ids", std::to_string(id) + ", 999"}}, {});
    return body(r)["panoramas"];
  };
  // State 2 is what a queued, unprocessed upload reports. After processing it must reach 5.
  EXPECT_EQ(status(), (json::array({{{"panorama_id", id}, {"state", 2}}})));
  svc_->pauseProcessing(false);
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  EXPECT_EQ(status()[0]["state"], 5);

  auto pano = body(client()->Get(("/mapi/panoramas/" + std::to_string(id)).c_str()));
  EXPECT_EQ(pano["title"], "Square");
  EXPECT_EQ(pano["tags"], (json{"a b&c", "x"}));
  EXPECT_EQ(pano["image_type"], "spherical");
  EXPECT_EQ(pano["location"]["title"], "Ljubljana");
  EXPECT_EQ(pano["image"]["levels"], (json{32, 16}));
  std::string tile = pano["image"]["url"].get<std::string>();
  // The tile address is a template; the replaced lengths 7, 8 and 5 are the lengths of "#{side}",
  // "#{level}" and "%v_%h".
  tile.replace(tile.find("#{side}"), 7, "up");
  tile.replace(tile.find("#{level}"), 8, "0");
  tile.replace(tile.find("%v_%h"), 5, "0_0");
  // A tile, a cube face and the thumbnail are each fetched from the addresses the answer gave, to
  // check that they resolve to JPEGs.
  for (const std::string& url : {tile, pano["cube_faces"]["back"].get<std::string>(),
                                 pano["thumbnail_url"].get<std::string>()}) {
    auto r = client()->Get(url.substr(svc_->baseUrl().size() - 1).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << url;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
  }

  auto poller = client();
  poller->set_bearer_token_auth(device["channelKey"].get<std::string>().c_str());
  // wait=0 makes the poll return at once with whatever is queued. The channel key goes as a bearer
  // token, and the device token goes in a header.
  auto polled =
      poller->Get("/push/poll?wait=0", httplib::Headers{{"X-Device-Token", device["deviceToken"]}});
  json notes = body(polled)["notifications"];
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["image_id"], id);
  EXPECT_EQ(notes[0]["aps"]["badge"], 1);
  EXPECT_EQ(notes[0]["shareWhenFinished"], true);

  auto page = client()->Get(("/image/" + answer["handle"].get<std::string>()).c_str());
  EXPECT_NE(page->body.find("Square"), std::string::npos);
}

// A registered device token with the wrong bearer key must be refused with 401.
TEST_F(DevServiceTest, PushChannelNeedsTheDevicesKey) {
  json device = body(client()->Post("/push/register"));
  auto poller = client();
  poller->set_bearer_token_auth("not-the-key");
  auto r =
      poller->Get("/push/poll?wait=0", httplib::Headers{{"X-Device-Token", device["deviceToken"]}});
  EXPECT_EQ(r->status, 401);
}

TEST_F(DevServiceTest, StorageRefusesWhatDoesNotMatch) {
  signUp();
  std::string file = tinyPanorama();
  // Builds the raw-digest form of Content-MD5 that the service must reject.
  std::string rawDigestBase64;
  {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(file.data(), file.size(), d, &n, EVP_md5(), nullptr);
    rawDigestBase64 = platform::base64Encode(std::span<const std::uint8_t>(d, n));
  }
  // Each case gets its own token, so one refused post cannot affect the next.
  json forged = token();
  forged["signature"] = std::string(64, '0');
  json foreign = token();
  foreign["success_action_redirect"] = "https://example.org/steal?x=";
  const struct {
    const char* what;
    json tok;
    std::optional<std::string> md5;
    int status;
  } cases[] = {
      {"raw digest in Base64", token(), rawDigestBase64, 400},
      {"other file's digest", token(), contentMd5("other"), 400},
      {"forged signature", forged, std::nullopt, 403},
      {"redirect elsewhere", foreign, std::nullopt, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = store(c.tok, file, "", c.md5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_TRUE(body(r)["error"]["message"].is_string());
  }
  // None of the refused posts may leave a stored upload or any file in the uploads folder.
  EXPECT_EQ(svc_->uploadsStored(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "service" / "uploads"));
}

// Completion with the same file and the same dateCreated maps to the panorama already made, while
// a different date makes a new one, so two rows remain.
TEST_F(DevServiceTest, RepeatedCompletionYieldsTheExistingPanorama) {
  signUp();
  std::string file = tinyPanorama();
  json first = publish(file, "&dateCreated=2026-01-01");
  json again = publish(file, "&dateCreated=2026-01-01");
  json other = publish(file, "&dateCreated=2026-01-02");
  EXPECT_EQ(again["panorama_id"], first["panorama_id"]);
  EXPECT_NE(other["panorama_id"], first["panorama_id"]);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM panoramas"), 2);
}

TEST_F(DevServiceTest, UnreadableImageFailsProcessing) {
  signUp();
  // 2000 'x' bytes are not a JPEG, so processing ends in state 4 instead of 5.
  json answer = publish(std::string(2000, 'x'));
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  auto r = signedIn()->Get(
      "/mapi/panoramas/upload_status",
      httplib::Params{{"panorama_ids", std::to_string(answer["panorama_id"].get<std::int64_t>())}},
      {});
  EXPECT_EQ(body(r)["panoramas"][0]["state"], 4);
}

TEST_F(DevServiceTest, ConnectionCutMidBodyStoresNothing) {
  signUp();
  testing::FaultProxy proxy(svc_->port());
  // Only the next connection through the proxy is cut, after 20000 bytes; later connections pass
  // unharmed.
  proxy.dropNextConnectionAfter(20000);
  std::string file = tinyPanorama(1024);
  // The file must be well over the cut point so that the connection drops inside the body, not in
  // the headers.
  ASSERT_GT(file.size(), 40000u);
  auto cut = store(token(), file, "", std::nullopt, proxy.port());
  EXPECT_FALSE(cut);
  EXPECT_EQ(proxy.connectionsDropped(), 1);
  auto ok = store(token(), file, "", std::nullopt, proxy.port());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 303);
  // Only the retry counts; the cut post must leave nothing stored.
  EXPECT_EQ(svc_->uploadsStored(), 1);
}

TEST_F(DevServiceTest, ListsPageAndFilter) {
  signUp();
  // Each upload gets a different dateCreated ("d0", "d1", "d2"), so completion does not merge them
  // into one panorama, and a different latitude.
  for (int i = 0; i < 3; ++i)
    publish(tinyPanorama(), "&lat=46.0" + std::to_string(i) + "&lng=14.5&dateCreated=d" +
                                std::to_string(i) + "&tags[]=sea");
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  auto list = [&](const std::string& path, httplib::Params params) {
    return body(client()->Get(path.c_str(), params, {}));
  };
  // Paging filter 2 with limit 2 gives 2 of 3 items; offset 2 gives the remaining 1.
  // panoramas_count always reports the total of 3.
  json page = list("/mapi/panoramas/filter", {{"filter_id", "2"}, {"offset", "0"}, {"limit", "2"}});
  EXPECT_EQ(page["panoramas_count"], 3);
  EXPECT_EQ(page["panoramas"].size(), 2u);
  json rest = list("/mapi/panoramas/filter", {{"filter_id", "2"}, {"offset", "2"}, {"limit", "2"}});
  // Numbers far outside a parameter's range are clamped, not converted past the integer range.
  EXPECT_EQ(
      list("/mapi/panoramas/filter", {{"filter_id", "2"}, {"limit", "1e40"}})["panoramas"].size(),
      3u);
  EXPECT_EQ(
      list("/mapi/panoramas/filter", {{"filter_id", "2"}, {"offset", "-1e40"}})["panoramas"].size(),
      3u);
  EXPECT_EQ(rest["panoramas"].size(), 1u);
  // The same seed must give the same answer twice, so a seeded ordering can be repeated.
  json a = list("/mapi/panoramas/filter", {{"filter_id", "0"}, {"seed", "7"}});
  json b = list("/mapi/panoramas/filter", {{"filter_id", "0"}, {"seed", "7"}});
  EXPECT_EQ(a, b);
  // Every list counts what it lists, also those whose order binds values of its own.
  const std::int64_t firstId = page["panoramas"][0]["panorama_id"];
  for (const auto& [path, params] : std::vector<std::pair<std::string, httplib::Params>>{
           {"/mapi/panoramas/filter", {{"filter_id", "0"}, {"seed", "7"}}},
           {"/mapi/panoramas/location", {{"lat", "46.02"}, {"lng", "14.5"}}},
           {"/mapi/panoramas/" + std::to_string(firstId) + "/related", {}}}) {
    json answer = list(path, params);
    EXPECT_GT(answer["panoramas"].size(), 0u) << path;
    EXPECT_EQ(answer["panoramas_count"], answer["panoramas"].size()) << path;
  }
  EXPECT_EQ(list("/mapi/panoramas/tag", {{"tag", "sea"}})["panoramas_count"], 3);
  // The nearest match must come first: the upload placed at 46.02 for a query at 46.02.
  json near = list("/mapi/panoramas/location", {{"lat", "46.02"}, {"lng", "14.5"}});
  EXPECT_DOUBLE_EQ(near["panoramas"][0]["location"]["lat"].get<double>(), 46.02);
  // The box from 46.0/14.4 to 46.1/14.6 holds all three uploads, and the test expects two missions
  // besides them.
  json explore = list("/mapi/explore", {{"lat", "46.05"},
                                        {"lng", "14.5"},
                                        {"nwLat", "46.1"},
                                        {"nwLng", "14.4"},
                                        {"seLat", "46.0"},
                                        {"seLng", "14.6"},
                                        {"zoomLevel", "12"}});
  int panoramas = 0, missions = 0;
  for (const auto& item : explore["locations"]) {
    if (item.contains("panorama_id")) ++panoramas;
    if (item.contains("mission_id")) ++missions;
  }
  EXPECT_EQ(panoramas, 3);
  EXPECT_EQ(missions, 2);
  json missionsNear = list("/mapi/missions", {{"lat", "46.0511"}, {"lng", "14.5051"}});
  EXPECT_LT(missionsNear["missions"][0]["distance"].get<double>(), 1000.0);
  EXPECT_EQ(
      missionsNear["missions"][0]["foursquare"]["foursquare_id"].get<std::string>().rfind("FS-", 0),
      0u);
  auto reported = client()->Post("/mapi/location",
                                 httplib::Params{{"lat", "46"}, {"lng", "14"}, {"accuracy", "10"}});
  // The reported location is answered with fixed defaults: a count of 3 and a radius of 1000.
  EXPECT_EQ(body(reported),
            (json{{"defaults_location_count", 3}, {"defaults_location_radius", 1000}}));
}

TEST_F(DevServiceTest, MediaPathsCannotLeaveThePanoramaFolder) {
  // The percent-encoded dots reach the service unchanged because the client does not encode paths.
  // Each form must answer 404 without a run of 64 '0' characters in the body.
  for (const char* path : {"/media/panoramas/1/../../secret", "/media/panoramas/1/%2e%2e/secret",
                           "/media/panoramas/1/tiles/up/0/../../../../secret"}) {
    auto r = client()->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find(std::string(64, '0')), std::string::npos);
  }
}

TEST_F(DevServiceTest, MediaAreServedByHandleOnlyWhenPublishedAndOriginalsOnlyToTheOwner) {
  signUp();
  signUp("bob@example.org", "secret-2");
  // Both uploads stay queued, so the first thumbnail request runs before anything is published.
  svc_->pauseProcessing(true);
  json failed = publish(std::string(2000, 'x'));  // processing fails: never published
  json good = publish(tinyPanorama(), "&dateCreated=2026-01-02&lat=46&lng=14");
  const auto mediaOf = [&](const json& answer) {
    return "/media/panoramas/" + answer["handle"].get<std::string>() + "/";
  };
  // The sequential id form is built only to show that ids, unlike handles, name no media.
  const auto idPath = "/media/panoramas/" + std::to_string(good["panorama_id"].get<int>()) + "/";
  // Before processing nothing is public, and sequential ids name nothing.
  EXPECT_EQ(client()->Get((mediaOf(good) + "thumb.jpg").c_str())->status, 404);
  svc_->pauseProcessing(false);
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  const struct {
    const char* what;
    std::string path;
    std::unique_ptr<httplib::SSLClient> who;
    int status;
  } cases[] = {
      {"published thumbnail", mediaOf(good) + "thumb.jpg", client(), 200},
      {"by sequential id", idPath + "thumb.jpg", client(), 404},
      {"original to nobody", mediaOf(good) + "original.jpg", client(), 404},
      {"original to another user", mediaOf(good) + "original.jpg",
       signedIn("bob@example.org", "secret-2"), 404},
      {"original to its owner", mediaOf(good) + "original.jpg", signedIn(), 200},
      {"failed original to nobody", mediaOf(failed) + "original.jpg", client(), 404},
      {"failed original to another user", mediaOf(failed) + "original.jpg",
       signedIn("bob@example.org", "secret-2"), 404},
      {"failed original to its owner", mediaOf(failed) + "original.jpg", signedIn(), 200},
  };
  for (const auto& c : cases) {
    auto r = c.who->Get(c.path.c_str());
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  // The addresses the service hands out are the ones it serves.
  auto pano = body(
      client()->Get(("/mapi/panoramas/" + std::to_string(good["panorama_id"].get<int>())).c_str()));
  // The thumbnail address in the panorama answer must equal the handle path the service serves.
  // baseUrl already ends in '/', so the leading slash of the path is dropped.
  EXPECT_EQ(pano["thumbnail_url"], svc_->baseUrl() + mediaOf(good).substr(1) + "thumb.jpg");
}

TEST_F(DevServiceTest, SharedMissionAddressIsSetOnceAndBodiesNeedALength) {
  signUp();
  signUp("bob@example.org", "secret-2");
  // Form keys use bracket syntax and are sent unencoded, as the application sends them.
  auto put = [&](httplib::SSLClient& c, const std::string& city) {
    return c.Put("/mapi/missions/1", httplib::Params{{"address[City]", city}})->status;
  };
  EXPECT_EQ(put(*signedIn(), "Ljubljana"), 200);
  // The first user to set the address owns it; a second user's change is refused with 403 and
  // leaves "Ljubljana" stored.
  EXPECT_EQ(put(*signedIn("bob@example.org", "secret-2"), "Elsewhere"), 403);
  auto row = svc_->database().queryOne("SELECT address FROM missions WHERE id = 1");
  EXPECT_NE((*row)["address"].get<std::string>().find("Ljubljana"), std::string::npos);

  // A POST that declares no length is answered at once, not after the read time-out.
  const std::string answer =
      rawExchange(svc_->port(), svc_->caFile(),
                  "POST /mapi/users/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n\r\na=1");
  // The first 12 bytes are the status line prefix, so 411 must arrive before rawExchange's 5 s
  // read limit.
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 411") << answer;
}

TEST_F(DevServiceTest, TextThatIsNotUtf8IsStoredAndAnsweredReplaced) {
  signUp();
  // A title and an address that are not UTF-8 must not turn every answer that lists the
  // panorama into a server error.
  json answer = publish(tinyPanorama(), "&dateCreated=2026-01-03&title=Bad%FFone&tags[]=x%C3");
  const std::string path =
      "/mapi/panoramas/" + std::to_string(answer["panorama_id"].get<std::int64_t>());
  // The same kind of bytes is sent raw in a PUT, including a bracketed address field.
  auto put = signedIn()->Put(path.c_str(), httplib::Params{{"title", "Bad\xff\xfetitle"},
                                                           {"tags[]", "y\xc3"},
                                                           {"addressDictionary[City]", "L\xffj"}});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  auto r = client()->Get(path.c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // Each invalid byte of "\xff\xfe" comes back as U+FFFD (EF BF BD in UTF-8), so the title is
  // answered with two replacement characters.
  EXPECT_EQ(body(r)["title"], "Bad\xef\xbf\xbd\xef\xbf\xbdtitle");
}

TEST_F(DevServiceTest, UnpublishAndFavourites) {
  signUp();
  signUp("bob@example.org", "secret-2");
  json answer = publish(tinyPanorama());
  ASSERT_TRUE(svc_->waitUntilProcessed(30s));
  std::string path = "/mapi/panoramas/" + std::to_string(answer["panorama_id"].get<std::int64_t>());
  auto bob = signedIn("bob@example.org", "secret-2");
  // The favourite made by the second user shows in that user's info and in the public count.
  EXPECT_EQ(bob->Post((path + "/favorite").c_str())->status, 200);
  EXPECT_EQ(body(bob->Get((path + "/info").c_str()))["isFavorite"], true);
  EXPECT_EQ(body(client()->Get((path + "/favorite_users").c_str()))["favorite_users_count"], 1);
  // Only the owner may delete. Afterwards the panorama is gone from public reads and answers 404.
  EXPECT_EQ(bob->Delete(path.c_str())->status, 403);
  EXPECT_EQ(signedIn()->Delete(path.c_str())->status, 200);
  EXPECT_EQ(client()->Get(path.c_str())->status, 404);
}

}  // namespace
}  // namespace kv::devservice
