/*
 * Checks the gazetteer against the real geonames table: reverse lookups of known cities and of
 * open sea, wrapping at the 180th meridian, rejection of impossible input, name search order and
 * folding, and the geocoder's delivery through the run loop.
 */
#include "location/Gazetteer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "location/GazetteerGeocoder.h"
#include "platform/testing/TestMain.h"

namespace kv::location {
namespace {

// One reverse-lookup case; a null name means the position must have no town within the default 40
// km.
struct KnownPlace {
  const char* what;
  double latitude, longitude;
  const char* name;  // nullptr: no place
  const char* countryCode;
};

TEST(GazetteerTest, ReverseLookupOfKnownPlaces) {
  const KnownPlace cases[] = {
      {"middle of a capital", 46.0511, 14.5051, "Ljubljana", "SI"},
      {"another capital", 48.8566, 2.3522, "Paris", "FR"},
      {"southern hemisphere", -33.8688, 151.2093, "Sydney", "AU"},
      {"west of the prime meridian", 51.5074, -0.1278, "London", "GB"},
      {"open sea beside the 180th meridian", -16.8, 179.9, nullptr, nullptr},
      {"mid Atlantic", 30.0, -40.0, nullptr, nullptr},
      {"middle of the Pacific", 0.0, -150.0, nullptr, nullptr},
      {"north pole", 90.0, 0.0, nullptr, nullptr},
  };
  const Gazetteer& g = Gazetteer::shared();
  // Guards against an empty or truncated table, which would let the no-place cases pass trivially.
  ASSERT_GT(g.size(), 20000u);
  for (const KnownPlace& c : cases) {
    SCOPED_TRACE(c.what);
    auto place = g.nearestPlace(c.latitude, c.longitude);
    if (!c.name) {
      // In a no-place case a found town fails the check, and its name is printed to show which
      // one.
      EXPECT_FALSE(place) << place->name;
      continue;
    }
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name, c.name);
    EXPECT_EQ(place->countryCode, c.countryCode);
    EXPECT_FALSE(place->country.empty());
  }
}

TEST(GazetteerTest, NearestTownAcrossThe180thMeridian) {
  // Towns just west of the meridian must be found from a position just east of it: a longitude
  // difference of 359.9 degrees is 0.1 degrees.
  const Gazetteer& g = Gazetteer::shared();
  // Both queries use a 50 km limit; the second gives the same longitude minus 360 and must find
  // the same town.
  auto fromWest = g.nearestPlace(-16.43, 179.36, 50000);  // Labasa, Fiji (179.36 E)
  ASSERT_TRUE(fromWest);
  auto wrapped = g.nearestPlace(-16.43, 179.36 - 360.0, 50000);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->name, fromWest->name);
  // 0.1 degrees of longitude on the equator is about 11.1 km, under the 12 km bound.
  EXPECT_LT(Gazetteer::distanceMeters(0, 179.95, 0, -179.95), 12000);
}

TEST(GazetteerTest, ImpossibleInputFindsNothingAndDoesNotCrash) {
  const Gazetteer& g = Gazetteer::shared();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(g.nearestPlace(91, 0));
  EXPECT_FALSE(g.nearestPlace(-91, 0));
  EXPECT_FALSE(g.nearestPlace(nan, 14));
  EXPECT_FALSE(g.nearestPlace(46, std::numeric_limits<double>::infinity()));
  // A negative distance limit gives nothing even at a town's centre.
  EXPECT_FALSE(g.nearestPlace(46.0511, 14.5051, -1));
  EXPECT_TRUE(g.searchPlaces("").empty());
  EXPECT_TRUE(g.searchPlaces("   ").empty());
  EXPECT_TRUE(g.searchPlaces("Ljubljana", 0).empty());
  EXPECT_TRUE(g.searchPlaces("Qxzqxzqxz").empty());
}

TEST(GazetteerTest, SearchByNameIgnoresCaseAndKeepsTheLimit) {
  const Gazetteer& g = Gazetteer::shared();
  auto found = g.searchPlaces("ljubljana");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].name, "Ljubljana");
  EXPECT_NEAR(found[0].latitude, 46.05, 0.05);

  auto paris = g.searchPlaces("Paris", 2);
  ASSERT_EQ(paris.size(), 2u);
  EXPECT_EQ(paris[0].countryCode, "FR");  // the capital before Paris, Texas
  EXPECT_EQ(paris[1].name, "Paris");      // exact names before "Parisis"

  auto zurich = g.searchPlaces("  ZÜRICH ");  // the table spells it "Zurich"; blanks around
  ASSERT_FALSE(zurich.empty());
  EXPECT_EQ(zurich[0].name, "Zurich");
  EXPECT_EQ(zurich[0].countryCode, "CH");

  // A limit of 50 lets the list reach the later-word group, where names containing " York" match.
  auto york = g.searchPlaces("YORK", 50);  // a later word of a name matches too
  ASSERT_GT(york.size(), 1u);
  EXPECT_EQ(york[0].name, "York");
  EXPECT_TRUE(std::any_of(york.begin(), york.end(),
                          [](const GazetteerPlace& p) {
                            return p.name.find(" York") != std::string::npos;
                          }));
  EXPECT_TRUE(g.searchPlaces("\xff\xfe").empty());  // not UTF-8
}

// Uses a fixture with a run loop the test drives by hand through runUntilIdle.
class GazetteerGeocoderTest : public testing::MainLoopTest {};

TEST_F(GazetteerGeocoderTest, AnswersOnTheRunLoopWithNameAddressAndPosition) {
  GazetteerGeocoder geocoder(loop());
  std::optional<Result<std::vector<service::Placemark>>> answer;
  geocoder.reverseGeocodeLocation({46.0511, 14.5051}, [&](auto r) { answer = std::move(r); });
  EXPECT_FALSE(answer);  // never inside the call
  // Runs the posted answer; until now the callback has not been called.
  loop().runUntilIdle();
  ASSERT_TRUE(answer && answer->ok());
  ASSERT_EQ((*answer)->size(), 1u);
  const service::Placemark& p = (*answer)->front();
  EXPECT_EQ(p.name, "Ljubljana");
  EXPECT_EQ(p.addressDictionary.value("City", ""), "Ljubljana");
  EXPECT_EQ(p.addressDictionary.value("Country", ""), "Slovenia");
  EXPECT_EQ(p.addressDictionary.value("CountryCode", ""), "SI");
  EXPECT_TRUE(p.addressDictionary.contains("State"));
  ASSERT_TRUE(p.location);
  EXPECT_NEAR(p.location->latitude, 46.0511, 0.01);

  answer.reset();
  // A valid position far from any town gives a successful empty list, not an error.
  geocoder.reverseGeocodeLocation({0.0, -150.0}, [&](auto r) { answer = std::move(r); });
  loop().runUntilIdle();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE((*answer)->empty());

  answer.reset();
  // Latitude 123 lies beyond 90, so placemarksAt returns an error, still delivered through the
  // loop.
  geocoder.reverseGeocodeLocation({123.0, 0.0}, [&](auto r) { answer = std::move(r); });
  loop().runUntilIdle();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());

  answer.reset();
  // Forward search answers through the same loop; the lower-case name still finds the town.
  geocoder.geocodeAddressString("kranj", [&](auto r) { answer = std::move(r); });
  loop().runUntilIdle();
  ASSERT_TRUE(answer && answer->ok());
  ASSERT_FALSE((*answer)->empty());
  EXPECT_EQ((*answer)->front().addressDictionary.value("CountryCode", ""), "SI");
}

}  // namespace
}  // namespace kv::location
