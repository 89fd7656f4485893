/*
 * Exercises the settings record against a live store context from StoreTest: the values a new
 * record starts with and keeps after a save, the user-defaults values written at launch and from a
 * service answer, and sign-in and sign-out. Each test reaches the record through settings(), which
 * inserts it into ctx() at most once, so later calls in the same test act on the same record.
 * Sign-in tests build users and panoramas in that context and save them first, so hasChanges()
 * afterwards shows whether the call saved or left the context untouched.
 */
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "store/ApplicationDefaults.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/testing/StoreTestFixture.h"
#include "store/User.h"

namespace kv::store {
namespace {

class ApplicationDefaultsTest : public StoreTest {
 protected:
  // Creates the record on first use only; a test that never calls it has no settings record in the
  // store.
  ApplicationDefaults* settings() {
    if (!settings_) settings_ = ApplicationDefaults::createNewManagedObjectInContext(ctx());
    return settings_;
  }
  ApplicationDefaults* settings_ = nullptr;
};

TEST_F(ApplicationDefaultsTest, NewRecordHasTheInitialValues) {
  ApplicationDefaults* s = settings();
  EXPECT_TRUE(s->firstTimeLaunch());
  EXPECT_TRUE(s->firstTimeActivation());
  EXPECT_FALSE(s->automaticStorage());
  EXPECT_FALSE(s->isGyroEnabled());
  EXPECT_FALSE(s->automaticPublish());
  EXPECT_FALSE(s->automaticEmail());
  EXPECT_FALSE(s->isOverlayTutorialShown());
  EXPECT_FALSE(s->isContextualMenuAccessed());
  EXPECT_FALSE(s->presentCredentialsModally());
  EXPECT_EQ(s->lastSelectedTabIndex(), 0);
  EXPECT_EQ(s->lastSelectedProfileIndex(), 0);
  EXPECT_EQ(s->currentUser(), nullptr);
  saveOrFail();
  // A second context on the same coordinator has nothing registered, so the flags it reads come
  // from the saved row, not from the object in ctx().
  Context reader(coordinator(), notes());
  auto stored = Queries::settingsRecord(reader);
  ASSERT_TRUE(stored.ok());
  ASSERT_NE(*stored, nullptr);
  EXPECT_TRUE((*stored)->firstTimeLaunch());
  EXPECT_TRUE((*stored)->firstTimeActivation());
}

TEST_F(ApplicationDefaultsTest, FirstAndSecondLaunchDefaults) {
  platform::UserDefaults defaults;
  // The counter makes the seed predictable: the first launch draws 11 and the second 12, as the
  // checks after each launch expect.
  std::uint32_t next = 11;
  auto random = [&] { return next++; };
  ApplicationDefaults::initializeApplicationDefaults(defaults, platform::Analytics::shared(),
                                                     random);
  EXPECT_EQ(defaults.objectForKey(kDefaultsLocationRadiusKey), nlohmann::json(1000.0));
  EXPECT_EQ(defaults.objectForKey(kDefaultsLocationCountKey), nlohmann::json(3));
  EXPECT_EQ(defaults.objectForKey(kDefaultsMinPublishIntervalKey), nlohmann::json(10));
  EXPECT_EQ(defaults.objectForKey(kDefaultsFirstTimeLaunchKey), nlohmann::json(true));
  EXPECT_EQ(defaults.integerForKey(kDefaultsFeaturedSeedKey), 11);
  // The launch event is logged because the first-launch key was absent on this first call.
  EXPECT_EQ(analytics().records().size(), 1u);
  EXPECT_EQ(analytics().records().at(0).value("name", ""), "APPLICATION-LAUNCH-INITIAL");

  // Changing the count between launches shows that the second call leaves a present key alone
  // instead of restoring 3.
  defaults.setInteger(kDefaultsLocationCountKey, 5);
  ApplicationDefaults::initializeApplicationDefaults(defaults, platform::Analytics::shared(),
                                                     random);
  EXPECT_EQ(defaults.integerForKey(kDefaultsLocationCountKey), 5);  // never overwritten
  EXPECT_EQ(defaults.objectForKey(kDefaultsLocationRadiusKey), nlohmann::json(1000.0));
  EXPECT_EQ(defaults.integerForKey(kDefaultsFeaturedSeedKey), 12);  // redrawn every launch
  EXPECT_EQ(analytics().records().size(), 1u);                      // no second event
}

TEST_F(ApplicationDefaultsTest, ServiceControlledValuesAreStoredOnlyWhenAtLeastOne) {
  platform::UserDefaults defaults;
  ApplicationDefaults::initializeApplicationDefaults(defaults, platform::Analytics::shared());
  ApplicationDefaults::applyServiceControlledValues(
      defaults, {{"defaults_location_count", 5}, {"defaults_location_radius", 200}});
  EXPECT_EQ(defaults.integerForKey(kDefaultsLocationCountKey), 5);
  EXPECT_EQ(defaults.doubleForKey(kDefaultsLocationRadiusKey), 200.0);
  // Zero, a negative count, a non-numeric radius and a null answer are each ignored, so the 5 and
  // 200 stored above survive.
  ApplicationDefaults::applyServiceControlledValues(defaults, {{"defaults_location_count", 0}});
  ApplicationDefaults::applyServiceControlledValues(
      defaults, {{"defaults_location_count", -3}, {"defaults_location_radius", "junk"}});
  ApplicationDefaults::applyServiceControlledValues(defaults, nullptr);
  EXPECT_EQ(defaults.integerForKey(kDefaultsLocationCountKey), 5);
  EXPECT_EQ(defaults.doubleForKey(kDefaultsLocationRadiusKey), 200.0);
}

TEST_F(ApplicationDefaultsTest, SignInWithAMissingHandleChangesNothing) {
  // Saving the bare record first means hasChanges() can only be true afterwards if the sign-in
  // touched the context.
  settings();
  saveOrFail();
  ASSERT_TRUE(settings()->insertNewUserWithEmail("ann@example.com", "Ann", std::nullopt).ok());
  EXPECT_EQ(settings()->currentUser(), nullptr);
  EXPECT_FALSE(ctx().hasChanges());
  // valueOr(9) makes a failed count fail the check instead of passing as zero users.
  EXPECT_EQ(ctx().countForFetchRequest(FetchRequest::forEntity<User>()).valueOr(9), 0u);
}

TEST_F(ApplicationDefaultsTest, SignInReusesTheUserAndAdoptsUnownedPanoramas) {
  User* ann = User::createNewManagedObjectInContext(ctx());
  ann->setEmail("ann@example.com");
  ann->setUsername("Old name");
  Panorama* unowned = Panorama::createNewManagedObjectInContext(ctx());
  // A panorama with a deletion date and one owned by another user must both be left alone by
  // sign-in.
  Panorama* deleted = Panorama::createNewManagedObjectInContext(ctx());
  deleted->setDateDeleted(at(1));
  User* bob = User::createNewManagedObjectInContext(ctx());
  Panorama* bobs = Panorama::createNewManagedObjectInContext(ctx());
  bobs->setUser(bob);
  saveOrFail();

  ASSERT_TRUE(settings()->insertNewUserWithEmail("ann@example.com", "Ann", "ann").ok());
  EXPECT_FALSE(ctx().hasChanges());  // saved
  EXPECT_EQ(settings()->currentUser(), ann);
  EXPECT_EQ(ann->applicationDefaults(), settings());
  EXPECT_EQ(ann->username(), "Ann");
  EXPECT_EQ(ann->handle(), "ann");
  // Two users means Ann's existing record was reused, not a second user inserted for the same
  // e-mail.
  EXPECT_EQ(ctx().countForFetchRequest(FetchRequest::forEntity<User>()).valueOr(9), 2u);
  EXPECT_EQ(unowned->user(), ann);
  EXPECT_EQ(deleted->user(), nullptr);
  EXPECT_EQ(bobs->user(), bob);

  // A new e-mail makes a new user.
  ASSERT_TRUE(settings()->insertNewUserWithEmail("cy@example.com", "Cy", "cy").ok());
  EXPECT_EQ(ctx().countForFetchRequest(FetchRequest::forEntity<User>()).valueOr(9), 3u);
  EXPECT_EQ(settings()->currentUser()->email(), "cy@example.com");
  // Linking Cy to the record leaves Ann with no settings record.
  EXPECT_EQ(ann->applicationDefaults(), nullptr);
}

TEST_F(ApplicationDefaultsTest, SignOutClearsTheSettingsFlagButNotTheUsers) {
  ASSERT_TRUE(settings()->insertNewUserWithEmail("ann@example.com", "Ann", "ann").ok());
  User* ann = settings()->currentUser();
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setUser(ann);
  // Setting the flag on both the user and the record lets the checks below show that sign-out
  // clears only the record's copy.
  ann->setIsContextualMenuAccessed(true);
  settings()->setIsContextualMenuAccessed(true);
  bool called = false;
  ASSERT_TRUE(settings()->removeCurrentUserWithBlock([&] { called = true; }).ok());
  EXPECT_TRUE(called);
  EXPECT_FALSE(ctx().hasChanges());
  EXPECT_EQ(settings()->currentUser(), nullptr);
  EXPECT_FALSE(settings()->isContextualMenuAccessed());
  EXPECT_TRUE(ann->isContextualMenuAccessed());
  EXPECT_FALSE(ann->isDeleted());
  EXPECT_EQ(p->user(), ann);
  // Signed out, the gallery no longer shows the user's panoramas.
  EXPECT_TRUE(Queries::localGallery(ctx(), settings()->currentUser())->empty());
  // A second sign-out, with no user left and no callback, still succeeds.
  ASSERT_TRUE(settings()->removeCurrentUserWithBlock().ok());  // no block is fine
}

}  // namespace
}  // namespace kv::store
