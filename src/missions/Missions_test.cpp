/*
 * Integration tests for Missions and the missions tab. They cover eligibility and wrap-around
 * queries over a real store context, recording completions, and submission against a loopback
 * server with scripted replies and against the development service. They also cover the list
 * controller's failure and no-location paths, and check that the seeded missions sit on gazetteer
 * towns. Panoramas come from panoramaAt, which saves them at once, and submissions go through the
 * fixture's publisher.
 */
#include "missions/Missions.h"

#include "devservice/MissionSeeds.h"
#include "location/Gazetteer.h"
#include "location/LocationManager.h"
#include "missions/GameManager.h"
#include "missions/MissionListController.h"
#include "missions/Score.h"

#include <gtest/gtest.h>

#include "service/publishing/testing/PublishingTestSupport.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Queries.h"

namespace kv::missions {
namespace {

using service::MissionCache;
using service::RewardCache;

// Every mission built here has the venue "FS-4b0587", which is recorded as "4b0587", and a place
// titled "Ljubljana".
MissionCache missionAt(std::int64_t id, double lat, double lng, const char* fs = "FS-4b0587") {
  return MissionCache({{"mission_id", id},
                       {"handle", "m-" + std::to_string(id)},
                       {"title", "Old town square"},
                       {"location", {{"lat", lat}, {"lng", lng}, {"title", "Ljubljana"}}},
                       {"foursquare", {{"foursquare_id", fs}}}});
}

class MissionsTest : public service::testing::PublishingTest {
 protected:
  store::Panorama* panoramaAt(double lat, double lng, std::int64_t state,
                              store::User* owner = nullptr) {
    // The coordinates go on the panorama's existing location object. The owner may be null, which
    // makes the panorama unowned.
    store::Panorama* p = addPanorama(state);
    p->location()->setLat(lat);
    p->location()->setLng(lng);
    p->setUser(owner);
    EXPECT_TRUE(context_->save());
    return p;
  }
  std::vector<store::Panorama*> eligible(const MissionCache& m) {
    // The radius is always 1000 m, so the box reaches about 0.0090° in latitude and, at 46°, about
    // 0.0130° in longitude.
    auto found = Missions::eligiblePanoramas(*context_, m, user_, 1000);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<store::Panorama*>{};
  }
  struct Submitted {
    int calls = 0;
    std::int64_t missionId = 0;
    nlohmann::json ranking;
    RewardCache reward;
    std::optional<service::ErrorCache> error;
  };
  // Success and failure both increment calls. A test that waits for calls > 0 and then expects
  // exactly one therefore proves that no second callback arrived.
  void submit(const MissionCache& m, store::Panorama& p, Submitted& out) {
    Missions::submitMissionWithPanorama(
        m, p, credentials_.value, publisher_,
        [&out](std::int64_t id, const nlohmann::json& ranking, RewardCache reward) {
          ++out.calls;
          out.missionId = id;
          out.ranking = ranking;
          out.reward = std::move(reward);
        },
        [&out](const service::ErrorCache& e) {
          ++out.calls;
          out.error = e;
        });
  }
  service::PanoramaPublisher publisher_{defaults_, clock()};
};

TEST_F(MissionsTest, EligiblePanoramasAreTheUsersOwnInsideTheBoxNotYetSubmitted) {
  const MissionCache here = missionAt(7, 46.0511, 14.5051);
  auto* local = panoramaAt(46.0551, 14.5051, 1, user_);     // 445 m north
  auto* published = panoramaAt(46.0511, 14.5101, 5);         // unowned, 390 m east
  panoramaAt(46.0511, 14.5051, 2, user_);                    // processing: not offered
  panoramaAt(46.0700, 14.5051, 1, user_);                    // 2 km north
  auto* deleted = panoramaAt(46.0511, 14.5051, 1, user_);
  deleted->setDateDeleted(store::dateFromSecondsSince1970(1));
  auto* other = store::User::createNewManagedObjectInContext(*context_);
  panoramaAt(46.0511, 14.5051, 6, other);                    // someone else's
  ASSERT_TRUE(context_->save());

  // Of the six panoramas, the state-2, 2 km, deleted and other-user ones drop out. That leaves the
  // owned local one 0.004° north and the unowned published one 0.005° east, both inside the
  // 0.009°/0.013° box.
  auto found = eligible(here);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), local), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), published), found.end());

  // Once submitted to mission 7 a panorama is not offered for it again, but is for mission 8.
  Missions::recordCompletedMission(*context_, here, *local, 7);
  ASSERT_TRUE(context_->save());
  found = eligible(here);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], published);
  EXPECT_EQ(eligible(missionAt(8, 46.0511, 14.5051)).size(), 2u);
}

TEST_F(MissionsTest, EligibilityWrapsAcrossThe180thMeridian) {
  auto* west = panoramaAt(-16.8, -179.999, 1, user_);
  panoramaAt(-16.8, 179.95, 1, user_);  // 5 km west of the mission
  // The box around 179.998 reaches about 180.0074, so -179.999 matches through the shifted range
  // near -179.993. 179.95 lies 0.048° west, past the 0.0094° half-width.
  auto found = eligible(missionAt(3, -16.8, 179.998));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], west);
}

TEST_F(MissionsTest, TwoSubmissionsToOneMissionLeaveOneRecordWithBoth) {
  const MissionCache m = missionAt(7, 46.0511, 14.5051);
  auto* a = panoramaAt(46.0511, 14.5051, 5, user_);
  auto* b = panoramaAt(46.0512, 14.5052, 5, user_);
  // Without an identifier nothing is recorded, and null comes back.
  EXPECT_FALSE(Missions::recordCompletedMission(*context_, m, *a, std::nullopt));
  store::Mission* first = Missions::recordCompletedMission(*context_, m, *a, 7);
  ASSERT_TRUE(context_->save());
  store::Mission* second = Missions::recordCompletedMission(*context_, m, *b, 7);
  ASSERT_TRUE(context_->save());
  // The second call finds the saved record by its identifier and adds b to it, so the same object
  // comes back.
  EXPECT_EQ(first, second);
  auto all = store::Queries::missionsWithId(*context_, 7);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  store::Mission* record = all->front();
  EXPECT_EQ(record->panoramas().size(), 2u);
  EXPECT_EQ(record->title().value_or(""), "Old town square");
  EXPECT_EQ(record->foursquareId().value_or(""), "4b0587");
  EXPECT_EQ(record->user(), user_);
  EXPECT_EQ(record->location()->title().value_or(""), "Ljubljana");
  EXPECT_DOUBLE_EQ(record->location()->lat().value_or(0), 46.0511);
  // b's place title also becomes the mission's place title.
  EXPECT_EQ(b->location()->title().value_or(""), "Ljubljana");
  auto mine = context_->fetch<store::Mission>(Missions::localMissionsRequest(user_));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 1u);
  auto submitted = context_->fetch<store::Panorama>(Missions::missionPanoramasRequest(user_, 7));
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->size(), 2u);
}

TEST_F(MissionsTest, PublishedPanoramaIsSubmittedWithOneRequest) {
  useLoopbackServer();
  // Only one reply is scripted: the published panorama (state 5) with identifier 42 must go
  // straight to the submit request, with no upload.
  server_->replyNext(200, R"({"ranking": 37.0, "reward": {"title": "Explorer", "type": 2}})");
  auto* p = panoramaAt(46.0511, 14.5051, 5, user_);
  p->setPanoramaId(42);
  Submitted out;
  submit(missionAt(7, 46.0511, 14.5051), *p, out);
  ASSERT_TRUE(runUntil([&] { return out.calls > 0; }));
  settle();
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.missionId, 7);
  // The ranking 37.0 and the reward reach success as the server sent them.
  EXPECT_EQ(out.ranking, 37.0);
  EXPECT_EQ(out.reward.title.value_or(""), "Explorer");
  EXPECT_EQ(out.reward.type, 2);
  auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/mapi/missions/submit");
  EXPECT_NE(sent[0].body.find("mission_id=7"), std::string::npos);
  // The mission and panorama identifiers travel as form fields of that single POST.
  EXPECT_NE(sent[0].body.find("panorama_id=42"), std::string::npos);
}

TEST_F(MissionsTest, FailedUploadSubmitsNothing) {
  useLoopbackServer();
  // Every request fails with 500, so the upload of the local panorama (state 1) fails and its
  // error reaches failure.
  server_->setDefaultReply({500, R"({"error": {"title": "Down", "message": "Try later."}})"});
  auto* p = panoramaAt(46.0511, 14.5051, 1, user_);
  Submitted out;
  submit(missionAt(7, 46.0511, 14.5051), *p, out);
  ASSERT_TRUE(runUntil([&] { return out.calls > 0; }));
  settle();
  EXPECT_EQ(out.calls, 1);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, 500);
  // No submit request was made, and the panorama keeps its missionSubmit flag after the failed
  // upload.
  for (const auto& r : server_->requests()) EXPECT_NE(r.path, "/mapi/missions/submit");
  EXPECT_TRUE(p->missionSubmit());
}

TEST_F(MissionsTest, LocalPanoramaIsUploadedOnceThenSubmittedAgainstTheService) {
  useDevService();
  // The missions near the demo's place: a seeded one within a kilometre.
  std::vector<std::shared_ptr<MissionCache>> near;
  bool listed = false;
  MissionCache::missionListWithLat(
      46.0511, 14.5051,
      [&](auto missions) {
        near = std::move(missions);
        listed = true;
      },
      [&](const service::ErrorCache&) { listed = true; });
  ASSERT_TRUE(runUntil([&] { return listed; }));
  ASSERT_FALSE(near.empty());
  EXPECT_LT(near[0]->location.distance.value_or(1e9), 1000);

  // The panorama is placed on the mission itself and starts as local, so submission uploads it
  // first.
  auto* p = panoramaAt(near[0]->location.coordinate.latitude,
                       near[0]->location.coordinate.longitude, 1, user_);
  Submitted out;
  submit(*near[0], *p, out);
  ASSERT_TRUE(runUntil([&] { return out.calls > 0; }));
  settle();
  ASSERT_FALSE(out.error) << out.error->code;
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.missionId, near[0]->missionId);
  // 10 points for the upload and 50 for the mission: more than the seeded photographers with 15
  // and 40 points, fewer than the one with 120; two users of four have fewer points.
  EXPECT_EQ(out.ranking, 50.0);
  EXPECT_EQ(out.reward.type, RewardCache::kMission);
  EXPECT_TRUE(out.reward.hasTitle());
  EXPECT_TRUE(p->panoramaId().has_value());
  EXPECT_TRUE(scores_.scores.empty());  // the upload's own ranking is not used

  // The ranking becomes the user's stored score, as the service reports it afterwards too.
  GameManager game(notes());
  game.setApplicationDefaults(settings_);
  // The stored score is then cleared and fetched again from the service, which must return the
  // same value handleScore stored from the ranking.
  game.handleScore(out.ranking);
  ASSERT_TRUE(user_->score());
  const std::int64_t stored = *user_->score();
  user_->setScore(std::nullopt);
  bool fetched = false;
  fetchScoreWithCredentials(*user_, credentials_.value, [&] { fetched = true; },
                            [&](const service::ErrorCache&) { fetched = true; });
  ASSERT_TRUE(runUntil([&] { return fetched; }));
  EXPECT_EQ(user_->score().value_or(-1), stored);

  // The same panorama again: the service answers a ranking and no new reward.
  Submitted again;
  submit(*near[0], *p, again);
  ASSERT_TRUE(runUntil([&] { return again.calls > 0; }));
  ASSERT_FALSE(again.error);
  EXPECT_FALSE(again.reward.hasTitle());

  // A mission that does not exist is a clear failure.
  Submitted unknown;
  submit(missionAt(999999, 0, 0), *p, unknown);
  ASSERT_TRUE(runUntil([&] { return unknown.calls > 0; }));
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->code, 404);
}

TEST_F(MissionsTest, MissionsTabKeepsItsListWhenTheServiceRefuses) {
  useLoopbackServer();
  // Two replies in order: the first load gets one mission, the second load gets a 500.
  server_->replyNext(200, R"({"missions": [{"mission_id": 4, "title": "Bridge"}]})");
  server_->replyNext(500, R"({"error": {"title": "Down", "message": "Try later."}})");
  location::LocationManager::Collaborators c;
  c.context = context_.get();
  c.notes = &notes();
  c.userDefaults = &defaults_;
  // The predefined place gives the location manager a position to answer with in this test.
  c.predefinedPlaces = {{46.0511, 14.5051}};
  c.loop = &loop();
  location::LocationManager locations(std::move(c));
  MissionListController list(locations, *context_, &errors_);
  list.loadMissions();
  // runUntil waits for the first load to finish; loading_ falls back to false on every outcome.
  ASSERT_TRUE(runUntil([&] { return !list.isLoading(); }));
  ASSERT_EQ(list.missions().size(), 1u);
  list.loadMissions();
  ASSERT_TRUE(runUntil([&] { return !list.isLoading(); }));
  ASSERT_TRUE(list.lastError());
  EXPECT_EQ(list.lastError()->code, 500);
  // The failed second load left the list from the first load in place.
  ASSERT_EQ(list.missions().size(), 1u);
  EXPECT_EQ(list.missions()[0]->missionId, 4);
}

TEST_F(MissionsTest, MissionsTabLoadsNearThePredefinedPlaceWithoutLocationService) {
  useDevService();
  location::LocationManager::Collaborators c;
  c.context = context_.get();
  c.notes = &notes();
  c.userDefaults = &defaults_;
  c.predefinedPlaces = {{46.0511, 14.5051}};
  c.loop = &loop();
  location::LocationManager locations(std::move(c));
  MissionListController list(locations, *context_, &errors_);
  list.setCurrentUser(user_);
  int changes = 0;
  list.setOnChange([&] { ++changes; });
  list.loadMissions();
  // The location-services alert is already shown before any answer has been processed.
  ASSERT_EQ(alerts_.shownAlerts().size(), 1u);
  EXPECT_EQ(alerts_.shownAlerts()[0]->title(), "Location unavailable");
  ASSERT_TRUE(runUntil([&] { return !list.isLoading(); }));
  ASSERT_FALSE(list.missions().empty());
  EXPECT_EQ(list.missions()[0]->location.title.value_or(""), "Ljubljana");
  ASSERT_TRUE(list.headerText());  // no completed mission yet
  // A completed Mission record for the user makes localMissionsRequest count one, which removes
  // the header.
  Missions::recordCompletedMission(*context_, *list.missions()[0], *addPanorama(5), 1);
  ASSERT_TRUE(context_->save());
  EXPECT_FALSE(list.headerText());
}

TEST(MissionSeedsTest, SeededMissionsLieOnGazetteerTownsOneAtTheDemoPlace) {
  const auto& gazetteer = location::Gazetteer::shared();
  for (const auto& seed : devservice::kMissionSeeds) {
    SCOPED_TRACE(seed.title);
    // Each seed must lie within 100 m of a gazetteer town whose name and country code match the
    // seed's.
    auto town = gazetteer.nearestPlace(seed.latitude, seed.longitude, 100);
    ASSERT_TRUE(town);
    EXPECT_EQ(town->name, seed.town);
    EXPECT_EQ(town->countryCode, seed.countryCode);
  }
  // The first seed is the one near the demo place that the development-service tests use.
  const auto& first = devservice::kMissionSeeds[0];
  EXPECT_LT(location::Gazetteer::distanceMeters(first.latitude, first.longitude, 46.0511, 14.5051),
            1000);
}

}  // namespace
}  // namespace kv::missions
