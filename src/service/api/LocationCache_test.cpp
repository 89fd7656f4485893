/*
 * Table tests for LocationCache formatting: the metre and kilometre boundary, rejected distances,
 * title trimming and capitalisation, and coordinates sent as strings.
 */
#include "service/api/LocationCache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::service {
namespace {

TEST(LocationCache, DistanceString) {
  // 1000 is the first value shown in kilometres; -1, NAN and no value all give an empty string.
  const struct {
    std::optional<double> metres;
    const char* expected;
  } cases[] = {
      {1500, "1.5 km"}, {0, "0.0 m"},    {999.94, "999.9 m"}, {1000, "1.0 km"},
      {-1, ""},         {NAN, ""},       {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    LocationCache l(nullptr, c.metres);
    // -999 is only printed to identify a failing row; it never reaches the code under test.
    EXPECT_EQ(l.distanceString(), c.expected) << c.metres.value_or(-999);
  }
}

TEST(LocationCache, DisplayTitles) {
  // A white-space title counts as absent, so the third row shows only the distance and "Unknown"
  // for the place.
  const struct {
    nlohmann::json location;
    std::optional<double> distance;
    const char* distanceTitle;
    const char* locationTitle;
  } cases[] = {
      {nullptr, std::nullopt, "Unknown", "Unknown"},
      {{{"title", "  lake geneva "}}, std::nullopt, "lake geneva", "Lake geneva"},
      {{{"title", "   "}}, 250, "250.0 m", "Unknown"},
      {{{"title", "PARIS"}}, 2500, "2.5 km - PARIS", "Paris"},
  };
  for (const auto& c : cases) {
    LocationCache l(c.location, c.distance);
    EXPECT_EQ(l.displayDistanceTitle(), c.distanceTitle);
    EXPECT_EQ(l.displayLocationTitle(), c.locationTitle);
  }
}

TEST(LocationCache, CoordinatesMayArriveAsText) {
  LocationCache l({{"lat", "46.2"}, {"lng", 6.15}}, 3.0);
  EXPECT_DOUBLE_EQ(l.coordinate.latitude, 46.2);
  EXPECT_DOUBLE_EQ(l.coordinate.longitude, 6.15);
}

}  // namespace
}  // namespace kv::service
