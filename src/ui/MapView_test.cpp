#include "ui/MapView.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kv::ui {
namespace {

// Answers nothing until told; remembers what was asked.
class HeldTiles : public TileSource {
 public:
  void fetchTile(const std::string& url, std::function<void(TileImage)> onDone) override {
    asked.insert(url);
    waiting[url] = std::move(onDone);
  }
  std::set<std::string> asked;
  std::map<std::string, std::function<void(TileImage)>> waiting;
};

// 45 degrees east and the latitude whose Mercator y is a quarter of the world from the top.
constexpr GeoCoordinate kPin{40.97989806962013, 45};

struct MapFixture : ::testing::Test {
  MapFixture() {
    model.setCenter({0, 0}, 1);  // the world is 512 points wide; (0, 0) at the view's centre
    map = std::make_unique<MapView>(Rect{0, 0, 400, 400}, model,
                                    std::make_unique<MapTileLayer>(tiles, "t/{z}/{x}/{y}"));
    map->setPinSource([this] { return pins; });
  }
  MapModel model;
  HeldTiles tiles;
  std::unique_ptr<MapView> map;
  std::vector<MapPin> pins{{"a", kPin, "Annotation-Panorama.png", 1, false},
                           {"b", {0, 0}, "Annotation-Mission.png", 3, false}};
};

TEST_F(MapFixture, PinsLandOnTheirPointAndFollowDragsAndZooms) {
  auto placed = map->placedPins();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_NEAR(placed[0].at.x, 200 + 512 * 45.0 / 360, 1e-6);
  EXPECT_NEAR(placed[0].at.y, 200 - 512 / 4.0 / 2, 1e-6);
  EXPECT_NEAR(placed[1].at.x, 200, 1e-6);
  EXPECT_NEAR(placed[1].at.y, 200, 1e-6);

  // Taps: a pin within its radius, the topmost first; none off the pins.
  EXPECT_EQ(map->pinAt({264 + 8, 136 - 8})->key, "a");
  EXPECT_FALSE(map->pinAt({264 + 20, 136}));
  std::vector<std::string> tapped;
  MapView::Callbacks taps;
  taps.pinTapped = [&](const std::string& k) { tapped.push_back(k); };
  map->setCallbacks(taps);
  EXPECT_TRUE(map->handleTap({200, 202}));
  EXPECT_TRUE(map->handleTap({10, 10}));
  EXPECT_EQ(tapped, std::vector<std::string>{"b"});

  // A drag moves the content with the pointer and reports its translation on release.
  Point translation, velocity;
  int began = 0, changed = 0;
  MapView::Callbacks drags;
  drags.gestureBegan = [&] { ++began; };
  drags.panEnded = [&](Point t, Point v) { translation = t, velocity = v; };
  drags.regionChanged = [&] { ++changed; };
  map->setCallbacks(drags);
  map->dragBy(10, -20);
  map->dragBy(5, 0);
  map->endDrag({300, 0});
  EXPECT_EQ(began, 1);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(translation, (Point{15, -20}));
  EXPECT_EQ(velocity, (Point{300, 0}));
  placed = map->placedPins();
  EXPECT_NEAR(placed[0].at.x, 279, 1e-6);
  EXPECT_NEAR(placed[0].at.y, 116, 1e-6);

  // The wheel zooms around the pointer: the pin under it stays, the other moves away from it.
  double scale = 0;
  MapView::Callbacks zooms;
  zooms.zoomEnded = [&](double s) { scale = s; };
  map->setCallbacks(zooms);
  map->handleScroll(placed[0].at, -240);  // one step of 240 points: twice as close
  EXPECT_DOUBLE_EQ(scale, 2);
  EXPECT_NEAR(model.zoom(), 2, 1e-9);
  const auto zoomed = map->placedPins();
  EXPECT_NEAR(zoomed[0].at.x, 279, 1e-6);
  EXPECT_NEAR(zoomed[0].at.y, 116, 1e-6);
  EXPECT_NEAR(zoomed[1].at.x, 279 + 2 * (215 - 279), 1e-6);
  EXPECT_NEAR(zoomed[1].at.y, 116 + 2 * (180 - 116), 1e-6);
}

TEST_F(MapFixture, PansAndZoomsAskForTheTilesNowInViewAndDrawTheRestAsLoading) {
  // Zoom 1: the 2x2 world, 512 points, centred in a 400-point view: all four tiles show.
  EXPECT_EQ(tiles.asked, (std::set<std::string>{"t/1/0/0", "t/1/0/1", "t/1/1/0", "t/1/1/1"}));
  auto drawn = map->placedTiles();
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_DOUBLE_EQ(drawn[0].placed.left, -56);
  EXPECT_DOUBLE_EQ(drawn[0].placed.top, -56);
  for (const auto& t : drawn) EXPECT_EQ(t.state, MapTileLayer::State::kLoading);

  // One tile arrives: drawn as loaded, the rest still loading.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(3, 0);
  tiles.waiting.at("t/1/0/0")(bytes);
  drawn = map->placedTiles();
  EXPECT_EQ(drawn[0].state, MapTileLayer::State::kLoaded);
  EXPECT_EQ(drawn[0].image, bytes);
  EXPECT_EQ(drawn[1].state, MapTileLayer::State::kLoading);

  // A drag of 100 points shifts every tile by as much; the world's east edge shows again at the
  // left (columns wrap), from tiles already asked for.
  map->dragBy(100, 0);
  map->endDrag({0, 0});
  drawn = map->placedTiles();
  std::multiset<std::pair<int, double>> columns;  // (x, left) of the top row
  for (const auto& t : drawn) {
    if (t.placed.key.y == 0) columns.insert({t.placed.key.x, t.placed.left});
  }
  EXPECT_EQ(columns, (std::multiset<std::pair<int, double>>{{1, -212}, {0, 44}, {1, 300}}));
  EXPECT_EQ(tiles.asked.size(), 4u);

  // Zooming in to 3 around the centre asks for zoom-3 tiles only, those in view.
  tiles.asked.clear();
  map->zoomBy(4, {200, 200});
  EXPECT_EQ(model.tileZoom(), 3);
  ASSERT_FALSE(tiles.asked.empty());
  for (const auto& url : tiles.asked) EXPECT_EQ(url.rfind("t/3/", 0), 0u) << url;
  EXPECT_EQ(tiles.asked.size(), map->placedTiles().size());
}

}  // namespace
}  // namespace kv::ui
