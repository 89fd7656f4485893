/*
 * Checks three things: that a FixedLocationSource posts its fix through the run loop, the order in
 * which chooseLocationSource falls back and rejects positions off Earth, and that the plist parser
 * keeps only complete, in-range places, along with the shipped resource list.
 */
#include <gtest/gtest.h>

#include "location/FixedLocationSource.h"
#include "location/LocationSources.h"
#include "location/PredefinedPlaces.h"
#include "platform/testing/TestMain.h"

namespace kv::location {
namespace {

class LocationSourcesTest : public kv::testing::MainLoopTest {};

TEST_F(LocationSourcesTest, FixedPositionIsDeliveredOnEachStartWithTheCurrentTime) {
  FixedLocationSource source(46.0511, 14.5051, 50, &loop());
  std::vector<platform::GeoLocation> fixes;
  source.setHandlers([&](const platform::GeoLocation& f) { fixes.push_back(f); }, nullptr);
  source.startUpdatingLocation();
  EXPECT_TRUE(fixes.empty());  // posted, not delivered inside the call
  loop().runUntilIdle();
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].latitude, 46.0511);
  EXPECT_EQ(fixes[0].horizontalAccuracy, 50);
  // The timestamp is the wall time when the fix is delivered, not when the source was built.
  EXPECT_EQ(fixes[0].timestamp, clock().wallSeconds());
  // A start followed by a stop before the loop runs delivers nothing, so stopping must cancel the
  // fix that start posted.
  source.startUpdatingLocation();
  source.stopUpdatingLocation();
  loop().runUntilIdle();
  EXPECT_EQ(fixes.size(), 1u);
}

TEST_F(LocationSourcesTest, ConfiguredPositionIsUsedWhenThereIsNoGeoClue) {
  platform::Config config;
  auto none = chooseLocationSource(config, loop());
  // With GeoClue present, the first branch wins whatever the configuration says, so the fallback
  // cannot be observed here.
  if (none && none->sourceName() == "GeoClue") GTEST_SKIP() << "this machine has GeoClue";
  EXPECT_FALSE(none);
  config.latitude = 46.0511;
  config.longitude = 14.5051;
  auto fixed = chooseLocationSource(config, loop());
  ASSERT_TRUE(fixed);
  // "configuration" is the name the FixedLocationSource reports, which shows the config branch was
  // taken.
  EXPECT_EQ(fixed->sourceName(), "configuration");
  config.latitude = 123;  // not on Earth
  // 123 fails the |lat| <= 90 test, so nothing is returned.
  EXPECT_FALSE(chooseLocationSource(config, loop()));
}

TEST(PredefinedPlacesTest, ReadsCoordinatesAndSkipsBrokenEntries) {
  // Only the first and last entries are valid. The others lack a longitude, have the unparsable
  // latitude "x", have latitude 95, or are not a dict. The last entry has its keys reversed and an
  // integer longitude, so neither key order nor number element type matters.
  const std::string plist = R"(<?xml version="1.0"?>
<plist version="1.0"><array>
  <dict><key>coordinate</key><dict><key>latitude</key><real>46.0511</real>
    <key>longitude</key><real>14.5051</real></dict></dict>
  <dict><key>coordinate</key><dict><key>latitude</key><real>45</real></dict></dict>
  <dict><key>coordinate</key><dict><key>latitude</key><string>x</string>
    <key>longitude</key><real>1</real></dict></dict>
  <dict><key>coordinate</key><dict><key>latitude</key><integer>95</integer>
    <key>longitude</key><real>1</real></dict></dict>
  <string>not a place</string>
  <dict><key>coordinate</key><dict><key>longitude</key><integer>-3</integer>
    <key>latitude</key><real>40.5</real></dict></dict>
</array></plist>)";
  auto places = parsePredefinedPlaces(plist);
  ASSERT_TRUE(places) << places.error().message;
  ASSERT_EQ(places->size(), 2u);
  EXPECT_EQ((*places)[0].latitude, static_cast<double>(46.0511f));  // single precision
  EXPECT_EQ((*places)[1].longitude, -3);

  // Empty input and "not xml" do not parse, an unclosed array is not well-formed XML, and a plist
  // whose first child is a dict has no array.
  for (const char* bad : {"", "<plist><dict/></plist>", "<plist><array>", "not xml"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parsePredefinedPlaces(bad));
  }
}

TEST(PredefinedPlacesTest, TheShippedListHasPlaces) {
  // Reads the resource list from the source tree rather than from an installation.
  auto places = readPredefinedPlaces(std::filesystem::path(KV_SOURCE_DIR) / "resources" /
                                     kPredefinedPlacesFile);
  ASSERT_TRUE(places) << places.error().message;
  EXPECT_GE(places->size(), 1u);
  // loadPredefinedPlaces falls back to the compiled-in places, so it is never empty.
  EXPECT_FALSE(loadPredefinedPlaces().empty());
}

}  // namespace
}  // namespace kv::location
