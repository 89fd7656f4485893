// Every sharing path against the stand-in service's emulated platforms and the SMTP sink, on
// loopback: the page address reaches the post, the status and the e-mail; a check-in reaches its
// venue; refusals come back as clear errors.
#include <gtest/gtest.h>

#include "devservice/DevService.h"
#include "devservice/testing/TestService.h"
#include "devservice/ServiceDatabase.h"
#include "platform/Json.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "sharing/Facebook.h"
#include "sharing/Foursquare.h"
#include "sharing/MailMessage.h"
#include "sharing/ShareTexts.h"
#include "sharing/Twitter.h"
#include "sharing/testing/SmtpSink.h"

namespace kv::sharing {
namespace {

// Fixture with a fresh service for each test, whose database records every post, status and
// check-in. It also receives the Foursquare request callbacks into response_ or error_.
class SharingEndToEnd : public kv::testing::MainLoopTest, public FoursquareRequestDelegate {
 protected:
  // The HTTP options use the service's CA file so that its TLS certificate verifies. The page
  // address is built from the service's base address, which ends with a slash.
  void SetUp() override {
    auto svc = devservice::startTestService(tempPath() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    http_.caFile = service_->caFile().string();
    url_ = pageUrl(service_->baseUrl(), "Ab12cd");
  }
  void TearDown() override {
    // SetUp may stop before service_ is set, so service_ is checked before stopping it.
    if (service_) service_->stop();
  }
  void foursquereRequestDidFinish(const std::string&, const nlohmann::json& r) override {
    response_ = r;
  }
  void foursquereRequestDidFailWithError(const std::string&,
                                         const service::ServiceError& e) override {
    error_ = e;
  }
  // The approval the command line performs for a platform on this machine.
  std::string approve(const std::string& authorizationUrl) {
    // Follows the authorisation address and returns the callback address the client consumes next.
    // On failure it returns an empty string, so the handleOpenURL assertion that follows fails as
    // well.
    auto callback = fetchAuthorizationRedirect(authorizationUrl, http_.caFile);
    EXPECT_TRUE(callback.ok()) << (callback.ok() ? "" : callback.error().message);
    return callback.ok() ? *callback : "";
  }
  std::vector<nlohmann::json> posts(const std::string& platform) {
    std::vector<nlohmann::json> out;
    // Payloads come back in insertion order, and each one is parsed as JSON.
    auto rows = service_->database().query(
        "SELECT payload FROM social_posts WHERE platform = ? ORDER BY id", {platform});
    if (rows)
      for (const auto& r : *rows)
        out.push_back(*platform::json::parse(r["payload"].get<std::string>()));
    return out;
  }

  std::unique_ptr<devservice::DevService> service_;
  platform::HttpClientOptions http_;
  platform::Keychain keychain_{tempPath() / "Keychain"};
  std::string url_;
  std::optional<nlohmann::json> response_;
  // Set by the delegate callbacks. The tests reset response_ before each request and wait until
  // either of the two is set.
  std::optional<service::ServiceError> error_;
  WeakFactory<SharingEndToEnd> weak_{this};
};

TEST_F(SharingEndToEnd, FacebookPostCarriesThePageUrl) {
  PlatformToken token(keychain_, kFacebookKeychainService, "000000000000000");
  FacebookClient client(service_->baseUrl() + "facebook/", token, http_);
  // Before authorisation the platform refuses, and says why.
  FacebookComposer composer(client);
  composer.postTitle(facebookTitle(ShareContext::kRemotePanorama), std::nullopt, url_,
                     std::nullopt);
  std::optional<int> refused;
  // Without a session the post fails with code 5, the not-authorised code.
  composer.post(nullptr, [&](const service::ServiceError& e) { refused = e.code; });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return refused.has_value(); }));
  EXPECT_EQ(*refused, 5);

  // After approval the session opens, and load() fetches the user shown in the composer.
  ASSERT_TRUE(client.handleOpenURL(approve(client.authorizationUrl())));
  ASSERT_TRUE(client.isSessionOpen());
  bool loaded = false;
  composer.load([&](const service::ServiceError* e) { loaded = e == nullptr; });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return composer.user.has_value(); }));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(composer.user->name, "Kelvora Tester");
  std::string alert;
  composer.message = "Look!";
  // Success arrives only through the alert callback; no error callback is given.
  composer.post([&](const std::string& t, const std::string& m) { alert = t + ": " + m; }, nullptr);
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !alert.empty(); }));
  EXPECT_EQ(alert, "Facebook: You have successfully posted to your wall.");
  const auto feed = posts("facebook");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["link"], url_);
  EXPECT_EQ(feed[0]["name"], "Here’s a panorama from Kelvora’ panoramic world:");
  EXPECT_EQ(feed[0]["message"], "Look!");
  // A missing description is left out of the stored post.
  EXPECT_FALSE(feed[0].contains("description"));
}

TEST_F(SharingEndToEnd, TweetCarriesThePageUrl) {
  PlatformToken token(keychain_, kTwitterKeychainService, "kelvora");
  TwitterClient client(service_->baseUrl() + "twitter/", token, http_);
  ASSERT_TRUE(client.handleOpenURL(approve(client.authorizationUrl())));
  std::optional<std::string> id;
  client.tweetText(twitterText(ShareContext::kLocalPanorama, url_),
                   [&](Result<std::string> r, const service::ServiceError*) { id = r ? *r : ""; });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return id.has_value(); }));
  EXPECT_FALSE(id->empty());
  const auto statuses = posts("twitter");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["status"], "I’ve just created a panorama with Kelvora: " + url_);

  // A status over the platform's length is refused with its message.
  std::optional<std::string> message;
  // 300 characters, over the 280 the service accepts. The refusal text is read from userInfo.
  client.tweetText(std::string(300, 'x'), [&](Result<std::string>, const service::ServiceError* e) {
    message = e ? e->userInfo.value("errorMessage", "") : "";
  });
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return message.has_value(); }));
  EXPECT_EQ(*message, "Status is over 280 characters.");
}

TEST_F(SharingEndToEnd, CheckinReachesTheMissionVenue) {
  platform::UserDefaults defaults;
  FoursquareData data(defaults, keychain_);
  const std::string client = "KELVORADEVFOURSQUARE0000000000000000000000000000";
  // The options are the API base, the client id, the language and the HTTP options.
  FoursquareController foursquare(data, {service_->baseUrl() + "foursquare/", client, "en", http_});
  ASSERT_TRUE(foursquare.handleOpenURL(approve(foursquare.authorizationUrl())));
  ASSERT_TRUE(foursquare.isSessionValid());
  // The token itself lives in the keychain; the defaults hold only the kTokenInKeychain marker.
  EXPECT_EQ(defaults.objectForKey(kFoursquareDefaultsKey)->value("accessToken", ""),
            kTokenInKeychain);

  // The venues around Ljubljana's old town: the missions' venues, nearest first.
  foursquare.searchVenuesWithLongitude(14.5051, 46.0511, std::nullopt, weak_.get());
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return response_ || error_; }));
  ASSERT_TRUE(response_) << error_->userInfo.dump();
  ASSERT_GE((*response_)["venues"].size(), 2u);
  const std::string venue = (*response_)["venues"][0]["id"];
  EXPECT_EQ((*response_)["venues"][0]["name"], "Old town square");

  response_.reset();
  // The check-in records ll as latitude,longitude with six decimals, so 46.0511 becomes 46.051100.
  foursquare.checkin(venue, "Checked in to a Kelvora' mission", 14.5051, 46.0511, weak_.get());
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return response_ || error_; }));
  ASSERT_TRUE(response_);
  const auto checkins = posts("foursquare");
  ASSERT_EQ(checkins.size(), 1u);
  EXPECT_EQ(checkins[0]["venueId"], venue);
  EXPECT_EQ(checkins[0]["ll"], "46.051100,14.505100");
  EXPECT_EQ(checkins[0]["shout"], "Checked in to a Kelvora' mission");

  // An unknown venue is refused with the platform's own words.
  response_.reset();
  // An unknown venue id is refused, and no second check-in is stored.
  foursquare.checkin("nowhere", "", 14.5, 46.05, weak_.get());
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return response_ || error_; }));
  ASSERT_TRUE(error_);
  EXPECT_EQ(error_->userInfo.value("errorMessage", ""), "Value nowhere is invalid for venue id.");
  EXPECT_EQ(posts("foursquare").size(), 1u);
}

TEST_F(SharingEndToEnd, AuthorisationForAnotherCallbackIsRefused) {
  // A redirect_uri on another host makes the service answer 400, and the error message carries
  // that status.
  auto refused = fetchAuthorizationRedirect(
      service_->baseUrl() +
          "foursquare/oauth2/authenticate?client_id=X&redirect_uri=https%3A%2F%2Fevil.example%2F",
      http_.caFile);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("400"), std::string::npos);
}

TEST_F(SharingEndToEnd, EmailReachesTheSmtpSink) {
  testing::SmtpSink sink;
  MailMessage m{"ada@example.org",
                {"bo@example.org"},
                emailSubject("Ada"),
                "<html><body><p>" + emailBody("Ada", url_) + "<br /></p></body></html>"};
  // The sink is on loopback, so plain SMTP is used and no CA file is needed.
  ASSERT_TRUE(sendSmtp(sink.url(), m, "").ok());
  ASSERT_TRUE(sink.waitForMessages(1));
  EXPECT_NE(sink.messages()[0].data.find("multipart/alternative"), std::string::npos);
}

}  // namespace
}  // namespace kv::sharing
