/*
 * Checks each Queries method twice: on pending objects, where the predicate is evaluated in
 * memory, and on saved rows, where it is compiled to SQL. Both paths must give the same records
 * and order. Separate contexts built from coordinator() and notes() see only what was saved, which
 * makes them the SQL-only check. The last tests run a range of predicates through both paths and
 * feed SQL-like text in as values.
 */
#include <gtest/gtest.h>

#include <set>

#include "store/Location.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/testing/StoreTestFixture.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {
namespace {

class QueriesTest : public StoreTest {
 protected:
  // created orders the gallery, and a deleted panorama gets dateDeleted at(created + 1).
  Panorama* panorama(const char* title, User* owner, bool deleted, double created) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    p->setTitle(title);
    p->setUser(owner);
    p->setDateCreated(at(created));
    if (deleted) p->setDateDeleted(at(created + 1));
    return p;
  }
  // A set makes the comparison ignore order, and an untitled panorama shows as "?".
  static std::set<std::string> titles(const std::vector<Panorama*>& v) {
    std::set<std::string> out;
    for (Panorama* p : v) out.insert(p->title().value_or("?"));
    return out;
  }
};

// Expected: unowned gives only "nobody". Ann's gallery gives "ann" (30), then "nobody" (20). Bob's
// panorama and both deleted ones are left out.
TEST_F(QueriesTest, UnownedAndGalleryQueriesRespectOwnerAndSoftDeletion) {
  User* ann = User::createNewManagedObjectInContext(ctx());
  User* bob = User::createNewManagedObjectInContext(ctx());
  panorama("ann", ann, false, 30);
  panorama("ann-deleted", ann, true, 40);
  panorama("bob", bob, false, 10);
  panorama("nobody", nullptr, false, 20);
  panorama("nobody-deleted", nullptr, true, 50);
  // Both unsaved (decided in memory) and saved (decided by SQL) must agree.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "unsaved" : "saved");
    auto unowned = Queries::unownedPanoramas(ctx());
    ASSERT_TRUE(unowned.ok());
    EXPECT_EQ(titles(*unowned), std::set<std::string>{"nobody"});

    auto annGallery = Queries::localGallery(ctx(), ann);
    ASSERT_TRUE(annGallery.ok());
    ASSERT_EQ(annGallery->size(), 2u);
    EXPECT_EQ((*annGallery)[0]->title(), "ann");  // newest first
    EXPECT_EQ((*annGallery)[1]->title(), "nobody");

    auto signedOut = Queries::localGallery(ctx(), nullptr);
    ASSERT_TRUE(signedOut.ok());
    EXPECT_EQ(titles(*signedOut), std::set<std::string>{"nobody"});
    // Saving at the end of the first pass means the second pass checks the same answers against
    // stored rows.
    saveOrFail();
  }
  // A new context has loaded nothing, so Bob's gallery here is decided by SQL alone. Bob is looked
  // up by ID in that context.
  Context fresh(coordinator(), notes());
  auto bobGallery = Queries::localGallery(fresh, fresh.objectWithID<User>(bob->objectID()));
  ASSERT_TRUE(bobGallery.ok());
  EXPECT_EQ(titles(*bobGallery), (std::set<std::string>{"bob", "nobody"}));
}

// Matching is byte-wise, so a different case misses. The quoted "OR" text is bound as a value and
// matches no email.
TEST_F(QueriesTest, UserByEmailIsExact) {
  User* ann = User::createNewManagedObjectInContext(ctx());
  ann->setEmail("ann@example.com");
  saveOrFail();
  auto found = Queries::usersWithEmail(ctx(), "ann@example.com");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<User*>{ann});
  EXPECT_TRUE(Queries::usersWithEmail(ctx(), "ANN@example.com")->empty());
  EXPECT_TRUE(Queries::usersWithEmail(ctx(), "ann@example.com' OR '1'='1")->empty());
}

// The titled place is the oldest (5) but is left out. The mission's place (10) comes before the
// panorama's (30) even though they are different Location kinds.
TEST_F(QueriesTest, PlacesToGeocodeAreUntitledOldestFirstOfBothKinds) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->location()->setDateCreated(at(30));
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  m->location()->setDateCreated(at(10));
  Panorama* titled = Panorama::createNewManagedObjectInContext(ctx());
  titled->location()->setDateCreated(at(5));
  titled->location()->setTitle("Lisbon");
  saveOrFail();
  auto places = Queries::placesToReverseGeocode(ctx());
  ASSERT_TRUE(places.ok());
  EXPECT_EQ(*places, (std::vector<Location*>{m->location(), p->location()}));
}

// Two live-or-deleted panoramas share id 42. Only the undeleted one is found, and an unsaved
// deletion makes the lookup return nullptr.
TEST_F(QueriesTest, PanoramaWithIdIgnoresSoftDeleted) {
  User* ann = User::createNewManagedObjectInContext(ctx());
  Panorama* deleted = panorama("old", ann, true, 1);
  deleted->setPanoramaId(42);
  Panorama* live = panorama("new", ann, false, 2);
  live->setPanoramaId(42);
  Panorama* other = panorama("other", ann, false, 3);
  other->setPanoramaId(7);
  EXPECT_EQ(ann->panoramaWithId(42), live);
  live->setDateDeleted(at(9));
  EXPECT_EQ(ann->panoramaWithId(42), nullptr);
  EXPECT_EQ(ann->panoramaWithId(8), nullptr);
}

TEST_F(QueriesTest, MissionById) {
  Mission* a = Mission::createNewManagedObjectInContext(ctx());
  a->setMissionId(5);
  Mission::createNewManagedObjectInContext(ctx())->setMissionId(6);
  saveOrFail();
  auto found = Queries::missionsWithId(ctx(), 5);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<Mission*>{a});
}

TEST_F(QueriesTest, TagByTitleMatchesTheUsersTextLiterallyIgnoringCase) {
  struct Case {
    const char* stored;
    const char* asked;
    bool matches;
  };
  // "a%b" and "a_b" show that SQL's own LIKE wildcards are plain characters. "Straße" vs "STRASSE"
  // shows that folding is one letter to one letter. The trailing space shows there is no trimming.
  const Case cases[] = {
      {"Beach", "bEACH", true},   {"ab", "a*", false},        {"a*", "A*", true},
      {"ab", "a?", false},        {"a?", "a?", true},         {"a_b", "a%b", false},
      {"100%", "100%", true},     {"a\\b", "a\\b", true},     {"été", "ÉTÉ", true},
      {"Straße", "STRASSE", false}, {"beach", "beach ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " vs " + c.asked);
    // Each case gets its own context, so the pending check sees only this case's tag.
    Context fresh(coordinator(), notes());
    Tag* t = Tag::createNewManagedObjectInContext(fresh);
    t->setTitle(c.stored);
    // In memory (pending insert) ...
    auto pending = Queries::tagsWithTitle(fresh, c.asked);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->size(), c.matches ? 1u : 0u);
    // ... and in SQL (saved).
    ASSERT_TRUE(fresh.save().ok());
    // A separate reader has no pending objects, so its answer comes from the compiled SQL.
    Context reader(coordinator(), notes());
    auto stored = Queries::tagsWithTitle(reader, c.asked);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->size(), c.matches ? 1u : 0u);
    // Deleting and saving the tag keeps it out of the next case's stored count.
    fresh.deleteObject(t);
    ASSERT_TRUE(fresh.save().ok());
  }
}

// Every predicate must give the same answer compiled to SQL and evaluated in memory, including
// the absent values and NOT.
TEST_F(QueriesTest, PredicatesAgreeInSqlAndInMemory) {
  // Six panoramas, indexed i = 0..5: titles on 1, 3 and 5; owner Ann on 1, 2, 4 and 5; state i on
  // 2..5, while 0 and 1 keep the new-object state 1; deleted on 4; lat i*10; mission 9 on 0..2;
  // tag "Sea" on 5.
  User* ann = User::createNewManagedObjectInContext(ctx());
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  m->setMissionId(9);
  for (int i = 0; i < 6; ++i) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    if (i % 2) p->setTitle("t" + std::to_string(i));
    if (i % 3) p->setUser(ann);
    if (i > 1) p->setState(i);
    if (i == 4) p->setDateDeleted(at(1));
    p->location()->setLat(i * 10.0);
    if (i < 3) m->addPanoramasObject(p);
    if (i == 5) {
      Tag* t = Tag::createNewManagedObjectInContext(ctx());
      t->setTitle("Sea");
      t->setPanorama(p);
    }
  }
  saveOrFail();
  // The list shows that absent values are not negated by !=. title != "t1" matches only 3 and 5,
  // because a comparison with an absent title is false. !(title == "t1") matches 0, 2, 3, 4 and 5.
  // In the same way, state < 3 matches 0, 1 and 2.
  const Predicate predicates[] = {
      Key("title") == nullptr,
      Key("title") != nullptr,
      Key("title") != "t1",
      !(Key("title") == "t1"),
      Key("state") < 3,
      !(Key("state") >= 3),
      Key("state").in({2, 5}),
      Key("user") == ann,
      Key("user") != ann,
      Key("dateDeleted") == nullptr && (Key("user") == ann || Key("user") == nullptr),
      Key("missions.missionId") == 9,
      !(Key("missions.missionId") == 9),
      Key("missions") == m,
      Key("missions") == nullptr,
      Key("location.lat") >= 20.0 && Key("location.lat") <= 40.0,
      Key("tags.title").like("s*", true),
      Key("title").like("t?"),
      Key("horizontalFov") > 1.0,
  };
  Context reader(coordinator(), notes());
  // The reader loads every panorama from saved rows, so evaluate() sees the same values that SQL
  // sees.
  auto all = reader.fetch<Panorama>(FetchRequest::forEntity<Panorama>());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 6u);
  for (const Predicate& p : predicates) {
    SCOPED_TRACE(p.description());
    auto request = FetchRequest::forEntity<Panorama>();
    request.predicate = p;
    auto sql = reader.fetch<Panorama>(request);
    ASSERT_TRUE(sql.ok());
    std::vector<Panorama*> memory;
    for (Panorama* x : *all) {
      if (p.evaluate(*x)) memory.push_back(x);
    }
    // The results are compared as vectors, so the unsorted SQL fetch must also keep the same order
    // as the full fetch.
    EXPECT_EQ(*sql, memory);
  }
}

// The title holds quote, semicolon and comment characters. Both saving it and matching on it must
// treat it as a value.
TEST_F(QueriesTest, ValuesNeverBecomeSql) {
  const std::string nasty = "x'); DROP TABLE \"Panorama\"; --";
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setTitle(nasty);
  saveOrFail();
  auto request = FetchRequest::forEntity<Panorama>();
  request.predicate = Key("title") == nasty;
  auto found = ctx().fetch<Panorama>(request);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::vector<Panorama*>{p});
  Context reader(coordinator(), notes());
  // A new reader reads the exact text back, which shows the row was stored intact.
  EXPECT_EQ(reader.objectWithID<Panorama>(p->objectID())->title(), nasty);
}

}  // namespace
}  // namespace kv::store
