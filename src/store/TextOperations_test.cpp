/*
 * Tests the text helpers and several entity operations built on them. These cover
 * percent-encoding, sentence capitalization, the panorama date pattern, panorama identifiers, the
 * address dictionary and URL fragment of a location description, mission actions, and mission
 * deletion. The entity tests run on StoreTest, which provides a context, its coordinator and a
 * save helper.
 */
#include <gtest/gtest.h>

#include "store/DateFormatter.h"
#include "store/LocationDescription.h"
#include "store/LocationMission.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/testing/StoreTestFixture.h"
#include "store/TextOperations.h"

namespace kv::store {
namespace {

TEST(TextOperationsTest, UrlEncodedKeepsOnlyUnreservedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b&c/d", "a%20b%26c%2Fd"},
      {"São Paulo", "S%C3%A3o%20Paulo"},
      {"+=?#%", "%2B%3D%3F%23%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(urlEncoded(in), out) << in;
}

TEST(TextOperationsTest, SentenceCapitalized) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"hELLO wORLD", "Hello world"}, {"élan VITAL", "Élan vital"}, {"1ST", "1st"},
      {"ñ", "Ñ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sentenceCapitalizedString(in), out) << in;
}

TEST(TextOperationsTest, IsEmptyString) {
  EXPECT_TRUE(isEmptyString(std::nullopt));
  EXPECT_TRUE(isEmptyString(std::string()));
  EXPECT_FALSE(isEmptyString(std::string(" ")));
}

TEST(TextOperationsTest, DateFormatterPattern) {
  DateFormatter f = Panorama::dateFormatter();
  EXPECT_EQ(f.dateFormat(), "yyyy-MM-dd HH:mm:ss ZZZ");
  f.setUtcOffsetSeconds(3600);
  // 1500000000 s is 02:40:00 UTC, shown as 03:40 at +01:00. The .6 second does not appear in the
  // output.
  EXPECT_EQ(f.stringFromDate(dateFromSecondsSince1970(1500000000.6)), "2017-07-14 03:40:00 +0100");
  f.setUtcOffsetSeconds(-(5 * 3600 + 30 * 60));
  // At −05:30, the epoch falls on the previous evening.
  EXPECT_EQ(f.stringFromDate(dateFromSecondsSince1970(0)), "1969-12-31 18:30:00 -0530");
}

class EntityOperationsTest : public StoreTest {};

TEST_F(EntityOperationsTest, UniqueIdentifierRoundsToTheNearestSecond) {
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  p->setDateCreated(at(1500000000.6));
  // Unlike the formatted date, the identifier rounds: .6 goes up to …001 and .4 goes down.
  EXPECT_EQ(p->uniqueIdentifier(), "1500000001");
  p->setDateCreated(at(1500000000.4));
  EXPECT_EQ(p->uniqueIdentifier(), "1500000000");
}

TEST_F(EntityOperationsTest, AddressDictionaryRoundTrip) {
  LocationDescription* d = LocationDescription::createNewManagedObjectInContext(ctx());
  d->setStreet("Rua Augusta");
  // Only recognised dictionary keys (here "City" and "ZIP") set attributes. "State" sets nothing.
  d->setAddressDictionary({{"City", "Lisboa"}, {"ZIP", "1100-053"}, {"State", "ignored"}});
  EXPECT_EQ(d->city(), "Lisboa");
  EXPECT_EQ(d->zipCode(), "1100-053");
  EXPECT_EQ(d->street(), "Rua Augusta");  // absent key leaves it unchanged
  EXPECT_FALSE(d->country().has_value());
  EXPECT_FALSE(d->countryCode().has_value());
  // The dictionary comes back keyed by attribute name and holds only attributes that have a value.
  EXPECT_EQ(d->addressDictionary(),
            (std::map<std::string, std::string>{
                {"city", "Lisboa"}, {"street", "Rua Augusta"}, {"zipCode", "1100-053"}}));
  // Parameters appear in the dictionary's key order, with values percent-encoded, each preceded by
  // "&".
  EXPECT_EQ(d->addressUrlString(),
            "&address-city=Lisboa&address-street=Rua%20Augusta&address-zipCode=1100-053");

  LocationDescription* sp = LocationDescription::createNewManagedObjectInContext(ctx());
  // A description with no address attributes set gives an empty fragment.
  EXPECT_EQ(sp->addressUrlString(), "");
  sp->setCity("São Paulo");
  EXPECT_EQ(sp->addressUrlString(), "&address-city=S%C3%A3o%20Paulo");
}

TEST_F(EntityOperationsTest, KeyForAttribute) {
  EXPECT_EQ(LocationDescription::keyForAttribute("zipCode"), "ZIP");
  EXPECT_EQ(LocationDescription::keyForAttribute("countryCode"), "CountryCode");
  // Attributes that are not part of the address, and dictionary keys passed by mistake, both give
  // nullopt.
  EXPECT_EQ(LocationDescription::keyForAttribute("location"), std::nullopt);
  EXPECT_EQ(LocationDescription::keyForAttribute("City"), std::nullopt);
}

TEST_F(EntityOperationsTest, MissionActionsAndLastPanorama) {
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  EXPECT_EQ(m->lastPanoramaAssigned(), nullptr);
  // A mission without panoramas offers only the delete action, with value 1.
  EXPECT_EQ(m->availableActions(), (std::vector<ActionDescriptor>{{"Delete", 1}}));
  Panorama* older = Panorama::createNewManagedObjectInContext(ctx());
  older->setDateCreated(at(10));
  older->setHandle("published");
  Panorama* newer = Panorama::createNewManagedObjectInContext(ctx());
  newer->setDateCreated(at(20));
  m->addPanoramasObject(older);
  m->addPanoramasObject(newer);
  // The last panorama assigned is the one with the latest dateCreated, not the one added last.
  EXPECT_EQ(m->lastPanoramaAssigned(), newer);
  // The newest panorama has no handle: only the delete action.
  EXPECT_FALSE(m->shareEnabled());
  EXPECT_EQ(m->availableActions(), (std::vector<ActionDescriptor>{{"Delete", 1}}));
  newer->setHandle("h");
  // Share (0) is listed before Delete (1) once the newest panorama has a handle.
  EXPECT_EQ(m->availableActions(), (std::vector<ActionDescriptor>{{"Share", 0}, {"Delete", 1}}));
}

TEST_F(EntityOperationsTest, DeleteMissionSavesAndKeepsItsPanoramas) {
  Mission* m = Mission::createNewManagedObjectInContext(ctx());
  Panorama* p = Panorama::createNewManagedObjectInContext(ctx());
  m->addPanoramasObject(p);
  saveOrFail();
  // deleteMission saves by itself, so the context has no pending changes afterwards.
  ASSERT_TRUE(m->deleteMission().ok());
  EXPECT_FALSE(ctx().hasChanges());
  // A fresh context on the same coordinator sees only what was saved. valueOr(9) makes a failed
  // count fail the check instead of reading as 0.
  Context reader(coordinator(), notes());
  EXPECT_EQ(reader.countForFetchRequest(FetchRequest::forEntity<Mission>()).valueOr(9), 0u);
  EXPECT_EQ(reader.countForFetchRequest(FetchRequest::forEntity<LocationMission>()).valueOr(9), 0u);
  auto* p2 = reader.objectWithID<Panorama>(p->objectID());
  // Only the link to the mission is removed. The panorama itself survives.
  EXPECT_TRUE(p2->missions().empty());
  EXPECT_FALSE(p2->isDeleted());
}

}  // namespace
}  // namespace kv::store
