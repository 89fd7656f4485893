/*
 * Checks the explore feed against one scripted answer holding a mission, a panorama whose
 * identifier arrives as text, and an element with neither identifier. It also checks the query
 * built from the map rectangle and that a failure status reaches the failure callback.
 */
#include "service/api/ItemCache.h"

#include <gtest/gtest.h>

#include "service/api/testing/APIClientTestSupport.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"

namespace kv::service {
namespace {

class ExploreFeedTest : public testing::ServiceTest {};

TEST_F(ExploreFeedTest, MixOfMissionPanoramaAndNeither) {
  // The third element has no identifier and is dropped, so two items come back in their original
  // order.
  server().replyNext(200, R"({"locations_count": 3, "locations": [
      {"panorama_id": 0, "mission_id": 7, "title": "Shoot the bridge",
       "location": {"lat": 1, "lng": 2, "title": "Bridge"}, "distance": "12.5"},
      {"panorama_id": "12", "title": "Old town"},
      {"title": "neither"}]})");
  std::vector<std::shared_ptr<ItemCache>> items;
  bool done = false;
  ItemCache::exploreFeedWithUserLocation(
      std::nullopt, {47.1, 8.2}, {46.9, 8.6}, 12,
      [&](auto list) {
        items = std::move(list);
        done = true;
      },
      [&](const ErrorCache&) { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_EQ(items.size(), 2u);
  auto* mission = dynamic_cast<MissionCache*>(items[0].get());
  ASSERT_NE(mission, nullptr);
  EXPECT_EQ(mission->annotationType, ItemCache::kMissionAnnotation);
  EXPECT_EQ(mission->missionId, 7);
  // "distance" arrives as the string "12.5" and still reads as 12.5 metres.
  EXPECT_EQ(mission->location.distanceString(), "12.5 m");
  auto* panorama = dynamic_cast<PanoramaCache*>(items[1].get());
  ASSERT_NE(panorama, nullptr);
  EXPECT_EQ(panorama->annotationType, ItemCache::kPanoramaAnnotation);
  EXPECT_EQ(panorama->panoramaId, 12);
  // The client prefixes the relative "explore" path with "/mapi/".
  EXPECT_EQ(server().requests().at(0).target,
            "/mapi/explore?lat=0&lng=0&nwLat=47.1&nwLng=8.2&seLat=46.9&seLng=8.6&zoomLevel=12");
}

TEST_F(ExploreFeedTest, FailureReachesTheCaller) {
  server().replyNext(503, R"({"error":{"title":"Busy","message":"Later"}})");
  std::optional<int> code;
  // A null success callback is accepted; only the failure path runs here.
  ItemCache::exploreFeedWithUserLocation(Coordinate{1, 2}, {}, {}, 3, nullptr,
                                         [&](const ErrorCache& e) { code = e.code; });
  ASSERT_TRUE(runUntil([&] { return code.has_value(); }));
  EXPECT_EQ(*code, 503);
}

}  // namespace
}  // namespace kv::service
