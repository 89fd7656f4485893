// The missions tab, a mission's submission to the congratulation, and the profile's lists and
// settings, driven through the window against the loopback service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/TabBarController.h"
#include "missions/Missions.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaLocalEditViewController.h"
#include "screens/testing/RemoteScreensTestSupport.h"
#include "screens/SettingsViewController.h"
#include "service/api/ServiceNotifications.h"
#include "store/ApplicationDefaults.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/User.h"

namespace kv::screens {
namespace {

using ::testing::HasSubstr;

// One mission with id 9 at the very coordinates the tests later deliver as the device position.
// Its id reappears in the submit body and the store query, and its title and place title reappear
// in the stored mission.
constexpr char kMissionsNearby[] = R"({"missions": [
  {"mission_id": 9, "title": "Old town", "description": "The square at dusk",
   "location": {"lat": 46.05, "lng": 14.5, "title": "Ljubljana"}, "distance": 120}]})";

// The helpers reach the missions tab and the profile as root screens of the tab bar, and the main
// store context that the tests write to directly.
class MissionScreensTest : public testing::AppScreensTest {
 protected:
  MissionRemoteListViewController* missionsTab() {
    return app_->tabBarController()->rootScreen<MissionRemoteListViewController>();
  }
  app::ProfileViewController* profile() {
    return app_->tabBarController()->rootScreen<app::ProfileViewController>();
  }
  store::Context& context() { return *app_->managedObjectContext(); }
  // Each call sets state 5 and panorama id 77 for the signed-in user. The submit body and the
  // related-panoramas path in the second test rely on that id.
  store::Panorama* publishedPanoramaAt(double lat, double lng, const std::string& title) {
    auto* p = store::Panorama::createNewManagedObjectInContext(context());
    p->setTitle(title);
    p->setState(5);
    p->setPanoramaId(77);
    p->setDateCreated(std::chrono::system_clock::now());
    p->location()->setLat(lat);
    p->location()->setLng(lng);
    p->setUser(app_->applicationDefaults()->currentUser());
    // This is EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void, and this helper returns the panorama.
    EXPECT_TRUE(context().save().ok());
    settle();
    return p;
  }
};

// The same launch runs twice: first with location services off, which must raise the alert, then
// on, which must fetch and list the nearby mission.
TEST_F(MissionScreensTest, MissionsTabAlertsWithoutAPositionAndListsMissionsWithOne) {
  server().replyForPath("/mapi/missions", {200, kMissionsNearby});
  // Without location services the tab says how to enable them.
  launch(3);
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->title(), "Location unavailable");
  EXPECT_THAT(alerts().top()->message(), HasSubstr("Settings > Privacy > Location Services"));
  // The alert is dismissed here; the check further down that no alert is on top covers the second
  // launch.
  alerts().tapButton(0);
  // With a position: the missions near it, and the encouraging header.
  locationEnabled_ = true;
  launch(3);
  ASSERT_NE(location_, nullptr);
  // The delivered position equals the mission's coordinates, stamped one second ahead of the wall
  // clock.
  location_->deliver(46.05, 14.5, 10, clock().wallSeconds() + 1);
  // This waits until the list controller holds exactly the one mission from kMissionsNearby before
  // the screen text is checked.
  ASSERT_TRUE(runUntil([&] { return missionsTab()->listController()->missions().size() == 1; }));
  settle();
  EXPECT_EQ(alerts().top(), nullptr);
  std::string missionsTarget;
  // Only the last request to the missions path is kept, so the query checked is the one sent after
  // the position arrived.
  for (const auto& r : server().requests()) {
    if (r.path == "/mapi/missions") missionsTarget = r.target;
  }
  EXPECT_THAT(missionsTarget, HasSubstr("/mapi/missions?lat=46.05"));
  EXPECT_TRUE(screen_->showsText("Old town"));
  EXPECT_TRUE(screen_->find("missionsHeader"));
}

// This walks the whole flow: pick the mission, pick an eligible panorama, go through the edit
// screen, submit, and land on the score screen. It then checks the request, the screen text, the
// banner, the user's score and the mission record in the store.
TEST_F(MissionScreensTest, SubmittingAnOwnPanoramaShowsTheCongratulationAndRecordsTheMission) {
  server().replyForPath("/mapi/missions", {200, kMissionsNearby});
  server().replyForPath("/mapi/missions/submit",
                        {200, R"({"ranking": 42, "reward": {"title": "Explorer", "type": 2}})"});
  // The related page for panorama 77 is served so the score screen can fill its related list; the
  // test waits for two entries and the text Pano 500.
  server().replyForPath("/mapi/panoramas/77/related", {200, testing::panoramaPage(500, 2)});
  locationEnabled_ = true;
  launch(3);
  signInDirectly();
  publishedPanoramaAt(46.051, 14.501, "Square");
  // Latitude 47.5 lies far from the mission's 46.05, so only the first panorama may appear as
  // eligible.
  publishedPanoramaAt(47.5, 14.5, "Far away");  // outside the mission's box
  location_->deliver(46.05, 14.5, 10, clock().wallSeconds() + 1);
  ASSERT_TRUE(runUntil([&] { return missionsTab()->listController()->missions().size() == 1; }));
  settle();
  tap("Old town");
  auto* detail = dynamic_cast<MissionRemoteDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  // Exactly one eligible panorama is required, the one near the mission.
  ASSERT_EQ(detail->eligible().size(), 1u);
  EXPECT_TRUE(screen_->showsText("Square"));
  EXPECT_FALSE(screen_->showsText("Far away"));
  tap("Square");
  tap("Next");
  ASSERT_TRUE(dynamic_cast<PanoramaLocalEditViewController*>(top()));
  tap("Submit");
  // The score screen appears only after the submit reply arrives, hence the wait.
  ASSERT_TRUE(runUntil([&] { return dynamic_cast<ScoreRemoteViewController*>(top()) != nullptr; }));
  auto* score = dynamic_cast<ScoreRemoteViewController*>(top());
  ASSERT_TRUE(runUntil([&] { return score->related().size() == 2; }));
  settle();
  auto submit = server().requests();
  // The first request to the submit path is taken; its body must name mission 9 and panorama 77.
  auto it = std::find_if(submit.begin(), submit.end(),
                         [](const auto& r) { return r.path == "/mapi/missions/submit"; });
  ASSERT_NE(it, submit.end());
  EXPECT_THAT(it->body, AllOf(HasSubstr("mission_id=9"), HasSubstr("panorama_id=77")));
  // The ranking 42 from the submit reply shows both as a percentage and in the sentence. The
  // reward title from the same reply becomes the tab bar banner.
  for (const char* t : {"CONGRATULATIONS", "42%", "You have more points than 42% of users.",
                        "Related panoramas", "Pano 500"}) {
    EXPECT_TRUE(screen_->showsText(t)) << t;
  }
  EXPECT_FALSE(screen_->showsText("Back"));  // the submission is done; only Done leads on
  EXPECT_EQ(app_->tabBarController()->bannerTitle(), "Explorer");
  EXPECT_EQ(app_->applicationDefaults()->currentUser()->score(), 42);
  // The completed mission is in the store with its place and user, and the profile counts it.
  auto* missions = profile()->missionList();
  // The profile's mission list counts the record that the submission wrote to the store.
  ASSERT_EQ(missions->count(), 1u);
  auto found = store::Queries::missionsWithId(context(), 9);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  store::Mission* record = found->front();
  EXPECT_EQ(record->title(), "Old town");
  EXPECT_EQ(record->user(), app_->applicationDefaults()->currentUser());
  ASSERT_NE(record->location(), nullptr);
  EXPECT_EQ(record->location()->title(), "Ljubljana");
  ASSERT_EQ(record->panoramas().size(), 1u);
  EXPECT_EQ(record->panoramas()[0]->title(), "Square");
  tap("Done");
  // Done closes the whole submission stack back to the missions tab's root screen.
  EXPECT_EQ(top(), missionsTab());
}

TEST_F(MissionScreensTest, ProfileListsFollowTheStoreAndSignOutClearsTheProfile) {
  launch(4);
  EXPECT_TRUE(screen_->showsText("PROFILE"));
  // Signed out, the ranking invites to sign in.
  tap("Ranking");
  // Tapping Ranking switches the profile to the score list and logs the selection event.
  EXPECT_EQ(profile()->listType(), app::ProfileViewController::ListType::kScore);
  EXPECT_TRUE(logged("PROFILE-SELECTION-CHANGED"));
  EXPECT_TRUE(profile()->scoreList()->placeholder()->isVisibleInWindow());
  // The user's ranking reply is registered before signing in, so the fetch made after sign-in
  // finds it.
  server().replyForPath("/mapi/users/ann", {200, R"({"ranking": 63})"});
  signInDirectly();
  EXPECT_TRUE(screen_->showsText("ANN"));
  ASSERT_TRUE(runUntil([&] { return profile()->scoreList()->shownScore() == 63; }));
  settle();
  EXPECT_TRUE(screen_->showsText("63%"));
  // A mission recorded in the store shows in the missions list at once.
  tap("Missions");
  // No missions are stored yet, so the missions list shows its placeholder.
  EXPECT_TRUE(profile()->missionList()->placeholder()->isVisibleInWindow());
  // The mission is written straight to the store, with no server involved; the list must pick it
  // up from the save alone.
  auto* mission = store::Mission::createNewManagedObjectInContext(context());
  mission->setTitle("Old town");
  mission->setMissionId(9);
  mission->setDateCreated(std::chrono::system_clock::now());
  mission->setUser(app_->applicationDefaults()->currentUser());
  ASSERT_TRUE(context().save().ok());
  settle();
  EXPECT_TRUE(screen_->showsText("Old town"));
  EXPECT_FALSE(profile()->missionList()->placeholder()->isVisibleInWindow());
  // The profile opens on the list it showed last.
  EXPECT_EQ(app_->applicationDefaults()->lastSelectedProfileIndex(), 2);
  // Settings: three account rows while signed in; sign-out after the confirmation.
  tap("Settings");
  auto* settings = dynamic_cast<SettingsViewController*>(top());
  ASSERT_NE(settings, nullptr);
  // Section 1 holds three rows while signed in and one row after sign-out.
  EXPECT_EQ(settings->tableView()->numberOfRowsInSection(1), 3);
  // This scrolls the first row of section 1 into view before it is tapped by its label.
  settings->tableView()->scrollToRowAtIndexPath({1, 0});
  settle();
  tap("Log out Ann");
  ASSERT_NE(alerts().top(), nullptr);
  EXPECT_EQ(alerts().top()->message(), "Are you sure you want to log out?");
  // Button index 1 goes ahead with the sign-out; the wait below confirms the credentials are gone.
  alerts().tapButton(1);
  ASSERT_TRUE(runUntil([&] { return !app_->credentialsManager()->credentialsAvailable(); }));
  settle();
  EXPECT_EQ(settings->tableView()->numberOfRowsInSection(1), 1);
  tap("Done");
  EXPECT_TRUE(screen_->showsText("PROFILE"));
  // After sign-out the mission list no longer shows the stored mission and falls back to its
  // placeholder.
  EXPECT_FALSE(screen_->showsText("Old town"));
  EXPECT_TRUE(profile()->missionList()->placeholder()->isVisibleInWindow());
  // A rejected login anywhere presents sign-in over the profile.
  notes().post(service::kUnauthorizedAccessNotification);
  settle();
  EXPECT_TRUE(dynamic_cast<CredentialsViewController*>(top()));
}

// Each settings switch toggles its default only when Done is tapped, not when the switch itself is
// tapped.
TEST_F(MissionScreensTest, SettingsSwitchesReachTheRecordOnlyOnDone) {
  launch(4);
  signInDirectly();
  // Each case pairs a switch's identifier with a reader for the default it controls.
  const struct {
    const char* identifier;
    std::function<bool(const store::ApplicationDefaults&)> value;
  } cases[] = {
      {"Enable gyro", [](const auto& d) { return d.isGyroEnabled(); }},
      {"Upload to Kelvora", [](const auto& d) { return d.automaticPublish(); }},
      {"Send email on publish", [](const auto& d) { return d.automaticEmail(); }},
      {"Save to Camera roll", [](const auto& d) { return d.automaticStorage(); }},
  };
  auto& defaults = *app_->applicationDefaults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    // The value is read before every round, so a case does not depend on where the earlier cases
    // left their defaults.
    const bool before = c.value(defaults);
    tap("Settings");
    auto* settings = dynamic_cast<SettingsViewController*>(top());
    ASSERT_NE(settings, nullptr);
    tap(c.identifier);
    EXPECT_EQ(c.value(defaults), before);  // not yet
    tap("Done");
    EXPECT_EQ(c.value(defaults), !before);
  }
  // The service's pages open in a page screen with the site's address.
  tap("Settings");
  // About opens a web page screen with the service's about address and logs its event.
  tap("About");
  auto* page = dynamic_cast<WebViewController*>(top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->request(), "https://127.0.0.1:8443/about?o=mapp");
  EXPECT_TRUE(logged("ABOUT-SELECTED"));
}

}  // namespace
}  // namespace kv::screens
