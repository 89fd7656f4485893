/*
 * Checks GazetteerPlaceSearch through a helper that starts one search, confirms nothing arrives
 * inline, then drains the loop and returns what was delivered. One test looks up a known town, its
 * radius bounds and the result limit; the other feeds texts that match nothing.
 */
#include "explore/GazetteerPlaceSearch.h"

#include <gtest/gtest.h>

#include "platform/testing/TestMain.h"

namespace kv::explore {
namespace {

class PlaceSearchTest : public kv::testing::MainLoopTest {
 protected:
  struct Answer {
    bool delivered = false;
    std::vector<Place> places;
    std::optional<GeocodeError> error;
  };
  Answer search(const std::string& text) {
    Answer a;
    GazetteerPlaceSearch search(loop());
    // The callback writes into a by reference; a outlives it because the loop is drained before
    // search returns.
    search.geocodeAddressString(text, [&](std::vector<Place> places, auto error) {
      a.delivered = true;
      a.places = std::move(places);
      a.error = std::move(error);
    });
    EXPECT_FALSE(a.delivered) << "answers are posted, never delivered inline";
    loop().runUntilIdle();
    EXPECT_TRUE(a.delivered);
    return a;
  }
};

TEST_F(PlaceSearchTest, TownsOfTheGazetteerWithARadiusByPopulation) {
  const auto found = search("ljubljana");
  ASSERT_FALSE(found.error);
  ASSERT_FALSE(found.places.empty());
  const Place& town = found.places.front();
  EXPECT_EQ(town.name, "Ljubljana");
  EXPECT_NEAR(town.coordinate.latitude, 46.05, 0.05);
  EXPECT_NEAR(town.coordinate.longitude, 14.51, 0.05);
  // Strictly inside the clamp bounds, so the radius came from the population formula rather than a
  // clamp.
  EXPECT_GT(town.radiusMeters, 2000);
  EXPECT_LT(town.radiusMeters, 30000);
  // A short text expected to match many towns, so the limit is exercised.
  EXPECT_LE(search("san").places.size(), kPlaceSearchLimit);
}

TEST_F(PlaceSearchTest, NothingFoundIsTheNotFoundError) {
  // Empty and blank text are expected to find nothing, not every town.
  for (const char* text : {"qqzzxxnotaplace", "", "   "}) {
    SCOPED_TRACE(text);
    const auto found = search(text);
    EXPECT_TRUE(found.places.empty());
    ASSERT_TRUE(found.error);
    EXPECT_EQ(found.error->code, kGeocodeNotFound);
    EXPECT_EQ(found.error->description, "No results found.");
  }
}

}  // namespace
}  // namespace kv::explore
