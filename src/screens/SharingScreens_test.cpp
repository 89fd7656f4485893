// The sharing screens driven through the window: every share path from the screens that offer it
// reaches the stand-in service's emulated platform (or the SMTP sink) with the panorama's page
// address; a failed post shows the error alert and keeps the composer with its text; the
// Foursquare check-in goes through the venue picker, or straight to a mission's own venue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "devservice/DevService.h"
#include "devservice/testing/TestService.h"
#include "devservice/ServiceDatabase.h"
#include "platform/Base64.h"
#include "platform/Json.h"
#include "app/RootScreens.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/PanoramaLocalListViewController.h"
#include "screens/PanoramaRemoteScreens.h"
#include "screens/testing/RemoteScreensTestSupport.h"
#include "screens/Sharing.h"
#include "screens/SharingScreens.h"
#include "service/api/ErrorController.h"
#include "sharing/testing/SmtpSink.h"
#include "store/Context.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/ApplicationDefaults.h"
#include "ui/NavigationController.h"

namespace kv::screens {
namespace {

using ::testing::HasSubstr;

// Each test starts its own local service, points the app's configuration at it and launches with
// launchWith; the helpers then reach composers through the window and read back what the service
// stored. The helpers need app_ to exist, so launchWith must come first in every test body.
class SharingScreensTest : public testing::AppScreensTest {
 protected:
  // The service runs under the test's temporary directory. Its CA file lets the app accept the
  // service's certificate. webUrl is the base of every page address, which is why kPage begins
  // with it.
  void SetUp() override {
    auto svc = devservice::startTestService(tempPath() / "service");
    // A fatal assertion in SetUp also stops the test body, so no test runs without a service.
    ASSERT_TRUE(svc) << svc.error().message;
    platform_ = std::move(*svc);
    config_.caFile = platform_->caFile().string();
    config_.webUrl = "https://www.kelvora.test/";
  }
  // The steps run in this order: alerts are closed first, then the app and its screens are
  // destroyed while the service still answers, and the service is stopped last. platform_ is null
  // when SetUp failed before assigning it.
  void TearDown() override {
    // The error controller is process-wide: leave none of its alerts open for the next test.
    while (alerts().top()) alerts().tapButton(alerts().top()->cancelButtonIndex());
    app_.reset();
    if (platform_) platform_->stop();
  }
  // The platforms at the stand-in service, mail through `smtp` (none: no way to send mail).
  void launchWith(const std::string& smtp, int tab = 0) {
    // Each platform URL is the service's base URL plus its own path segment, so every post lands
    // in the database that posts() reads. An empty smtp value leaves mail without a server.
    nlohmann::json c = {{"facebookUrl", platform_->baseUrl() + "facebook/"},
                        {"twitterUrl", platform_->baseUrl() + "twitter/"},
                        {"foursquareUrl", platform_->baseUrl() + "foursquare/"},
                        {"smtpUrl", smtp},
                        {"mailFrom", "ann@example.org"}};
    // The config file is written before launch so the app reads it at start. The temporary stream
    // flushes and closes at the end of the statement.
    std::ofstream(paths_.config / "config.json") << c.dump();
    launch(tab);
    // A fatal failure here returns only from launchWith; the test body carries on, and its later
    // steps fail on their own.
    ASSERT_NE(app_->sharing(), nullptr);
  }
  // Returns what the service stored for one platform, parsed as JSON, in the order it arrived
  // (ORDER BY id). A failed query gives an empty vector, which the size checks then report.
  std::vector<nlohmann::json> posts(const std::string& platform) {
    std::vector<nlohmann::json> out;
    auto rows = platform_->database().query(
        "SELECT payload FROM social_posts WHERE platform = ? ORDER BY id", {platform});
    if (rows)
      for (const auto& r : *rows)
        out.push_back(*platform::json::parse(r["payload"].get<std::string>()));
    return out;
  }
  // The remote detail of a published panorama, its Share sheet, then `channel`.
  void shareFromRemoteDetail(const std::string& channel) {
    // A cached published panorama with id 7. Its handle Hb7 is the last segment of the kPage
    // address that the share texts are expected to carry.
    auto record = std::make_shared<service::PanoramaCache>(
        nlohmann::json{{"panorama_id", 7}, {"title", "Harbour"}, {"handle", "Hb7"}});
    auto* gallery = app_->tabBarController()->rootScreen<PanoramaRemoteListViewController>();
    openRemotePanoramaDetail(gallery->collaborators(), record, "Gallery");
    settle();
    tap("Share");
    // Share opens a sheet through alerts(), and each channel name is one of its button titles.
    ASSERT_NE(alerts().top(), nullptr);
    ASSERT_TRUE(alerts().tapButton(channel));
    settle();
  }
  // Composers appear only after asynchronous steps such as loading a user or authorising, so this
  // polls and settles until a T is on top. When runUntil gives up, the last cast result is null
  // and the caller's ASSERT_NE reports it.
  template <typename T>
  T* composer() {
    T* found = nullptr;
    runUntil([&] {
      settle();
      found = dynamic_cast<T*>(top());
      return found != nullptr;
    });
    return found;
  }
  // Returns true once the remote detail is back on top, meaning the composer was dismissed. It
  // only makes sense for shares started from the remote detail.
  bool composerGone() {
    return runUntil([&] {
      settle();
      return dynamic_cast<PanoramaRemoteDetailViewController*>(top()) != nullptr;
    });
  }
  // The plain-text part of a message as the sink received it (Base64 lines).
  static std::string textPart(const std::string& data) {
    // If there is no text/plain, the first find returns npos; searching from npos gives npos
    // again, and the check below returns an empty string.
    const auto start = data.find("\r\n\r\n", data.find("text/plain"));
    const auto end = data.find("\r\n--", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    // The +4 skips the CRLF CRLF itself, and the length leaves out both that separator and the
    // boundary.
    std::string b64 = data.substr(start + 4, end - start - 4);
    std::erase_if(b64, [](char c) { return c == '\r' || c == '\n'; });
    auto bytes = platform::base64Decode(b64);
    // A decode failure gives an empty string, so the HasSubstr checks fail instead of crashing.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  store::Context& context() { return *app_->managedObjectContext(); }
  app::ProfileViewController* profile() {
    return app_->tabBarController()->rootScreen<app::ProfileViewController>();
  }
  // One of the signed-in user's panoramas; published (with a page) when `handle` is given.
  store::Panorama* ownPanorama(const std::string& title, std::optional<std::string> handle) {
    auto* p = store::Panorama::createNewManagedObjectInContext(context());
    p->setTitle(title);
    p->setState(handle ? 5 : 1);
    if (handle) p->setPanoramaId(77);
    p->setHandle(handle);
    p->setDateCreated(std::chrono::system_clock::now());
    p->location()->setLat(46.05);
    p->location()->setLng(14.5);
    p->setUser(app_->applicationDefaults()->currentUser());
    return p;
  }
  // Posts the tweet composer on show and returns what it said.
  std::string tweetShown() {
    auto* tweet = composer<TweetComposeViewController>();
    if (!tweet) return "(no tweet composer)";
    const std::string text = tweet->textView()->text();
    const std::size_t before = posts("twitter").size();
    tap("Tweet");
    // The count is checked against the size before tapping, so this works after earlier tweets in
    // the same test; the congratulation test tweets four times.
    runUntil([&] { return posts("twitter").size() == before + 1; });
    // The next share must start from the screen below, so this also waits for the composer to
    // leave the top.
    runUntil([&] {
      settle();
      return !dynamic_cast<TweetComposeViewController*>(top());
    });
    return text;
  }
  // kPage is the webUrl set in SetUp plus the handle Hb7 that the panoramas in these tests carry.
  const std::string kPage = "https://www.kelvora.test/image/Hb7";
  std::unique_ptr<devservice::DevService> platform_;
};

// All three channels run in one app session. Twitter goes first, so exactly one tweet exists when
// it is checked. After each channel the composer must be gone and the channel's event logged.
TEST_F(SharingScreensTest, EachChannelOfTheRemoteDetailReachesItsPlatform) {
  // A local SMTP server; its url() goes into the config, so Email sends there.
  sharing::testing::SmtpSink sink;
  const struct {
    const char* channel;
    const char* event;
  } cases[] = {{"Twitter", "PANORAMA-REMOTE-SHARE-TWITTER"},
               {"Facebook", "PANORAMA-REMOTE-SHARE-FACEBOOK"},
               {"Email", "PANORAMA-REMOTE-SHARE-EMAIL"}};
  launchWith(sink.url());
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the channel being tried.
    SCOPED_TRACE(c.channel);
    shareFromRemoteDetail(c.channel);
    const std::string channel = c.channel;
    if (channel == "Twitter") {
      auto* tweet = composer<TweetComposeViewController>();
      ASSERT_NE(tweet, nullptr);
      const std::string text = tweet->textView()->text();
      EXPECT_EQ(text, "Check out this panorama from Kelvora’ panoramic world: " + kPage);
      tap("Tweet");  // authorises on the way (the platform is on this machine)
      ASSERT_TRUE(runUntil([&] { return posts("twitter").size() == 1; }));
      EXPECT_EQ(posts("twitter")[0]["status"], text);
    } else if (channel == "Facebook") {
      auto* fb = composer<FacebookViewController>();
      ASSERT_NE(fb, nullptr);
      // The user's name appears only after the composer has loaded its user, so the check waits
      // for that load first.
      ASSERT_TRUE(runUntil([&] { return fb->composer().user.has_value(); }));
      settle();
      EXPECT_TRUE(screen_->showsText("Kelvora Tester"));
      ASSERT_TRUE(screen_->typeInto("facebookMessage", "Look at this!"));
      tap("Post");
      // A successful post shows the confirmation alert; the stored feed is read only after it
      // appears.
      ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
      EXPECT_EQ(alerts().top()->message(), "You have successfully posted to your wall.");
      alerts().tapButton("OK");
      const auto feed = posts("facebook");
      ASSERT_EQ(feed.size(), 1u);
      EXPECT_EQ(feed[0]["link"], kPage);
      EXPECT_EQ(feed[0]["message"], "Look at this!");
      EXPECT_EQ(feed[0]["name"], "Here’s a panorama from Kelvora’ panoramic world:");
    } else {
      auto* mail = composer<MailComposeViewController>();
      ASSERT_NE(mail, nullptr);
      EXPECT_THAT(mail->composed().body, HasSubstr(kPage));
      ASSERT_TRUE(screen_->typeInto("mailTo", "bo@example.org"));
      tap("Send");
      // The message must reach the sink before the app confirms sending.
      ASSERT_TRUE(sink.waitForMessages(1));
      ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
      EXPECT_EQ(alerts().top()->message(), "Your email was sent.");
      alerts().tapButton("OK");
      const std::string data = sink.messages()[0].data;
      // The headers are matched as raw text. The body is Base64, so it is checked through
      // textPart.
      EXPECT_THAT(data, HasSubstr("To: bo@example.org\r\n"));
      EXPECT_THAT(textPart(data), HasSubstr("Your friend just shared a Kelvora’ panorama"));
      EXPECT_THAT(textPart(data), HasSubstr(kPage));
    }
    EXPECT_TRUE(composerGone());
    EXPECT_TRUE(logged(c.event));
    // Closes what the tab bar controller presented before the next channel opens the detail again
    // through shareFromRemoteDetail.
    app_->tabBarController()->dismissViewControllerAnimated(false);
    settle();
  }
}

TEST_F(SharingScreensTest, AFailedShareShowsTheAlertAndKeepsTheComposer) {
  // A sink that refuses recipients, so the mail fails at the server and not in the app.
  sharing::testing::SmtpSink refusing(0, /*rejectRecipients=*/true);
  launchWith(refusing.url());
  // A tweet over the platform's length: its message, and the composer stays with the text.
  shareFromRemoteDetail("Twitter");
  auto* tweet = composer<TweetComposeViewController>();
  ASSERT_NE(tweet, nullptr);
  // 300 characters is over kMaxLength (280). The platform rejects the tweet, and its error text
  // reaches the alert.
  ASSERT_TRUE(screen_->typeInto("tweetText", std::string(300, 'x')));
  tap("Tweet");
  ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
  EXPECT_EQ(alerts().top()->title(), "Twitter error");
  EXPECT_EQ(alerts().top()->message(), "Status is over 280 characters.");
  alerts().tapButton("OK");
  // The same pointer shows the composer was kept, not rebuilt, after the failure.
  EXPECT_EQ(composer<TweetComposeViewController>(), tweet);
  EXPECT_THAT(tweet->textView()->text(), HasSubstr(std::string(300, 'x')));
  EXPECT_TRUE(posts("twitter").empty());
  tap("Cancel");
  EXPECT_TRUE(composerGone());
  // A failed share logs no share event.
  EXPECT_FALSE(logged("SHARE-TWITTER"));

  // A mail the server refuses: the reason, and the recipient is still there.
  tap("Share");
  ASSERT_TRUE(alerts().tapButton("Email"));
  settle();
  auto* mail = composer<MailComposeViewController>();
  ASSERT_NE(mail, nullptr);
  ASSERT_TRUE(screen_->typeInto("mailTo", "bo@example.org"));
  tap("Send");
  ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
  EXPECT_EQ(alerts().top()->title(), "Email not sent");
  alerts().tapButton("OK");
  EXPECT_EQ(composer<MailComposeViewController>(), mail);
  EXPECT_EQ(mail->toField()->text(), "bo@example.org");
  EXPECT_FALSE(logged("SHARE-EMAIL"));
}

TEST_F(SharingScreensTest, WithoutAnyWayToSendMailTheEmailAlertShows) {
  // An empty SMTP URL leaves mail sending only to a mail client.
  launchWith("");
  // No SMTP server and (in the test's environment) no desktop session for a mail client.
  if (app_->sharing()->canSendMail()) GTEST_SKIP() << "a desktop mail client is available here";
  shareFromRemoteDetail("Email");
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "Email required");
  EXPECT_EQ(alerts().top()->message(),
            "You need to add email account in order to share a panorama from the app.");
}

TEST_F(SharingScreensTest, CheckInThroughTheVenuePickerAndAtAMissionsOwnVenue) {
  // Set before launch, so the app gets a location source the test can drive.
  locationEnabled_ = true;
  launchWith("", 3);
  ASSERT_NE(location_, nullptr);
  // Delivers a position at 46.0511, 14.5051, stamped one second after the test clock's wall time.
  location_->deliver(46.0511, 14.5051, 10, clock().wallSeconds() + 1);
  settle();
  auto* missions = app_->tabBarController()->rootScreen<MissionRemoteListViewController>();
  // This mission has no venue of its own, so the check-in goes through the venue picker.
  auto mission = std::make_shared<service::MissionCache>(
      nlohmann::json{{"mission_id", 9},
                     {"title", "Old town"},
                     {"location", {{"lat", 46.0511}, {"lng", 14.5051}, {"title", "Ljubljana"}}}});
  missions->navigationController()->pushViewController(
      std::make_unique<MissionRemoteDetailViewController>(missions->collaborators(), mission, 1000),
      false);
  settle();
  tap("Check in on Foursquare");
  auto* picker = composer<FoursquareViewController>();
  ASSERT_NE(picker, nullptr);
  // The venues come from the service's Foursquare search around the delivered position.
  ASSERT_TRUE(runUntil([&] {
    settle();
    return !picker->venues().empty();
  }));
  EXPECT_EQ(picker->venues()[0].name, "Old town square");
  const std::string venue = picker->venues()[0].id;
  tap("Old town square");
  auto* checkin = composer<FSQComposeViewController>();
  ASSERT_NE(checkin, nullptr);
  EXPECT_TRUE(screen_->showsText(
      "Check out this mission using the Kelvora' iPhone app!\nhttps://www.kelvora.test/"));
  tap("Check in");
  ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
  EXPECT_EQ(alerts().top()->message(), "You have successfully checked in.");
  alerts().tapButton("OK");
  settle();
  // After OK, both the check-in screen and the picker are gone, and the mission detail is back on
  // top.
  EXPECT_NE(dynamic_cast<MissionRemoteDetailViewController*>(top()), nullptr);
  auto checkins = posts("foursquare");
  ASSERT_EQ(checkins.size(), 1u);
  EXPECT_EQ(checkins[0]["venueId"], venue);
  // The position is formatted with six decimals, so 46.0511 becomes 46.051100.
  EXPECT_EQ(checkins[0]["ll"], "46.051100,14.505100");

  // A mission with its own venue checks in there at once, with the mission's message.
  auto own = std::make_shared<service::MissionCache>(
      nlohmann::json{{"mission_id", 10},
                     {"title", "Square"},
                     {"foursquare", {{"foursquare_id", "FS-" + venue}}},
                     {"location", {{"lat", 46.0511}, {"lng", 14.5051}, {"title", "Ljubljana"}}}});
  // Popping to the root first pushes the second detail onto a clean stack.
  missions->navigationController()->popToRootViewControllerAnimated(false);
  missions->navigationController()->pushViewController(
      std::make_unique<MissionRemoteDetailViewController>(missions->collaborators(), own, 1000),
      false);
  settle();
  tap("Check in on Foursquare");
  // No picker appears: the success alert comes straight from the check-in.
  ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
  EXPECT_EQ(alerts().top()->message(), "You have successfully checked in.");
  alerts().tapButton("OK");
  checkins = posts("foursquare");
  ASSERT_EQ(checkins.size(), 2u);
  EXPECT_EQ(checkins[1]["venueId"], venue);
  EXPECT_EQ(checkins[1]["shout"], "Checked in to a Kelvora' mission");
}

TEST_F(SharingScreensTest, CheckInWithoutLocationServicesSaysSo) {
  launchWith("", 3);
  while (alerts().top()) alerts().tapButton(0);  // the missions tab's own location alert
  auto* missions = app_->tabBarController()->rootScreen<MissionRemoteListViewController>();
  auto mission = std::make_shared<service::MissionCache>(
      nlohmann::json{{"mission_id", 9}, {"title", "Old town"}});
  missions->navigationController()->pushViewController(
      std::make_unique<MissionRemoteDetailViewController>(missions->collaborators(), mission, 1000),
      false);
  settle();
  tap("Check in on Foursquare");
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->message(), "Please turn on location services in order to continue");
  EXPECT_TRUE(posts("foursquare").empty());
}

TEST_F(SharingScreensTest, ProfileMissionsOpenTheirDetailShareTheLastPanoramaAndDelete) {
  launchWith("", 4);
  signInDirectly();
  auto* harbour = ownPanorama("Harbour", "Hb7");
  auto* oldTown = store::Mission::createNewManagedObjectInContext(context());
  oldTown->setTitle("Old town");
  oldTown->setMissionId(9);
  oldTown->setDateCreated(std::chrono::system_clock::now());
  oldTown->setUser(app_->applicationDefaults()->currentUser());
  oldTown->location()->setLat(46.05);
  oldTown->location()->setLng(14.5);
  oldTown->location()->setTitle("Ljubljana");
  oldTown->addPanoramasObject(harbour);
  // A mission whose panorama has no page yet: nothing to share.
  auto* castle = store::Mission::createNewManagedObjectInContext(context());
  castle->setTitle("Castle hill");
  castle->setMissionId(10);
  // Created an hour earlier, so Castle hill is listed after Old town; the swipes at {0, 0} and {0,
  // 1} rely on that order.
  castle->setDateCreated(std::chrono::system_clock::now() - std::chrono::hours(1));
  castle->setUser(app_->applicationDefaults()->currentUser());
  castle->addPanoramasObject(ownPanorama("Tower", std::nullopt));
  // The save comes before settling, so the profile list sees both missions.
  ASSERT_TRUE(context().save().ok());
  settle();
  tap("Missions");
  auto* list = profile()->missionList();
  ASSERT_EQ(list->count(), 2u);

  // A tap opens that mission's detail with what was submitted for it.
  tap("Old town");
  auto* detail = dynamic_cast<MissionRemoteDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(screen_->showsText("OLD TOWN"));
  EXPECT_TRUE(screen_->showsText("Ljubljana"));
  ASSERT_EQ(detail->submitted().size(), 1u);
  EXPECT_EQ(detail->submitted()[0], harbour);
  // Scrolls the submitted section into view, because text is only checked on cells that are built.
  detail->tableView()->scrollToRowAtIndexPath({3, 0});
  settle();
  EXPECT_TRUE(screen_->showsText("Submitted for this mission"));
  tap("Harbour");
  EXPECT_NE(dynamic_cast<PanoramaLocalDetailViewController*>(top()), nullptr);
  profile()->navigationController()->popToRootViewControllerAnimated(false);
  settle();

  // Share: the last panorama's page with the mission's texts, posted on the platform.
  ASSERT_TRUE(screen_->swipeRow(list->tableView(), {0, 0}));
  settle();
  ASSERT_TRUE(screen_->tap("Share"));
  settle();
  ASSERT_NE(alerts().top(), nullptr);
  ASSERT_TRUE(alerts().tapButton("Twitter"));
  settle();
  // The tweet uses the mission's share text with the last panorama's page, not the local panorama
  // text.
  EXPECT_EQ(tweetShown(), "Build a panoramic world with me: " + kPage);
  EXPECT_EQ(posts("twitter").size(), 1u);

  // The mission without a page offers Delete only; Delete asks first, then the device forgets
  // the mission (its panorama stays).
  list->tableView()->reloadData();
  ASSERT_TRUE(screen_->swipeRow(list->tableView(), {0, 1}));
  settle();
  auto* row = list->tableView()->cellForRowAtIndexPath({0, 1});
  ASSERT_NE(row, nullptr);
  // Only Delete is offered, because this mission's panorama has no handle and so no page to share.
  ASSERT_EQ(row->swipeButtons().size(), 1u);
  EXPECT_EQ(row->swipeButtons()[0]->title(), "Delete");
  ASSERT_TRUE(screen_->tap(row->swipeButtons()[0]));
  settle();
  ASSERT_NE(alerts().top(), nullptr);
  alerts().tapButton("Cancel");
  settle();
  // Cancel leaves both missions; only the confirmed Delete below removes one.
  EXPECT_EQ(list->count(), 2u);
  ASSERT_TRUE(screen_->swipeRow(list->tableView(), {0, 1}));
  settle();
  ASSERT_TRUE(screen_->tap(list->tableView()->cellForRowAtIndexPath({0, 1})->swipeButtons()[0]));
  settle();
  ASSERT_TRUE(alerts().tapButton("Delete"));
  settle();
  EXPECT_EQ(list->count(), 1u);
  EXPECT_FALSE(screen_->showsText("Castle hill"));
  EXPECT_TRUE(logged("MISSION-DELETE-SELECTED"));
}

TEST_F(SharingScreensTest, CongratulationAndLocalShareSheetsReachTheComposerWithTheirTexts) {
  // Answers the related-panoramas request for id 77, the id ownPanorama gives, with an empty list.
  server().replyForPath("/mapi/panoramas/77/related", {200, R"({"panoramas": []})"});
  launchWith("", 4);
  signInDirectly();
  auto* harbour = ownPanorama("Harbour", "Hb7");
  ASSERT_TRUE(context().save().ok());
  settle();

  // The congratulation's Share row: the mission's texts with the submitted panorama's page.
  struct Done : ScoreScreenDelegate {
    void scoreViewControllerDidFinish() override {}
  } done;
  auto score = std::make_unique<ScoreRemoteViewController>(profile()->collaborators(), 42,
                                                           harbour, "Old town", done);
  // The pointer is kept before the screen moves into the navigation container, so it can be
  // compared with top().
  auto* scoreScreen = score.get();
  app_->tabBarController()->presentViewController(
      std::make_unique<ui::NavigationController>(std::move(score)), false);
  settle();
  ASSERT_EQ(top(), scoreScreen);
  tap("Share");
  ASSERT_TRUE(alerts().tapButton("Twitter"));
  settle();
  EXPECT_EQ(tweetShown(), "Build a panoramic world with me: " + kPage);
  app_->tabBarController()->dismissViewControllerAnimated(false);
  settle();

  // The local list's row, the local detail and the local information screen: the local texts.
  const std::string local = "I’ve just created a panorama with Kelvora: " + kPage;
  tap("Panoramas");
  auto* list = profile()->localList();
  ASSERT_TRUE(screen_->swipeRow(list->tableView(), {0, 0}));
  settle();
  auto* row = list->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(screen_->tap(row->swipeButtons().at(1)));  // publish, share, delete
  settle();
  ASSERT_TRUE(alerts().tapButton("Twitter"));
  settle();
  // The streamed text names which of the three local screens failed.
  EXPECT_EQ(tweetShown(), local) << "list";

  auto* nav = profile()->navigationController();
  nav->pushViewController(makeLocalDetailViewController(profile()->collaborators(), harbour),
                          false);
  auto* localDetail = dynamic_cast<PanoramaLocalDetailViewController*>(nav->topViewController());
  ASSERT_NE(localDetail, nullptr);
  settle();
  localDetail->displayAction(kActionShare);
  settle();
  ASSERT_TRUE(alerts().tapButton("Twitter"));
  settle();
  EXPECT_EQ(tweetShown(), local) << "detail";
  nav->popToRootViewControllerAnimated(false);

  nav->pushViewController(makeLocalInfoViewController(profile()->collaborators(), harbour), false);
  auto* info = dynamic_cast<PanoramaLocalInfoViewController*>(nav->topViewController());
  ASSERT_NE(info, nullptr);
  settle();
  info->displayAction(kActionShare);
  settle();
  ASSERT_TRUE(alerts().tapButton("Twitter"));
  settle();
  EXPECT_EQ(tweetShown(), local) << "info";
  // Four tweets in all: the score screen, the list row, the local detail and the info screen.
  EXPECT_EQ(posts("twitter").size(), 4u);
  EXPECT_TRUE(logged("PANORAMA-LOCAL-SHARE-TWITTER"));
}

}  // namespace
}  // namespace kv::screens
