/*
 * End-to-end tests of the store through Context. They cover new-object defaults, Location's two
 * concrete kinds, inverse relationships, per-property change notifications, the identity map, and
 * fetches that merge pending changes. They also cover cascade deletes, merging another context's
 * save, reading image bytes on demand, prefetching, the did-save user info, atomic failed saves,
 * rollback and rejected requests. Several tests open a second Context on the same coordinator to
 * prove that a result is in the database and not only in memory.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/FetchedResultsController.h"
#include "store/LocationDescription.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Queries.h"
#include "store/testing/StoreTestFixture.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {
namespace {

// A new panorama reads state 1, progress 0 and no title. It comes with a place and a description
// linked both ways, and a mission gets the same chain.
TEST_F(StoreTest, NewPanoramaReadsStateOneAndComesWithItsPlaceChain) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  EXPECT_EQ(p->state(), 1);
  EXPECT_EQ(p->progress(), 0.0);
  EXPECT_FALSE(p->automaticPublish());
  EXPECT_FALSE(p->title().has_value());
  ASSERT_NE(p->location(), nullptr);
  EXPECT_EQ(p->location()->panorama(), p);
  ASSERT_NE(p->location()->locationDescription(), nullptr);
  EXPECT_EQ(p->location()->locationDescription()->location(), p->location());

  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  ASSERT_NE(m->location(), nullptr);
  EXPECT_EQ(m->location()->mission(), m);
  ASSERT_NE(m->location()->locationDescription(), nullptr);
  saveOrFail();

  // The chain is in the store, not only in memory.
  Context other(coordinator(), notes());
  auto* p2 = other.objectWithID<Panorama>(p->objectID());
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p2->state(), 1);
  ASSERT_NE(p2->location(), nullptr);
  EXPECT_EQ(p2->location()->objectID(), p->location()->objectID());
  ASSERT_NE(p2->location()->locationDescription(), nullptr);
  auto* m2 = other.objectWithID<Mission>(m->objectID());
  ASSERT_NE(m2->location(), nullptr);
  EXPECT_NE(m2->location()->locationDescription(), nullptr);
}

// Location is a root with sub-entities, so one fetch returns both kinds, and dynamic_cast tells
// them apart. A fetch of a concrete sub-entity returns only its own rows.
TEST_F(StoreTest, FetchOfLocationReturnsBothKinds) {
  Panorama::createNewManagedObjectInContext(ctx());
  Mission::createNewManagedObjectInContext(ctx());
  saveOrFail();
  Context other(coordinator(), notes());
  auto places = other.fetch<Location>(FetchRequest::forEntity<Location>());
  ASSERT_TRUE(places.ok());
  ASSERT_EQ(places->size(), 2u);
  int panoramaPlaces = 0, missionPlaces = 0;
  for (Location* l : *places) {
    if (dynamic_cast<LocationPanorama*>(l)) ++panoramaPlaces;
    if (dynamic_cast<LocationMission*>(l)) ++missionPlaces;
  }
  EXPECT_EQ(panoramaPlaces, 1);
  EXPECT_EQ(missionPlaces, 1);
  auto onlyMission = other.fetch<LocationMission>(FetchRequest::forEntity<LocationMission>());
  ASSERT_TRUE(onlyMission.ok());
  EXPECT_EQ(onlyMission->size(), 1u);
}

// Setting either side of a relationship updates the other side at once, before any save.
TEST_F(StoreTest, InverseRelationshipsFollowBothWays) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  Panorama* q = Panorama::createNewManagedObjectInContext(ctx());
  User* ann = User::createNewManagedObjectInContext(ctx());
  User* bob = User::createNewManagedObjectInContext(ctx());

  // to-one <-> to-many
  p->setUser(ann);
  EXPECT_EQ(ann->panoramas(), std::vector<Panorama*>{p});
  p->setUser(bob);
  EXPECT_TRUE(ann->panoramas().empty());
  EXPECT_EQ(bob->panoramas(), std::vector<Panorama*>{p});
  bob->addPanoramasObject(q);
  EXPECT_EQ(q->user(), bob);
  bob->removePanoramasObject(q);
  EXPECT_EQ(q->user(), nullptr);

  // to-many <-> to-one
  Tag* t = Tag::createNewManagedObjectInContext(ctx());
  t->setPanorama(p);
  EXPECT_EQ(p->tags(), std::vector<Tag*>{t});
  q->addTagsObject(t);
  // Adding the tag to q moves it, so p no longer lists it.
  EXPECT_TRUE(p->tags().empty());
  EXPECT_EQ(t->panorama(), q);

  // one-to-one: a new image replaces the old one, which lets go of the panorama
  auto* i1 = PanoramaImage::createNewManagedObjectInContext(ctx());
  auto* i2 = PanoramaImage::createNewManagedObjectInContext(ctx());
  p->setImage(i1);
  EXPECT_EQ(i1->panorama(), p);
  p->setImage(i2);
  // The replaced image loses its back pointer, and giving i2 to q clears p's image.
  EXPECT_EQ(i1->panorama(), nullptr);
  EXPECT_EQ(p->image(), i2);
  i2->setPanorama(q);
  EXPECT_EQ(p->image(), nullptr);
  EXPECT_EQ(q->image(), i2);

  // many-to-many
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  m->addPanoramasObject(p);
  EXPECT_EQ(p->missions(), std::vector<Mission*>{m});
  // After saving, a second context reads the same links from the rows, including the join row of
  // the many-to-many.
  saveOrFail();
  Context other(coordinator(), notes());
  auto* p2 = other.objectWithID<Panorama>(p->objectID());
  ASSERT_EQ(p2->missions().size(), 1u);
  EXPECT_EQ(p2->missions()[0]->objectID(), m->objectID());
  EXPECT_EQ(p2->user()->objectID(), bob->objectID());
  EXPECT_EQ(other.objectWithID<Panorama>(q->objectID())->image()->objectID(), i2->objectID());
  p->removeMissionsObject(m);
  EXPECT_TRUE(m->panoramas().empty());
  saveOrFail();
  EXPECT_TRUE(other.objectWithID<Mission>(m->objectID())->panoramas().empty());

  // settings record <-> user
  auto* settings = ApplicationDefaults::createNewManagedObjectInContext(ctx());
  settings->setCurrentUser(ann);
  EXPECT_EQ(ann->applicationDefaults(), settings);
  bob->setApplicationDefaults(settings);
  EXPECT_EQ(settings->currentUser(), bob);
  EXPECT_EQ(ann->applicationDefaults(), nullptr);
}

// A notification is posted only when a value actually changes. A save posts none, and a
// relationship change posts one key on the panorama itself.
TEST_F(StoreTest, ChangingProgressPostsExactlyOneNotification) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  saveOrFail();
  PanoramaChangeRecorder rec(notes());
  p->setProgress(0.25);
  EXPECT_EQ(rec.keysFor(p), std::vector<std::string>{"progress"});
  p->setProgress(0.25);  // no change, no notification
  EXPECT_EQ(rec.changes.size(), 1u);
  p->setProgress(0.5);
  p->setTitle("Beach");
  EXPECT_EQ(rec.keysFor(p), (std::vector<std::string>{"progress", "progress", "title"}));
  saveOrFail();  // saving is not a change
  EXPECT_EQ(rec.changes.size(), 3u);

  // Relationship changes count too, once each, on the panorama's side.
  rec.changes.clear();
  Tag* t = Tag::createNewManagedObjectInContext(ctx());
  t->setPanorama(p);
  EXPECT_EQ(rec.keysFor(p), std::vector<std::string>{"tags"});
  rec.changes.clear();
  p->setImage(PanoramaImage::createNewManagedObjectInContext(ctx()));
  EXPECT_EQ(rec.keysFor(p), std::vector<std::string>{"image"});
}

// A fetch, a predicate fetch, a lookup by ID and a lookup by a parsed URI all return the same
// pointer for one row.
TEST_F(StoreTest, IdentityMapGivesOneObjectPerRow) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  saveOrFail();
  auto a = ctx().fetch<Panorama>(FetchRequest::forEntity<Panorama>());
  auto b = ctx().fetch<Panorama>(Queries::localGalleryRequest(nullptr));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0], p);
  EXPECT_EQ((*b)[0], p);
  EXPECT_EQ(ctx().objectWithID(p->objectID()), p);
  auto uri = ObjectID::fromURIRepresentation(p->objectID().uriRepresentation());
  ASSERT_TRUE(uri.has_value());
  EXPECT_EQ(ctx().objectWithID(*uri), p);
}

// Before the query, the unsaved fresh (200) is added and gone becomes soft-deleted. The gallery is
// therefore fresh, then saved (100).
TEST_F(StoreTest, FetchSeesPendingInsertsChangesAndDeletes) {
  Panorama* saved = Panorama::createNewManagedObjectInContext(ctx());
  saved->setDateCreated(at(100));
  Panorama* gone = Panorama::createNewManagedObjectInContext(ctx());
  gone->setDateCreated(at(50));
  saveOrFail();

  Panorama* fresh = Panorama::createNewManagedObjectInContext(ctx());
  fresh->setDateCreated(at(200));
  gone->setDateDeleted(at(300));
  auto gallery = Queries::localGallery(ctx(), nullptr);
  ASSERT_TRUE(gallery.ok());
  EXPECT_EQ(*gallery, (std::vector<Panorama*>{fresh, saved}));

  // A pending change of the sort key reorders; a limit applies after merging.
  saved->setDateCreated(at(500));
  auto request = Queries::localGalleryRequest(nullptr);
  request.fetchLimit = 1;
  auto first = ctx().fetch<Panorama>(request);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, std::vector<Panorama*>{saved});

  ctx().deleteObject(saved);
  gallery = Queries::localGallery(ctx(), nullptr);
  EXPECT_EQ(*gallery, std::vector<Panorama*>{fresh});
  EXPECT_TRUE(ctx().hasChanges());
  saveOrFail();
  EXPECT_FALSE(ctx().hasChanges());
  EXPECT_TRUE(saved->isDeleted());
  Context other(coordinator(), notes());
  // After the save, only fresh remains: saved was deleted and gone is soft-deleted.
  EXPECT_EQ(other.countForFetchRequest(Queries::localGalleryRequest(nullptr)).valueOr(99), 1u);
}

// Deleting a panorama removes its image, thumbnail, tags and place. The user, the mission and the
// mission's place description remain, with the links to the panorama cleared.
TEST_F(StoreTest, DeletingAPanoramaTakesItsOwnRecordsAndKeepsTheOthers) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  User* u = User::createNewManagedObjectInContext(ctx());
  p->setUser(u);
  p->setImage(PanoramaImage::createNewManagedObjectInContext(ctx()));
  p->setThumbnail(PanoramaThumbnail::createNewManagedObjectInContext(ctx()));
  Tag* t = Tag::createNewManagedObjectInContext(ctx());
  t->setPanorama(p);
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  m->addPanoramasObject(p);
  saveOrFail();

  ctx().deleteObject(p);
  saveOrFail();
  Context other(coordinator(), notes());
  auto count = [&](const char* entity) {
    return other.countForFetchRequest(FetchRequest::withEntityName(entity)).valueOr(99);
  };
  EXPECT_EQ(count("Panorama"), 0u);
  EXPECT_EQ(count("PanoramaImage"), 0u);
  EXPECT_EQ(count("PanoramaThumbnail"), 0u);
  EXPECT_EQ(count("Tag"), 0u);
  EXPECT_EQ(count("LocationPanorama"), 0u);
  EXPECT_EQ(count("LocationDescription"), 1u);  // the mission's place keeps its description
  EXPECT_EQ(count("User"), 1u);
  EXPECT_EQ(count("Mission"), 1u);
  EXPECT_TRUE(other.objectWithID<Mission>(m->objectID())->panoramas().empty());
  EXPECT_TRUE(other.objectWithID<User>(u->objectID())->panoramas().empty());
}

// The controller first lists p (10) at index 0 and doomed (5) at index 1. After the merge, added
// (20) takes index 0 and p moves to index 1. The expected events follow from that: delete at 1,
// update from 0 to 1, insert at 0, all in one batch.
TEST_F(StoreTest, ChildContextSaveMergesIntoMainContext) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setTitle("Before");
  p->setDateCreated(at(10));
  Panorama* doomed = Panorama::createNewManagedObjectInContext(ctx());
  doomed->setDateCreated(at(5));
  saveOrFail();

  FetchedResultsController frc(ctx(), Queries::localGalleryRequest(nullptr));
  ASSERT_TRUE(frc.performFetch().ok());
  struct Recorder : FetchedResultsControllerDelegate {
    std::vector<std::tuple<FetchedResultsChangeType, std::optional<std::size_t>,
                           std::optional<std::size_t>>> events;
    int batches = 0;
    void controllerDidChangeObject(FetchedResultsController&, ManagedObject*,
                                   std::optional<std::size_t> from, FetchedResultsChangeType type,
                                   std::optional<std::size_t> to) override {
      events.emplace_back(type, from, to);
    }
    void controllerDidChangeContent(FetchedResultsController&) override { ++batches; }
  } rec;
  frc.setDelegate(&rec);

  // The edit screen's pattern: its own context, merged into the main one on save.
  platform::Subscription merge = notes().observe(
      kContextDidSaveNotification,
      [this](const platform::Note& n) { ctx().mergeChangesFromContextDidSaveNotification(n); });
  PanoramaChangeRecorder changes(notes());
  {
    Context edit(coordinator(), notes());
    auto* mine = edit.objectWithID<Panorama>(p->objectID());
    mine->setTitle("After");
    edit.deleteObject(edit.objectWithID(doomed->objectID()));
    Panorama* added = Panorama::createNewManagedObjectInContext(edit);
    added->setDateCreated(at(20));
    changes.changes.clear();
    ASSERT_TRUE(edit.save().ok());
  }
  // The merged title is applied as a saved value, so p shows no pending changes but still posts a
  // "title" notification.
  EXPECT_EQ(p->title(), "After");
  EXPECT_FALSE(p->hasChanges());
  EXPECT_EQ(changes.keysFor(p), std::vector<std::string>{"title"});
  EXPECT_TRUE(doomed->isDeleted());
  // After the merge deletes it, doomed has no context. Later setter calls on it are dropped
  // without a write or a notification.
  EXPECT_EQ(doomed->managedObjectContext(), nullptr);
  // A late progress tick for the deleted panorama is dropped, not written or announced.
  changes.changes.clear();
  doomed->setProgress(0.5);
  EXPECT_TRUE(changes.changes.empty());
  EXPECT_FALSE(ctx().hasChanges());
  ASSERT_EQ(frc.fetchedObjects().size(), 2u);
  EXPECT_EQ(frc.objectAtIndex(1), p);
  EXPECT_EQ(rec.batches, 1);
  using T = FetchedResultsChangeType;
  EXPECT_EQ(rec.events, (decltype(rec.events){{T::kDelete, 1, std::nullopt},
                                               {T::kUpdate, 0, 1},
                                               {T::kInsert, std::nullopt, 0}}));
}

// The edit context changes both title and desc, but desc also has an unsaved local change. The
// merge takes only title and leaves p with pending changes.
TEST_F(StoreTest, MergeKeepsTheMainContextsOwnUnsavedChanges) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  saveOrFail();
  p->setDesc("mine");
  Context edit(coordinator(), notes());
  auto* theirs = edit.objectWithID<Panorama>(p->objectID());
  theirs->setTitle("theirs");
  theirs->setDesc("theirs");
  platform::Subscription merge = notes().observe(
      kContextDidSaveNotification,
      [this](const platform::Note& n) { ctx().mergeChangesFromContextDidSaveNotification(n); });
  ASSERT_TRUE(edit.save().ok());
  EXPECT_EQ(p->title(), "theirs");
  EXPECT_EQ(p->desc(), "mine");
  EXPECT_TRUE(p->hasChanges());
}

// Tracing records every statement text, so the test can show that the gallery fetch and the image
// lookup name no "data" column. Only asking for image->data() issues a statement that reads it.
TEST_F(StoreTest, ListingPanoramasNeverReadsImageBytes) {
  std::vector<std::uint8_t> bytes(4096, 0xAB);
  for (int i = 0; i < 3; ++i) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    auto* image = PanoramaImage::createNewManagedObjectInContext(ctx());
    image->setData(bytes);
    p->setImage(image);
    p->setDateCreated(at(i));
  }
  saveOrFail();

  std::vector<std::string> statements;
  sqlite3_trace_v2(
      coordinator().db(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctxp, void* stmt, void*) -> int {
        static_cast<std::vector<std::string>*>(ctxp)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &statements);
  Context other(coordinator(), notes());
  auto gallery = Queries::localGallery(other, nullptr);
  ASSERT_TRUE(gallery.ok());
  ASSERT_EQ(gallery->size(), 3u);
  PanoramaImage* image = (*gallery)[0]->image();  // the record, not its bytes
  ASSERT_NE(image, nullptr);
  for (const std::string& sql : statements)
    EXPECT_EQ(sql.find("\"data\""), std::string::npos) << sql;
  ASSERT_TRUE(image->data().has_value());
  EXPECT_EQ(*image->data(), bytes);
  bool readBlob = false;
  for (const std::string& sql : statements)
    readBlob = readBlob || sql.find("\"data\"") != std::string::npos;
  EXPECT_TRUE(readBlob);
  // Tracing is switched off because the callback points at the local vector.
  sqlite3_trace_v2(coordinator().db(), 0, nullptr, nullptr);
}

// A listing that shows every panorama's place and tags reads them ahead: the same values as
// reading them one by one, in a few statements for the whole list instead of two per panorama,
// with unsaved and merged changes still seen.
TEST_F(StoreTest, PrefetchingReadsPlacesAndTagsOfAWholeListInAFewStatements) {
  // Each panorama gets i % 3 tags, and a place title unless i is a multiple of 7. This gives
  // untitled places and panoramas without tags.
  constexpr int kCount = 450;  // more than one statement's worth of rows
  for (int i = 0; i < kCount; ++i) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    p->setDateCreated(at(i));
    if (i % 7 != 0) p->location()->setTitle("Place " + std::to_string(i));
    for (int k = 0; k < i % 3; ++k) {
      Tag* t = Tag::createNewManagedObjectInContext(ctx());
      t->setTitle("tag " + std::to_string(i) + "." + std::to_string(k));
      p->addTagsObject(t);
    }
  }
  saveOrFail();
  // Tags are sorted because the order of a to-many relationship is not part of the comparison.
  auto describe = [](const std::vector<Panorama*>& list) {
    std::vector<std::string> out;
    for (const Panorama* p : list) {
      std::string line = p->location() ? p->location()->title().value_or("-") : "none";
      std::vector<std::string> tags;
      for (const Tag* t : p->tags()) tags.push_back(t->title().value_or("?"));
      std::sort(tags.begin(), tags.end());
      for (const auto& t : tags) line += "|" + t;
      out.push_back(line);
    }
    return out;
  };
  // The lazy context reads places and tags one by one, which gives the reference values.
  Context lazy(coordinator(), notes());
  auto one = Queries::localGallery(lazy, nullptr);
  ASSERT_TRUE(one.ok());
  const std::vector<std::string> expected = describe(*one);

  std::size_t statements = 0;
  sqlite3_trace_v2(
      coordinator().db(), SQLITE_TRACE_STMT,
      [](unsigned, void* n, void*, void*) -> int {
        ++*static_cast<std::size_t*>(n);
        return 0;
      },
      &statements);
  Context ahead(coordinator(), notes());
  auto request = Queries::localGalleryRequest(nullptr);
  request.relationshipKeyPathsForPrefetching = {"location", "tags"};
  auto two = ahead.fetch<Panorama>(request);
  ASSERT_TRUE(two.ok());
  // describe() runs while tracing is still on, so any lazy read it caused would also count against
  // the limit.
  EXPECT_EQ(describe(*two), expected);
  sqlite3_trace_v2(coordinator().db(), 0, nullptr, nullptr);
  EXPECT_EQ(two->size(), static_cast<std::size_t>(kCount));
  EXPECT_LE(statements, 12u) << "one fetch, then three each of places, join rows and tags";

  // Unsaved tags count on top of the ones read ahead, and a merged save replaces them.
  Panorama* first = (*two)[0];
  const std::size_t before = first->tags().size();
  Tag* mine = Tag::createNewManagedObjectInContext(ahead);
  mine->setTitle("unsaved");
  first->addTagsObject(mine);
  EXPECT_EQ(first->tags().size(), before + 1);
  // rollback drops the unsaved tag, and the count returns to the read-ahead value.
  ahead.rollback();
  EXPECT_EQ(first->tags().size(), before);
  platform::Subscription merge = notes().observe(
      kContextDidSaveNotification,
      [&ahead](const platform::Note& n) { ahead.mergeChangesFromContextDidSaveNotification(n); });
  {
    Context edit(coordinator(), notes());
    auto* theirs = edit.objectWithID<Panorama>(first->objectID());
    Tag* t = Tag::createNewManagedObjectInContext(edit);
    t->setTitle("merged");
    theirs->addTagsObject(t);
    ASSERT_TRUE(edit.save().ok());
  }
  // The merged save replaces the prefetched tags with a set that includes the other context's new
  // tag.
  EXPECT_EQ(first->tags().size(), before + 1);
}

// One save posts once, with the context as object. It lists the inserted tag, the updated panorama
// and that panorama's changed keys by URI. A save with nothing to write posts nothing.
TEST_F(StoreTest, DidSaveNotificationListsWhatChanged) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  saveOrFail();
  nlohmann::json info;
  int posts = 0;
  platform::Subscription sub =
      notes().observe(kContextDidSaveNotification, [&](const platform::Note& n) {
        ++posts;
        info = n.userInfo;
        EXPECT_EQ(n.object, &ctx());
      });
  p->setTitle("x");
  Tag* t = Tag::createNewManagedObjectInContext(ctx());
  saveOrFail();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(info[kInsertedObjectsKey], nlohmann::json::array({t->objectID().uriRepresentation()}));
  EXPECT_EQ(info[kUpdatedObjectsKey], nlohmann::json::array({p->objectID().uriRepresentation()}));
  EXPECT_EQ(info[kChangedKeysKey][p->objectID().uriRepresentation()],
            nlohmann::json::array({"title"}));
  saveOrFail();  // nothing to save: no notification
  EXPECT_EQ(posts, 1);
}

TEST_F(StoreTest, SaveFailingMidwayWritesNothingAndKeepsTheChanges) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setTitle("first");
  Tag* t = Tag::createNewManagedObjectInContext(ctx());
  t->setTitle("beach");
  // Another writer took the tag's row: its insert fails after the panorama's rows went in.
  const std::string sql = "INSERT INTO Tag (id, title) VALUES (" +
                          std::to_string(t->objectID().row) + ", 'taken')";
  // The raw insert uses the tag's own row id, so the context's insert of that tag hits a duplicate
  // primary key.
  ASSERT_EQ(sqlite3_exec(coordinator().db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(ctx().save().ok());
  EXPECT_NE(logs().joined().find("Unresolved error"), std::string::npos);
  // Autocommit back at 1 shows the failed transaction was closed. The empty Panorama count shows
  // the earlier inserts were rolled back.
  EXPECT_EQ(sqlite3_get_autocommit(coordinator().db()), 1) << "transaction left open";
  Context other(coordinator(), notes());
  EXPECT_EQ(other.countForFetchRequest(FetchRequest::forEntity<Panorama>()).valueOr(99), 0u);
  EXPECT_TRUE(ctx().hasChanges());
  EXPECT_EQ(p->title(), "first");
}

// After a rollback, p's saved title returns, the unsaved q is marked deleted, and the store still
// counts one panorama.
TEST_F(StoreTest, RollbackForgetsUnsavedChanges) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setTitle("kept");
  saveOrFail();
  p->setTitle("dropped");
  Panorama* q = Panorama::createNewManagedObjectInContext(ctx());
  ctx().rollback();
  EXPECT_FALSE(ctx().hasChanges());
  EXPECT_EQ(p->title(), "kept");
  EXPECT_TRUE(q->isDeleted());
  EXPECT_EQ(ctx().countForFetchRequest(FetchRequest::forEntity<Panorama>()).valueOr(99), 1u);
}

// Four requests are rejected: an unknown entity, an unknown key, a sort on a to-many relationship,
// and prefetching an attribute. Each must return an error and leave an "Unresolved error" log
// line.
TEST_F(StoreTest, BadRequestsAreLoggedAndReturned) {
  auto unknownEntity = ctx().executeFetchRequest(FetchRequest::withEntityName("Nope"));
  EXPECT_FALSE(unknownEntity.ok());
  auto request = FetchRequest::forEntity<Panorama>();
  request.predicate = Key("nope") == 1;
  EXPECT_FALSE(ctx().executeFetchRequest(request).ok());
  request.predicate = std::nullopt;
  request.sortDescriptors = {{"tags", true}};
  EXPECT_FALSE(ctx().executeFetchRequest(request).ok());
  request.sortDescriptors = {};
  request.relationshipKeyPathsForPrefetching = {"title"};  // not a relationship
  EXPECT_FALSE(ctx().executeFetchRequest(request).ok());
  EXPECT_NE(logs().joined().find("Unresolved error"), std::string::npos);
}

}  // namespace
}  // namespace kv::store
