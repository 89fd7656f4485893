/*
 * Checks ValueListing against an ordinary fetch of managed objects. Each listed row and each
 * fetched object is rendered to one line of text for the same key paths (kKeys), and the two lists
 * of lines must be equal for several requests. Those requests cover sorting with ties and absent
 * values, a fetch limit, and predicates through relationships. The tests also check that count
 * agrees with the number fetched, that listing registers no objects in the context, that only
 * saved values are read, and that bad key paths, sort keys or entities fail before any row is
 * delivered.
 */
#include "store/ValueListing.h"

#include <gtest/gtest.h>

#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/Tag.h"
#include "store/User.h"
#include "store/testing/StoreTestFixture.h"

namespace kv::store {
namespace {

// A listed row as comparable text, e.g. "12|title=Beach|tags.title=[a,b]".
std::string describe(const Value& v) {
  // Both renderings go through this one function, so a value and its managed-object counterpart
  // must be the same variant alternative to compare equal. Any alternative not tested here is
  // rendered as an ObjectID's URI, as for the "user" key.
  if (isAbsent(v)) return "nil";
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (auto* s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  if (auto* t = std::get_if<Date>(&v)) return "@" + std::to_string(t->time_since_epoch().count());
  return std::get<ObjectID>(v).uriRepresentation();
}

// These paths cover plain attributes, a to-one relationship itself ("user"), to-one steps and the
// two to-many steps that describeRow reads from `lists`.
const std::vector<std::string> kKeys = {"title",      "dateCreated",    "dateDeleted",
                                        "state",      "progress",       "user",
                                        "user.email", "location.title", "location.lat",
                                        "tags.title", "missions.title", "thumbnail.panorama"};

// What the managed objects of a fresh context say for the same key paths.
std::string describeObject(const ManagedObject& o) {
  std::string out = std::to_string(o.objectID().row);
  for (const std::string& key : kKeys) {
    const auto dot = key.find('.');
    out += "|" + key + "=";
    if (dot == std::string::npos) {
      out += describe(o.valueForKey(key));
      continue;
    }
    // The first step names the relationship, and its related objects are read through the object
    // graph; what follows the dot is read from each related object.
    const auto related = o.objectsForRelationship(key.substr(0, dot));
    const PropertyDescription* p = o.entity().property(key.substr(0, dot));
    if (!p->isToMany()) {
      // A to-one step is "nil" when nothing is related, which matches the absent value the listing
      // gives.
      out += related.empty() ? "nil" : describe(related.front()->valueForKey(key.substr(dot + 1)));
      continue;
    }
    // The brackets and the trailing comma after every element match describeRow exactly, e.g.
    // "tags.title=['tag 1',nil,]" for a panorama whose second tag has no title.
    out += "[";
    for (const ManagedObject* r : related)
      out += describe(r->valueForKey(key.substr(dot + 1))) + ",";
    out += "]";
  }
  return out;
}

std::string describeRow(const ListedRow& row) {
  std::string out = std::to_string(row.row);
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    out += "|" + kKeys[k] + "=";
    // Only these two keys are to-many, so only for them are the values in `lists[k]`. Index k
    // lines up with kKeys because listed() passes kKeys to list().
    if (kKeys[k] == "tags.title" || kKeys[k] == "missions.title") {
      out += "[";
      for (const Value& v : row.lists[k]) out += describe(v) + ",";
      out += "]";
    } else {
      out += describe(row.values[k]);
    }
  }
  return out;
}

class ValueListingTest : public StoreTest {
 protected:
  std::vector<std::string> listed(const FetchRequest& request) {
    std::vector<std::string> out;
    // The callback turns each row into text at once, because the ListedRow object is reused for
    // the next row.
    Status s = ValueListing::list(coordinator(), request, kKeys,
                                  [&](const ListedRow& row) { out.push_back(describeRow(row)); });
    EXPECT_TRUE(s.ok()) << s.error().message;
    return out;
  }
  std::vector<std::string> fetched(Context& context, const FetchRequest& request) {
    std::vector<std::string> out;
    auto objects = context.executeFetchRequest(request);
    EXPECT_TRUE(objects.ok());
    // A failed fetch yields no lines, so the caller's non-empty check also fails instead of the
    // test stopping here.
    for (const ManagedObject* o : objects ? *objects : std::vector<ManagedObject*>{}) {
      out.push_back(describeObject(*o));
    }
    return out;
  }
};

TEST_F(ValueListingTest, ListsWhatAFetchOfManagedObjectsReads) {
  User* ann = User::createNewManagedObjectInContext(ctx());
  ann->setEmail("ann@example.com");
  User* bob = User::createNewManagedObjectInContext(ctx());
  Mission* harbour = Mission::createNewManagedObjectInContext(ctx());
  harbour->setTitle("Harbour");
  Mission* bridges = Mission::createNewManagedObjectInContext(ctx());
  bridges->setTitle("Bridges");
  // The data is built to cover the edge cases. i%7==3 leaves 6 of the 40 titles absent, i%9
  // repeats titles, and i%5 gives only 5 creation dates, 8 panoramas each. Users cycle through
  // ann, bob and none, tag counts run 0 to 3 with the second tag untitled, and i%5 of 0 or 2 gets
  // no mission.
  for (int i = 0; i < 40; ++i) {
    Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
    if (i % 7 != 3) p->setTitle("Panorama " + std::to_string(i % 9));  // ties and absent titles
    p->setDateCreated(at(1000 + (i % 5) * 10));                        // ties in the sort key
    if (i % 11 == 0) p->setDateDeleted(at(5000));
    p->setState(std::int64_t{i % 10 - 3});
    p->setProgress(i / 40.0);
    p->setUser(i % 3 == 0 ? ann : i % 3 == 1 ? bob : nullptr);
    if (i % 4 == 0) p->location()->setTitle("Place " + std::to_string(i));
    if (i % 4 != 2) p->location()->setLat(59.9 + i / 100.0);
    for (int k = 0; k < i % 4; ++k) {
      Tag* tag = Tag::createNewManagedObjectInContext(ctx());
      if (k != 1) tag->setTitle("tag " + std::to_string((i + k) % 5));
      p->addTagsObject(tag);
    }
    if (i % 5 == 1) p->addMissionsObject(harbour);
    if (i % 5 >= 3) p->addMissionsObject(bridges);
  }
  saveOrFail();

  FetchRequest byTitle = FetchRequest::forEntity<Panorama>();
  // Title ascending with state descending as the tie-break; absent titles are expected to sort
  // first.
  byTitle.sortDescriptors = {{"title", true}, {"state", false}};
  FetchRequest limited = Queries::localGalleryRequest(ann);
  limited.fetchLimit = 5;
  FetchRequest tagged = FetchRequest::forEntity<Panorama>();
  // The predicate goes through two to-many relationships, including a negated one, so the
  // listing's SQL must select the same panoramas as the fetch.
  tagged.predicate = Key("tags.title").like("tag ?") && !(Key("missions.title") == "Harbour");
  const std::vector<std::pair<const char*, FetchRequest>> requests = {
      {"ann's gallery", Queries::localGalleryRequest(ann)},
      {"signed out", Queries::localGalleryRequest(nullptr)},
      {"by title, absent first", byTitle},
      {"limited", limited},
      {"through relationships", tagged},
      {"unowned", Queries::unownedPanoramasRequest()},
  };
  // The fetch uses a separate context so that it reads only what the store holds, which is what
  // the listing reads, rather than the objects already registered in ctx().
  Context fresh(coordinator(), notes());
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    const auto fromObjects = fetched(fresh, request);
    EXPECT_FALSE(fromObjects.empty());
    EXPECT_EQ(listed(request), fromObjects);
    // The count must honour the limit too: 5 for "limited".
    auto n = ValueListing::count(coordinator(), request);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, fromObjects.size());
  }
  // The listing makes no managed objects.
  const std::size_t before = ctx().registeredObjectCount();
  // Listing runs against the coordinator alone; ctx() is checked to prove no object was registered
  // as a side effect.
  listed(Queries::localGalleryRequest(nullptr));
  EXPECT_EQ(ctx().registeredObjectCount(), before);
}

TEST_F(ValueListingTest, ReadsWhatIsSavedOnlyAndRefusesWhatItCannotList) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setTitle("saved");
  saveOrFail();
  // After the save, one title is changed and one panorama is inserted without saving; the listing
  // must report only the stored "saved".
  p->setTitle("unsaved");
  Panorama::createNewManagedObjectInContext(ctx())->setTitle("inserted");
  std::vector<std::string> titles;
  auto all = FetchRequest::forEntity<Panorama>();
  ASSERT_TRUE(ValueListing::list(coordinator(), all, {"title"}, [&](const ListedRow& row) {
                titles.push_back(std::get<std::string>(row.values[0]));
              }).ok());
  EXPECT_EQ(titles, std::vector<std::string>{"saved"});

  struct Case {
    std::vector<std::string> keys;
    const char* sortKey;
    const char* entity;
  };
  const Case refused[] = {
      {{"nothing"}, nullptr, "Panorama"},       // unknown key
      {{"image.data"}, nullptr, "Panorama"},    // a blob
      {{"tags"}, nullptr, "Panorama"},          // a to-many relationship without attribute
      {{"title.length"}, nullptr, "Panorama"},  // an attribute is no relationship
      {{"location.nothing"}, nullptr, "Panorama"},
      {{"title"}, "tags", "Panorama"},  // cannot sort by a to-many
      {{"title"}, nullptr, "Nothing"},  // unknown entity
  };
  // Every refused case must fail with zero rows delivered, so key paths, sort keys and the entity
  // are validated before the first row is read.
  for (const Case& c : refused) {
    auto request = FetchRequest::withEntityName(c.entity);
    if (c.sortKey) request.sortDescriptors = {{c.sortKey, true}};
    int rows = 0;
    Status s =
        ValueListing::list(coordinator(), request, c.keys, [&](const ListedRow&) { ++rows; });
    EXPECT_FALSE(s.ok()) << c.keys[0];
    EXPECT_EQ(rows, 0);
  }
}

}  // namespace
}  // namespace kv::store
