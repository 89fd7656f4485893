/*
 * Unit tests for the mission and reward caches, the score texts, GameManager's score and banner
 * posts, and the banner queue that consumes those posts on a simulated clock. The fixture gives
 * GameManager a settings record whose current user is a fresh User. It records every score-change
 * and show-banner note in seen_, so tests can count posts by name.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "missions/BannerQueue.h"
#include "missions/GameKeys.h"
#include "missions/GameManager.h"
#include "missions/Score.h"
#include "service/api/MissionCache.h"
#include "store/testing/StoreTestFixture.h"
#include "store/User.h"

namespace kv::missions {
namespace {

// Converts fractional seconds to the loop's duration type, so advancing by 9.9 s and then 0.2 s
// straddles the ten-second banner time.
platform::Duration inSeconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(platform::Seconds(s));
}

using service::MissionCache;
using service::RewardCache;

TEST(MissionCacheTest, EqualityAndHashFollowTheIdentifier) {
  const MissionCache a({{"mission_id", 7}, {"title", "A"}});
  const MissionCache sameId({{"mission_id", 7}, {"title", "B"}});
  const MissionCache other({{"mission_id", 8}, {"title", "A"}});
  EXPECT_EQ(a, sameId);
  EXPECT_FALSE(a == other);
  // a and sameId share mission_id 7, so the set keeps two of the three records.
  std::unordered_set<MissionCache, service::MissionCacheHash> set{a, sameId, other};
  EXPECT_EQ(set.size(), 2u);
}

TEST(MissionCacheTest, FoursquareVenueLosesItsPrefix) {
  struct Case {
    nlohmann::json foursquare;
    std::optional<std::string> id;
  } cases[] = {
      {{{"foursquare_id", "FS-4b0587"}}, "4b0587"},
      {{{"foursquare_id", "4b0587"}}, std::nullopt},
      {{{"foursquare_id", "FS-"}}, ""},
      {nullptr, std::nullopt},
  };
  // Only the "FS-" prefix form yields an identifier: "FS-4b0587" gives "4b0587", bare "4b0587"
  // gives none, "FS-" alone gives the empty string, and a null venue gives none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.foursquare.dump());
    MissionCache m({{"mission_id", 1}, {"foursquare", c.foursquare}});
    EXPECT_EQ(m.foursquareId(), c.id);
  }
}

TEST(RewardCacheTest, AnswerWithoutRewardHasNoTitle) {
  EXPECT_FALSE(RewardCache(nullptr).hasTitle());
  EXPECT_FALSE(RewardCache(nlohmann::json::array()).hasTitle());
  RewardCache r({{"title", "Explorer"}, {"type", "2"}});
  EXPECT_EQ(r.title.value_or(""), "Explorer");
  EXPECT_EQ(r.type, 2);
}

TEST(ScoreTextTest, DescriptionsByScore) {
  EXPECT_EQ(scoreText(100).description.value_or(""),
            "Congratulations! You are the top player, no one has more points than you!");
  // 37 gives the label "37%", a description naming 37%, and a ring filled to 0.37. Scores of 101
  // and -1 lie outside 0 to 100 and get no description.
  const ScoreText mid = scoreText(37);
  EXPECT_EQ(mid.label, "37%");
  EXPECT_EQ(mid.description.value_or(""), "You have more points than 37% of users.");
  EXPECT_DOUBLE_EQ(mid.ringFraction, 0.37);
  EXPECT_EQ(scoreText(0).description.value_or("").rfind("You don't have any points.", 0), 0u);
  EXPECT_FALSE(scoreText(101).description);
  EXPECT_FALSE(scoreText(-1).description);
}

class GameManagerTest : public store::StoreTest {
 protected:
  // Members are built in declaration order, so game_ and both subscriptions already exist when
  // this body links the settings record and user to game_.
  GameManagerTest() {
    settings_ = store::ApplicationDefaults::createNewManagedObjectInContext(ctx());
    user_ = store::User::createNewManagedObjectInContext(ctx());
    settings_->setCurrentUser(user_);
    game_.setApplicationDefaults(settings_);
  }
  int count(const char* name) {
    int n = 0;
    for (const auto& note : seen_) n += note.name == name;
    return n;
  }
  store::ApplicationDefaults* settings_;
  store::User* user_;
  GameManager game_{notes()};
  std::vector<platform::Note> seen_;
  platform::Subscription a_ =
      notes().observe(kUserScoreDidChangeValueNotification,
                      [this](const platform::Note& n) { seen_.push_back(n); });
  platform::Subscription b_ = notes().observe(
      kShowBannerNotification, [this](const platform::Note& n) { seen_.push_back(n); });
};

TEST_F(GameManagerTest, ScoreNotifiesOncePerChange) {
  game_.handleScore(37);
  EXPECT_EQ(user_->score().value_or(-1), 37);
  EXPECT_EQ(count(kUserScoreDidChangeValueNotification), 1);
  game_.handleScore(37.0);  // a float ranking equal to the stored integer
  game_.handleScore(37);
  game_.handleScore(nullptr);
  game_.handleScore("not a number");
  // None of the four calls above posted: 37.0 and 37 equal the stored score, and null and
  // non-numeric text are not read as numbers.
  EXPECT_EQ(count(kUserScoreDidChangeValueNotification), 1);
  game_.handleScore(52);
  EXPECT_EQ(user_->score().value_or(-1), 52);
  EXPECT_EQ(count(kUserScoreDidChangeValueNotification), 2);
  EXPECT_TRUE(ctx().hasChanges());  // the caller's save writes it
}

TEST_F(GameManagerTest, OnlyRewardsWithTitleBecomeBanners) {
  game_.handleReward(nullptr);
  // A reward with a type but no title is dropped, just like a null answer.
  game_.handleReward(nlohmann::json{{"type", 2}});
  EXPECT_EQ(count(kShowBannerNotification), 0);
  game_.handleReward(nlohmann::json{{"title", "Mission accomplished"}, {"type", 2}});
  ASSERT_EQ(count(kShowBannerNotification), 1);
  EXPECT_EQ(seen_.back().userInfo.value("title", ""), "Mission accomplished");
  EXPECT_EQ(seen_.back().userInfo.value("type", -1), 2);
}

TEST_F(GameManagerTest, BannersShowOneAtATimeForTenSecondsUnlessAScreenIsModal) {
  BannerQueue banners(notes(), &loop());
  bool modal = false;
  banners.setPresentingModally([&] { return modal; });
  int shown = 0;
  banners.setOnShow([&](const Banner&) { ++shown; });

  game_.handleReward(nlohmann::json{{"title", "First"}, {"type", 2}});
  game_.handleReward(nlohmann::json{{"title", "Second"}, {"type", 1}});
  ASSERT_TRUE(banners.current());
  EXPECT_EQ(banners.current()->title, "First");
  EXPECT_EQ(banners.current()->icon, "Notification-Icon-Mission.png");
  EXPECT_EQ(banners.waiting(), 1u);
  // At 9.9 s the first banner still shows. After 0.2 s more the ten seconds have passed, and the
  // waiting banner takes its place.
  loop().advance(inSeconds(9.9));
  EXPECT_EQ(banners.current()->title, "First");
  loop().advance(inSeconds(0.2));
  ASSERT_TRUE(banners.current());
  EXPECT_EQ(banners.current()->title, "Second");
  // Type 2 maps to the mission icon and type 1 to the panorama icon. The unknown type 9 further
  // down gets an empty icon.
  EXPECT_EQ(banners.current()->icon, "Notification-Icon-Panorama.png");
  banners.dismiss();  // tapped away
  EXPECT_FALSE(banners.current());

  // While a modal screen shows, an arriving banner is dropped rather than queued. So shown stays
  // at two (First and Second), even after twenty more seconds.
  modal = true;
  game_.handleReward(nlohmann::json{{"title", "Hidden"}, {"type", 2}});
  EXPECT_FALSE(banners.current());
  modal = false;
  loop().advance(inSeconds(20));
  EXPECT_FALSE(banners.current());  // not kept for later
  EXPECT_EQ(shown, 2);

  game_.handleReward(nlohmann::json{{"title", "Odd"}, {"type", 9}});
  ASSERT_TRUE(banners.current());
  EXPECT_TRUE(banners.current()->icon.empty());
}

}  // namespace
}  // namespace kv::missions
