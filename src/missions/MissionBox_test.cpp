/*
 * Checks that MissionBox's half-widths follow latitude, that its edges are inclusive, that it
 * wraps at the 180th meridian, and that it covers every longitude at the pole.
 */
#include "missions/MissionBox.h"

#include <gtest/gtest.h>

namespace kv::missions {
namespace {

TEST(MissionBoxTest, HalfWidthsFollowTheLatitude) {
  const MissionBox equator = MissionBox::around(0, 10, 1000);
  EXPECT_NEAR(equator.latMax - 0, 1 / 111.04, 1e-12);
  EXPECT_NEAR(equator.lngMax - 10, 1 / 111.04, 1e-12);
  // At 60 degrees the longitude half-width is twice the latitude half-width.
  const MissionBox north = MissionBox::around(60, 10, 1000);
  // cos 60° = 0.5, so the longitude half-width is 1/(0.5 · 111.04), twice the latitude half-width
  // of 1/111.04.
  EXPECT_NEAR((north.lngMax - 10) / (north.latMax - 60), 2.0, 1e-9);
  EXPECT_NEAR((10 - north.lngMin) / (60 - north.latMin), 2.0, 1e-9);
}

TEST(MissionBoxTest, EdgesAreInsideAndJustBeyondIsOutside) {
  // Cases only 1e-9 degrees past an edge must fall outside, while the edges themselves are inside
  // because contains compares inclusively.
  const MissionBox box = MissionBox::around(46.0511, 14.5051, 1000);
  struct Case {
    double lat, lng;
    bool inside;
  } cases[] = {
      {46.0511, 14.5051, true},
      {box.latMax, box.lngMax, true},
      {box.latMin, box.lngMin, true},
      {box.latMax + 1e-9, 14.5051, false},
      {46.0511, box.lngMin - 1e-9, false},
      {46.0511 + 0.02, 14.5051, false},  // about 2.2 km north
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lng);
    EXPECT_EQ(box.contains(c.lat, c.lng), c.inside);
  }
}

TEST(MissionBoxTest, WrapsAcrossThe180thMeridianAndCoversEveryLongitudeAtThePole) {
  // The box around 179.998 reaches about 180.0074, so -179.999 matches after adding 360. -179.9,
  // which becomes 180.1, does not.
  const MissionBox east = MissionBox::around(-16.8, 179.998, 1000);
  EXPECT_TRUE(east.contains(-16.8, -179.999));  // 330 m away, on the other side
  EXPECT_TRUE(east.contains(-16.8, 179.99));
  EXPECT_FALSE(east.contains(-16.8, -179.9));
  const MissionBox west = MissionBox::around(-16.8, -179.998, 1000);
  EXPECT_TRUE(west.contains(-16.8, 179.999));
  EXPECT_FALSE(west.contains(-16.8, 179.9));

  // At latitude 90 the box spans about 89.991 to 90.009, so 89.995 is inside at any longitude and
  // 89.9 is not.
  const MissionBox pole = MissionBox::around(90, 0, 1000);
  EXPECT_TRUE(pole.allLongitudes);
  EXPECT_TRUE(pole.contains(89.995, 123));
  EXPECT_FALSE(pole.contains(89.9, 123));
}

}  // namespace
}  // namespace kv::missions
