// The explore feed against the stand-in service on loopback.
#include <gtest/gtest.h>

#include <set>

#include "devservice/DevService.h"
#include "devservice/testing/TestService.h"
#include "devservice/ServiceDatabase.h"
#include "explore/ExploreController.h"
#include "explore/MapTiles.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "service/api/APIClient.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "viewing/ImageCacher.h"

namespace kv::explore {
namespace {

class ExploreEndToEnd : public kv::testing::MainLoopTest {
 protected:
  // Starts a service with its data under the test's temp path, creates one user to own inserted
  // panoramas, and installs a client that trusts the service's certificate file as the shared
  // client.
  void SetUp() override {
    auto svc = devservice::startTestService(tempPath() / "service");
    // A fatal failure in SetUp returns from it, and the test body is then not run.
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    ASSERT_TRUE(service_->createUser("ada@example.org", "Ada", "secret-1"));
    service::APIClientOptions api;
    api.http.caFile = service_->caFile().string();
    api.preferredLanguages = {"en"};
    client_ = service::APIClient::initWithBaseURL(service_->serviceUrl(), api);
    service::APIClient::setSharedClientForTesting(client_.get());
  }
  // Clears the shared client before destroying it so nothing keeps a pointer to a freed client;
  // service_ can be null if SetUp failed before assigning it.
  void TearDown() override {
    service::APIClient::setSharedClientForTesting(nullptr);
    client_.reset();
    if (service_) service_->stop();
  }
  // Inserts a panorama row directly, owned by the first user; the state defaults to 5, and a
  // panorama with another state, such as 2 below, is expected to be left out of the feed.
  void publish(const std::string& handle, const std::string& title, double lat, double lng,
               int state = 5) {
    ASSERT_TRUE(service_->database().execute(
        "INSERT INTO panoramas(user_id, handle, state, title, lat, lng, content_md5, published_at) "
        "VALUES ((SELECT id FROM users LIMIT 1), ?, ?, ?, ?, ?, 'x', 1)",
        {handle, state, title, lat, lng}));
  }
  // Loads the feed for the view and waits for the answer.
  std::vector<ItemPtr> explore(ClusteringMapView& view) {
    std::vector<int> errors;
    ExploreOptions options;
    options.onError = [&](const service::ErrorCache& e) { errors.push_back(e.code); };
    // No location source or place search is given, so only loadItems is used.
    ExploreController controller(loop(), view, nullptr, nullptr, options);
    controller.loadItems();
    // Runs the real loop until the feed answer has arrived.
    EXPECT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !controller.isReloading(); }));
    EXPECT_TRUE(errors.empty());
    // One more second so the clustering pass has run before callers look at pins.
    loop().advance(std::chrono::seconds(1));
    // Returns the list items, which hold the whole answer, not only the capped map pins.
    return controller.listItems();
  }
  std::set<std::string> titles(const std::vector<ItemPtr>& items) {
    std::set<std::string> out;
    // Untitled items count as the empty title, so several untitled items collapse into one entry.
    for (const auto& i : items) out.insert(i->title.value_or(""));
    return out;
  }

  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<service::APIClient> client_;
};

TEST_F(ExploreEndToEnd, PanoramasAndMissionsOfTheBox) {
  publish("ljub1", "Dragon bridge", 46.0519, 14.5103);
  publish("ljub2", "Triple bridge", 46.0511, 14.5063);
  publish("koper1", "Koper harbour", 45.5481, 13.7302);
  publish("proc1", "Still processing", 46.0510, 14.5060, 2);
  ClusteringMapView view(loop(), {320, 480});
  // 0.3 by 0.3 degrees around this centre holds both bridges; Koper is about 0.5 degrees south and
  // outside.
  view.setRegion({46.05, 14.505}, {0.3, 0.3}, false);
  const auto items = explore(view);
  // Both Ljubljana panoramas and the two missions there; not Koper, not the unpublished one.
  EXPECT_EQ(titles(items), (std::set<std::string>{"Dragon bridge", "Triple bridge",
                                                  "Old town square", "Castle hill"}));
  // Missions are counted by annotation type; the two titles not published above are expected to be
  // these.
  int missions = 0;
  for (const auto& i : items)
    missions += i->annotationType == service::ItemCache::kMissionAnnotation;
  EXPECT_EQ(missions, 2);
  EXPECT_EQ(view.annotations().size(), 4u);
  // Within a few hundred metres at this zoom: they share pins.
  EXPECT_LT(view.visiblePins().size(), 4u);
  EXPECT_GE(view.visiblePins().size(), 1u);
}

TEST_F(ExploreEndToEnd, BoxAcrossTheAntimeridian) {
  publish("fiji1", "East of the line", -16.5, 179.9);
  publish("fiji2", "West of the line", -16.5, -179.9);
  publish("far1", "Far away", -16.5, 170.0);
  ClusteringMapView view(loop(), {320, 480});
  // One degree around 180 runs from 179.5 east to -179.5 across the line, so 170 is outside.
  view.setRegion({-16.5, 180}, {1, 1}, false);
  EXPECT_EQ(titles(explore(view)), (std::set<std::string>{"East of the line", "West of the line"}));
}

TEST_F(ExploreEndToEnd, FeedFailureReachesTheErrorHandler) {
  // Only the next request to the explore path fails, with status 503, which is expected to reach
  // onError as the code.
  service_->replyNext("/mapi/explore", 503, R"({"error":{"title":"Busy","message":"Later."}})");
  ClusteringMapView view(loop(), {320, 480});
  std::vector<int> errors;
  ExploreOptions options;
  options.onError = [&](const service::ErrorCache& e) { errors.push_back(e.code); };
  ExploreController controller(loop(), view, nullptr, nullptr, options);
  controller.loadItems();
  ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], 503);
  EXPECT_FALSE(controller.isReloading());
  // A failed request must also release the activity level.
  EXPECT_EQ(controller.activityLevel(), 0);
}

TEST_F(ExploreEndToEnd, MapTilesComeThroughTheImageCache) {
  platform::HttpClient http({service_->caFile().string()});
  viewing::ImageCacher cacher({tempPath() / "caches", 1u << 20, &notes(), &clock(), &http});
  // A small view inside one tile's corner: the service draws few tiles.
  ClusteringMapView view(loop(), {64, 64});
  view.map().setCenter({46.05, 14.505}, 3);
  const std::string tiles = service_->baseUrl() + "tiles/{z}/{x}/{y}.jpg";
  const struct {
    const char* name;
    std::string urlTemplate;
    bool loads;
  } cases[] = {
      {"the service's tiles", tiles, true},
      {"a template that names no tiles", service_->baseUrl() + "no-tiles/{z}/{x}/{y}.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh source and layer per case, so pending counts and tile states do not carry over.
    CachedTileSource source(cacher);
    ui::MapTileLayer layer(source, c.urlTemplate);
    layer.update(view.map());
    // Waits until no fetch is outstanding, whether it loaded or failed.
    ASSERT_TRUE(kv::testing::runMainLoopUntil(loop(), [&] { return source.pending() == 0; }));
    const auto placed = layer.placedTiles(view.map());
    ASSERT_FALSE(placed.empty());
    for (const auto& t : placed) {
      EXPECT_EQ(t.image != nullptr, c.loads);
      EXPECT_EQ(t.state,
                c.loads ? ui::MapTileLayer::State::kLoaded : ui::MapTileLayer::State::kFailed);
    }
    auto snapshot = renderMapSnapshot(view, layer);  // failed tiles are blank squares
    EXPECT_TRUE(snapshot) << snapshot.error().message;
  }
  // Kept on disk: a later run draws the map without asking the service.
  cacher.didReceiveMemoryWarning();
  service_->stop();
  CachedTileSource again(cacher);
  ui::MapTileLayer layer(again, tiles);
  layer.update(view.map());
  // Nothing pending right after update means every tile was answered before fetchTile returned,
  // from the cache.
  EXPECT_EQ(again.pending(), 0u);
  for (const auto& t : layer.placedTiles(view.map())) EXPECT_NE(t.image, nullptr);
}

TEST_F(ExploreEndToEnd, TileLoadsStillRunningAreCancelledWithTheirSource) {
  platform::HttpClient http({service_->caFile().string()});
  viewing::ImageCacher cacher({tempPath() / "caches", 1u << 20, &notes(), &clock(), &http});
  ClusteringMapView view(loop(), {320, 480});
  view.setRegion({46.05, 14.505}, {0.3, 0.3}, false);
  {
    CachedTileSource source(cacher);
    ui::MapTileLayer layer(source, service_->baseUrl() + "tiles/{z}/{x}/{y}.jpg");
    layer.update(view.map());
    EXPECT_GT(source.pending(), 0u);
  }
  // Nothing is left running, and nothing is delivered to the layer that is gone.
  EXPECT_TRUE(http.operations().empty());
  // Running the loop afterwards must not deliver into the destroyed layer.
  loop().runUntilIdle();
}

}  // namespace
}  // namespace kv::explore
