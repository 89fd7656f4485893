#include "service/api/APIClient.h"

#include <gtest/gtest.h>

#include "service/api/testing/APIClientTestSupport.h"

namespace kv::service {
namespace {

using kv::testing::ScriptedReply;

TEST(APIClientEncoding, ExampleFromTheRequestConventions) {
  Json params = {{"b", "x y"}, {"A", {{"c", 1}, {"B", 2}}}};
  EXPECT_EQ(queryStringFromParameters(params), "A[B]=2&A[c]=1&b=x%20y");
}

TEST(APIClientEncoding, Cases) {
  const struct {
    const char* name;
    Json params;
    std::string expected;
  } cases[] = {
      {"array in order", {{"ids", {3, 1, 2}}}, "ids[]=3&ids[]=1&ids[]=2"},
      {"null is a bare name", {{"flag", nullptr}, {"a", 1}}, "a=1&flag"},
      {"keys sorted without case", {{"b", 1}, {"a", 2}, {"C", 3}}, "a=2&b=1&C=3"},
      {"escaped set",
       {{"q", ":/?&=;+!@#$()~ "}},
       "q=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%7E%20"},
      {"left as is", {{"k", "a-b_c.d[e]"}}, "k=a-b_c.d[e]"},
      {"utf-8", {{"city", "Zürich"}}, "city=Z%C3%BCrich"},
      {"numbers and flags", {{"lat", 46.5}, {"n", -3}, {"t", true}}, "lat=46.5&n=-3&t=1"},
      {"nested deeper", {{"a", {{"b", {{"c", "d"}}}}}}, "a[b][c]=d"},
      {"empty", Json::object(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queryStringFromParameters(c.params), c.expected);
  }
}

TEST(APIClientIdentity, UserAgent) {
  ClientIdentity id;
  id.bundleIdentifier = "com.kelvora.Kelvora";
  id.shortVersion = "1.2";
  id.systemName = "Linux";
  id.systemVersion = "6.1";
  id.model = "x86_64";
  EXPECT_EQ(APIClient::userAgent(id),
            "com.kelvora.Kelvora/1.2 (unknown, Linux 6.1, x86_64, Scale/1.000000)");
  id.screenScale = 2.0;
  EXPECT_EQ(APIClient::userAgent(id),
            "com.kelvora.Kelvora/1.2 (unknown, Linux 6.1, x86_64, Scale/2.000000)");
}

TEST(APIClientIdentity, PreferredClientLanguage) {
  const struct {
    std::vector<std::string> preferred, localized;
    std::string expected;
  } cases[] = {
      {{"de", "en"}, {"en"}, "en"},
      {{"de", "en"}, {"en", "de"}, "de"},
      {{}, {"en", "de"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(APIClient::preferredClientLanguage(c.preferred, c.localized), c.expected);
  }
}

TEST(APIClientConstruction, OnlyAbsoluteHttpsAddresses) {
  EXPECT_EQ(APIClient::initWithBaseURL("http://example.org/mapi/"), nullptr);
  EXPECT_EQ(APIClient::initWithBaseURL("mapi/"), nullptr);
  EXPECT_NE(APIClient::initWithBaseURL("https://example.org/mapi/"), nullptr);
}

class APIClientTest : public testing::ServiceTest {
 protected:
  struct Outcome {
    bool done = false;
    bool succeeded = false;
    Json answer;
    int code = 0;
    Json info;
  };
  APIClient::Success succeed(Outcome& o) {
    return [&o](platform::HttpOperation&, const Json& answer) {
      o.done = o.succeeded = true;
      o.answer = answer;
    };
  }
  APIClient::Failure fail(Outcome& o) {
    return [&o](platform::HttpOperation&, const ErrorCache& e) {
      o.done = true;
      o.code = e.operationCode();
      o.info = e.operationInfo();
      EXPECT_EQ(e.domain, kServiceErrorDomain);
    };
  }
  Outcome send(const std::string& method, const std::string& path, const Json& params = nullptr) {
    Outcome o;
    api().send(method, path, params, succeed(o), fail(o));
    EXPECT_TRUE(runUntil([&] { return o.done; }));
    return o;
  }
};

TEST_F(APIClientTest, SendsTheIdentifyingHeadersAndFormBodies) {
  send("POST", "users/register", {{"email", "a@b.cd"}, {"name", "Ann"}});
  send("GET", "panoramas/tag?tag=sea", {{"offset", 10}, {"limit", 10}});
  auto posted = server().requests().at(0);
  EXPECT_EQ(posted.target, "/mapi/users/register");
  EXPECT_EQ(posted.header("Accept"), "application/json");
  EXPECT_EQ(posted.header("Accept-Language"), "en");
  EXPECT_EQ(posted.header("User-Agent"),
            "com.kelvora.Kelvora/1.2 (unknown, Linux 6.1, x86_64, Scale/1.000000)");
  EXPECT_EQ(posted.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(posted.body, "email=a%40b.cd&name=Ann");
  EXPECT_EQ(server().requests().at(1).target, "/mapi/panoramas/tag?tag=sea&limit=10&offset=10");
}

TEST_F(APIClientTest, Decoding) {
  const struct {
    const char* name;
    ScriptedReply reply;
    bool succeeds;
    int code;
    Json info;
  } cases[] = {
      {"json", {200, R"({"a":1})", "application/json"}, true, 0, nullptr},
      {"text/javascript", {200, R"([1])", "text/javascript"}, true, 0, nullptr},
      {"html on 200", {200, "<html></html>", "text/html"}, false, 200, nullptr},
      {"broken json on 200", {200, "{\"a\":", "application/json"}, false, 200, nullptr},
      {"404 keeps its body", {404, R"({"error":{"title":"T","message":"M"}})", "application/json"},
       false, 404, Json{{"error", {{"title", "T"}, {"message", "M"}}}}},
      {"500 html page", {500, "<html>oops</html>", "text/html"}, false, 500, nullptr},
      {"500 without body", {500, "", "text/plain"}, false, 500,
       Json{{"error.message", "Internet connection unavailable"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().replyNext(c.reply);
    Outcome o = send("GET", "explore");
    EXPECT_EQ(o.succeeded, c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(o.code, c.code);
      EXPECT_EQ(o.info, c.info);
    }
  }
}

TEST_F(APIClientTest, NoAnswerGivesMinusOneAndTheConnectionText) {
  int port;
  {
    kv::testing::LoopbackServer gone;
    port = gone.port();
  }
  Outcome o;
  api().send("GET", "https://127.0.0.1:" + std::to_string(port) + "/mapi/explore", nullptr,
             succeed(o), fail(o));
  ASSERT_TRUE(runUntil([&] { return o.done; }));
  EXPECT_FALSE(o.succeeded);
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(o.info, (Json{{"error.message", "Internet connection unavailable"}}));
}

TEST_F(APIClientTest, NewerPostCancelsItsRunningTwin) {
  server().holdRequests(true);
  Outcome first, second;
  api().send("POST", "missions/submit", {{"mission_id", 1}}, succeed(first), fail(first));
  ASSERT_TRUE(server().waitForRequests(1));
  api().send("POST", "missions/submit", {{"mission_id", 2}}, succeed(second), fail(second));
  server().releaseHeld();
  ASSERT_TRUE(runUntil([&] { return second.done; }));
  loop().runUntilIdle();
  EXPECT_TRUE(second.succeeded);
  EXPECT_FALSE(first.done);
}

TEST_F(APIClientTest, GetsWithQueryParametersAreNeverCancelled) {
  server().holdRequests(true);
  Outcome page1, page2;
  api().send("GET", "panoramas/filter", {{"offset", 0}, {"limit", 10}}, succeed(page1),
             fail(page1));
  ASSERT_TRUE(server().waitForRequests(1));
  api().send("GET", "panoramas/filter", {{"offset", 10}, {"limit", 10}}, succeed(page2),
             fail(page2));
  ASSERT_TRUE(server().waitForRequests(2));
  server().releaseHeld();
  EXPECT_TRUE(runUntil([&] { return page1.done && page2.done; }));
}

TEST_F(APIClientTest, CancellationComparesTheFullAddress) {
  server().holdRequests(true);
  Outcome withToken, info;
  api().send("POST", "users/logout?apn_token=abc", nullptr, succeed(withToken), fail(withToken));
  api().send("GET", "panoramas/7/info", nullptr, succeed(info), fail(info));
  ASSERT_TRUE(server().waitForRequests(2));
  api().cancelAllHTTPOperationsWithMethod("POST", "users/logout");  // the query is part of it
  api().cancelAllHTTPOperationsWithMethod("DELETE", "panoramas/7/info");  // other method
  server().releaseHeld();
  EXPECT_TRUE(runUntil([&] { return withToken.done && info.done; }));
}

TEST_F(APIClientTest, AuthorizationIsSharedByLaterRequestsWithoutCredentials) {
  Outcome o;
  auto wait = [&] { EXPECT_TRUE(runUntil([&] { return o.done; })); o = {}; };
  api().send("GET", "explore", nullptr, succeed(o), fail(o));  // before any sign-in
  wait();
  api().sendWithCredentials("GET", "panoramas/favorites", nullptr,
                            Credentials{"ann@example.org", "ann", "secret"}, succeed(o), fail(o));
  wait();
  api().send("GET", "explore", nullptr, succeed(o), fail(o));  // takes no credentials
  wait();
  api().sendWithCredentials("GET", "panoramas/favorites", nullptr, std::nullopt, succeed(o),
                            fail(o));  // takes credentials, signed out
  wait();
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[1].header("Authorization"), "Basic YW5uQGV4YW1wbGUub3JnOnNlY3JldA==");
  EXPECT_EQ(seen[2].header("Authorization"), seen[1].header("Authorization"));
  EXPECT_FALSE(seen[3].header("Authorization"));
}

TEST_F(APIClientTest, MultipartRequestCarriesParametersThenAppendedParts) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  auto request = api().multipartFormRequestWithMethod(
      "POST", server().url("storage"), {{"key", "k1"}, {"acl", "public"}},
      [&](platform::MultipartFormData& form) {
        form.appendPartWithFileData(bytes, "file", "p.jpg", "image/jpeg");
      });
  platform::setHeader(request.headers, "Content-MD5", "abc=");
  Outcome o;
  api().enqueue(request, succeed(o), fail(o));
  ASSERT_TRUE(runUntil([&] { return o.done; }));
  auto seen = server().requests().at(0);
  EXPECT_EQ(seen.path, "/storage");
  EXPECT_EQ(seen.header("Content-MD5"), "abc=");
  ASSERT_EQ(seen.files.size(), 3u);
  const auto* form = request.multipart.get();
  const std::string body = form->encoded();
  EXPECT_LT(body.find("name=\"acl\""), body.find("name=\"key\""));
  EXPECT_LT(body.find("name=\"key\""), body.find("name=\"file\""));
}

}  // namespace
}  // namespace kv::service
