/*
 * Unit tests of the Foursquare, Facebook and Twitter clients against a loopback HTTP server. Each
 * test queues a reply with replyNext, makes one call, and runs the main loop until the callback
 * arrives. It then inspects the request the server recorded. The fixture collects Foursquare
 * successes in finished, and failures from requests or from authorisation in failed. Separate
 * tests cover token storage between the defaults and the keychain, reading a token from a callback
 * address, and telling loopback addresses apart.
 */
#include <gtest/gtest.h>

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/Facebook.h"
#include "sharing/Foursquare.h"
#include "sharing/Twitter.h"

namespace kv::sharing {
namespace {

using kv::testing::LoopbackServer;

class SocialTest : public kv::testing::MainLoopTest,
                   public FoursquareRequestDelegate,
                   public FoursquareSessionDelegate {
 protected:
  void foursquereRequestDidFinish(const std::string& path, const nlohmann::json& r) override {
    finished.emplace_back(path, r);
  }
  void foursquereRequestDidFailWithError(const std::string&,
                                         const service::ServiceError& e) override {
    failed.push_back(e);
  }
  // A refused authorisation lands in the same list as request failures.
  void foursquareDidNotAuthorize(const service::ServiceError& e) override { failed.push_back(e); }

  // Points the Foursquare client at the loopback server, with kClient and English.
  FoursquareOptions fsqOptions() {
    return {server.url("foursquare/"), kClient, "en", kv::testing::loopbackHttpOptions()};
  }
  // Waits until any Foursquare callback, success or failure, has arrived.
  bool answered() {
    return kv::testing::runMainLoopUntil(loop(),
                                         [&] { return !finished.empty() || !failed.empty(); });
  }

  // The client id the controller is built with; data saved under any other id is discarded.
  static constexpr char kClient[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKL";
  LoopbackServer server;
  platform::UserDefaults defaults;
  platform::Keychain keychain{tempPath() / "Keychain"};
  std::vector<std::pair<std::string, nlohmann::json>> finished;
  std::vector<service::ServiceError> failed;
  WeakFactory<SocialTest> weak{this};
};

TEST_F(SocialTest, FoursquareTokenMovesFromTheDefaultsToTheKeychain) {
  // Starts with a token stored in plain form in the defaults.
  defaults.setObject(kFoursquareDefaultsKey, {{"clientId", kClient}, {"accessToken", "SECRET"}});
  // Constructing FoursquareData moves the token to the keychain and removes it from the defaults.
  FoursquareData data(defaults, keychain);
  const auto entry = defaults.objectForKey(kFoursquareDefaultsKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->dump().find("SECRET"), std::string::npos);
  EXPECT_EQ(data.accessToken(), "SECRET");
  EXPECT_EQ(data.clientId(), kClient);
  // Once moved, a second start reads it from the keychain.
  FoursquareData again(defaults, keychain);
  EXPECT_EQ(again.accessToken(), "SECRET");
  // A new token is written only to the keychain.
  ASSERT_TRUE(data.setAccessToken("NEW", kClient).ok());
  EXPECT_EQ(defaults.objectForKey(kFoursquareDefaultsKey)->dump().find("NEW"), std::string::npos);
  FoursquareController controller(data, fsqOptions());
  EXPECT_TRUE(controller.isSessionValid());
  // removeData also deletes the keychain entry.
  data.removeData();
  EXPECT_FALSE(data.hasData());
  EXPECT_FALSE(keychain.passwordForService(kFoursquareKeychainService, kClient).ok());
}

TEST_F(SocialTest, FoursquareDataOfAnotherClientIsDiscarded) {
  FoursquareData data(defaults, keychain);
  // Data saved under a different client id.
  ASSERT_TRUE(data.setAccessToken("OTHER", "ANOTHERCLIENT").ok());
  // Building the controller for kClient discards that data.
  FoursquareController controller(data, fsqOptions());
  EXPECT_FALSE(controller.isSessionValid());
  EXPECT_FALSE(data.hasData());
}

TEST_F(SocialTest, FoursquareSearchAndCheckinParameters) {
  FoursquareData data(defaults, keychain);
  FoursquareController controller(data, fsqOptions());
  controller.setSessionDelegate(weak.get());
  // Only callbacks with the app's own scheme are taken.
  EXPECT_FALSE(controller.handleOpenURL("other://x#access_token=T"));
  // The token is percent-decoded when stored, so TOK%2B1 becomes TOK+1. It is encoded again in
  // requests.
  EXPECT_TRUE(controller.handleOpenURL("fsqkelvora://foursquare#access_token=TOK%2B1"));
  EXPECT_TRUE(controller.isSessionValid());
  EXPECT_EQ(data.accessToken(), "TOK+1");

  server.replyNext(200,
                   R"({"meta":{"code":200},"response":{"venues":[{"id":"v1","name":"Bar"}]}})");
  controller.searchVenuesWithLongitude(6.6, 46.5, std::string("bar"), weak.get());
  // The activity indicator stays on while the request is outstanding.
  EXPECT_TRUE(controller.isNetworkActivityIndicatorVisible());
  ASSERT_TRUE(answered());
  EXPECT_FALSE(controller.isNetworkActivityIndicatorVisible());
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].first, "venues/search");
  EXPECT_EQ(finished[0].second["venues"][0]["id"], "v1");
  const auto search = server.requests()[0];
  EXPECT_EQ(search.path, "/foursquare/v2/venues/search");
  // Search sends ll as latitude,longitude in their shortest form, 46.5,6.6, with the comma
  // encoded.
  EXPECT_NE(search.target.find("ll=46.5%2C6.6&"), std::string::npos) << search.target;
  EXPECT_NE(search.target.find("query=bar"), std::string::npos);
  EXPECT_NE(search.target.find("oauth_token=TOK%2B1"), std::string::npos);
  EXPECT_NE(search.target.find("v=20111119"), std::string::npos);

  finished.clear();
  server.replyNext(200, R"({"meta":{"code":200},"response":{"checkin":{"id":"c1"}}})");
  controller.checkin("v1", "", 6.6, 46.5, weak.get());
  ASSERT_TRUE(answered());
  const auto checkin = server.requests()[1];
  EXPECT_EQ(checkin.method, "POST");
  EXPECT_EQ(checkin.path, "/foursquare/v2/checkins/add");
  // Check-in prints both numbers with six decimals instead: 46.500000,6.600000.
  EXPECT_NE(checkin.body.find("ll=46.500000%2C6.600000"), std::string::npos) << checkin.body;
  EXPECT_NE(checkin.body.find("broadcast=public"), std::string::npos);
  EXPECT_NE(checkin.body.find("venueId=v1"), std::string::npos);
  EXPECT_EQ(checkin.body.find("shout"), std::string::npos);  // an empty message is not sent

  // A revoked token: the error carries the platform's text and the session ends.
  server.replyNext(
      401,
      R"({"meta":{"code":401,"errorType":"invalid_auth",)"
      R"("errorDetail":"OAuth token invalid or revoked."}})");
  // A 401 reply: its errorDetail becomes errorMessage in the Foursquare domain, and the session
  // ends.
  controller.checkin("v1", "Hi", 6.6, 46.5, weak.get());
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !failed.empty(); }));
  EXPECT_EQ(failed[0].domain, service::kFoursquareErrorDomain);
  EXPECT_EQ(failed[0].userInfo["errorMessage"], "OAuth token invalid or revoked.");
  EXPECT_NE(server.requests()[2].body.find("shout=Hi"), std::string::npos);
  EXPECT_FALSE(controller.isSessionValid());

  // A refused authorisation: domain "KVFoursquareErrorDomain", code 0.
  failed.clear();
  // The refusal reaches the session delegate before handleOpenURL returns, so no main loop is run.
  controller.handleOpenURL("fsqkelvora://foursquare?error=access_denied");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].code, 0);
  EXPECT_FALSE(controller.isSessionValid());
}

TEST_F(SocialTest, FacebookPostLeavesEmptyValuesOut) {
  PlatformToken token(keychain, kFacebookKeychainService, "123");
  FacebookClient client(server.url("facebook/"), token, kv::testing::loopbackHttpOptions());
  // The token is taken from the callback's fragment.
  EXPECT_TRUE(client.handleOpenURL("fb123://authorize#access_token=FBT&expires_in=60"));
  EXPECT_TRUE(client.isSessionOpen());
  FacebookComposer composer(client);
  // Null and empty values are left out of postParameters. The title is hidden whenever it is
  // absent or empty.
  const struct {
    std::optional<std::string> title, description, url, picture;
    std::string message;
    nlohmann::json expected;
  } cases[] = {
      {"T",
       std::nullopt,
       "https://k/image/A",
       "https://k/p.jpg",
       "",
       {{"name", "T"}, {"link", "https://k/image/A"}, {"picture", "https://k/p.jpg"}}},
      {"",
       "",
       "https://k/image/A",
       "",
       "mine",
       {{"link", "https://k/image/A"}, {"message", "mine"}}},
      {std::nullopt, "D", std::nullopt, std::nullopt, "", {{"description", "D"}}},
  };
  for (const auto& c : cases) {
    composer.postTitle(c.title, c.description, c.url, c.picture);
    composer.message = c.message;
    EXPECT_EQ(composer.postParameters(), c.expected);
    EXPECT_EQ(composer.titleHidden(), !c.title || c.title->empty());
  }
  composer.postTitle("Here", std::nullopt, "https://k/image/A", std::nullopt);
  composer.message = "";
  std::vector<std::string> alerts;
  std::vector<int> errors;
  server.replyNext(200, R"({"id":"1_2"})");
  // Posting sends the token as a Bearer header and leaves out the empty message.
  composer.post([&](const std::string& t, const std::string& m) { alerts.push_back(t + ": " + m); },
                [&](const service::ServiceError& e) { errors.push_back(e.code); });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0], "Facebook: You have successfully posted to your wall.");
  const auto post = server.requests()[0];
  EXPECT_EQ(post.path, "/facebook/me/feed");
  EXPECT_EQ(post.header("Authorization"), "Bearer FBT");
  EXPECT_NE(post.body.find("link=https%3A%2F%2Fk%2Fimage%2FA"), std::string::npos);
  EXPECT_EQ(post.body.find("message"), std::string::npos);

  // A 400 reply whose error is an OAuthException is reported with code 5.
  server.replyNext(400,
                   R"({"error":{"message":"Invalid token","type":"OAuthException","code":190}})");
  composer.post(nullptr, [&](const service::ServiceError& e) { errors.push_back(e.code); });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], 5);  // not authorised: the error controller offers to authorise again
}

TEST_F(SocialTest, TweetReachesTheApi) {
  PlatformToken token(keychain, kTwitterKeychainService, "kelvora");
  TwitterClient client(server.url("twitter/"), token, kv::testing::loopbackHttpOptions());
  ASSERT_TRUE(client.handleOpenURL("kelvoratwitter://authorize#access_token=TW"));
  std::optional<std::string> id;
  // The reply's id_str is what the callback receives.
  server.replyNext(200, R"({"id_str":"99","text":"x"})");
  client.tweetText(
      "Build a panoramic world with me: https://k/image/A",
      [&](Result<std::string> r, const service::ServiceError*) { id = r ? *r : "error"; });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return id.has_value(); }));
  EXPECT_EQ(*id, "99");
  // The status is form-encoded, with spaces as %20.
  EXPECT_NE(server.requests()[0].body.find("status=Build%20a%20panoramic"), std::string::npos)
      << server.requests()[0].body;
}

TEST(SocialHttp, TokenFromCallback) {
  // The token may come from the fragment or the query and is percent-decoded. An error parameter,
  // or no token at all, makes the call fail.
  EXPECT_EQ(*tokenFromCallback("x://y#access_token=a%20b&expires_in=3"), "a b");
  EXPECT_EQ(*tokenFromCallback("x://y?code=1&access_token=t"), "t");
  EXPECT_FALSE(tokenFromCallback("x://y?error=access_denied").ok());
  EXPECT_FALSE(tokenFromCallback("x://y").ok());
  EXPECT_TRUE(isLoopbackUrl("https://127.0.0.1:8443/x"));
  EXPECT_TRUE(isLoopbackUrl("https://[::1]:8443/x"));
  EXPECT_FALSE(isLoopbackUrl("https://127.0.0.1.example.org/x"));
  EXPECT_FALSE(isLoopbackUrl("https://128.0.0.1/x"));
  EXPECT_TRUE(isLoopbackUrl("https://localhost:1/x"));
}

}  // namespace
}  // namespace kv::sharing
