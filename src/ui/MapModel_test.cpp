#include "ui/MapModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ui/MapTileLayer.h"

namespace kv::ui {
namespace {

TEST(MapModel, CoordinatesToPointsAndBack) {
  const struct {
    GeoCoordinate center;
    double zoom;
    GeoCoordinate probe;
  } cases[] = {
      {{0, 0}, 0, {0, 0}},
      {{46.05, 14.5}, 12, {46.06, 14.52}},
      {{-33.86, 151.2}, 17.5, {-33.8605, 151.2007}},
      {{60, -150}, 4, {70, -170}},
      {{0, 179.9}, 8, {0.1, -179.95}},  // across the 180th meridian, east of the centre
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.center.latitude << "," << c.center.longitude << " z" << c.zoom);
    MapModel map({400, 300});
    map.setCenter(c.center, c.zoom);
    const Point middle = map.pointForCoordinate(map.center());
    EXPECT_NEAR(middle.x, 200, 1e-6);
    EXPECT_NEAR(middle.y, 150, 1e-6);
    const GeoCoordinate probe = map.nearestEquivalent(c.probe);
    const Point p = map.pointForCoordinate(probe);
    const GeoCoordinate back = map.coordinateForPoint(p);
    EXPECT_NEAR(back.latitude, probe.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, probe.longitude, 1e-9);
  }
  // The meridian case: the probe lies a few points right of the centre, not a world away.
  MapModel map({400, 300});
  map.setCenter({0, 179.9}, 8);
  const Point p = map.pointForCoordinate(map.nearestEquivalent({0, -179.95}));
  EXPECT_GT(p.x, 200);
  EXPECT_LT(p.x, 400);
}

TEST(MapModel, ZoomLevelMatchesTheTileZoom) {
  MapModel map({320, 480});
  for (double z : {1.0, 5.0, 12.0, 12.4, 18.0}) {
    map.setCenter({46, 14}, z);
    EXPECT_EQ(map.zoomLevel(), static_cast<int>(std::lround(z))) << z;
  }
  // A region of 0.3 degrees on a 320-point view: the longitude span fits, zoom 10.55 -> 11.
  map.setRegion({46.05, 14.5}, {0.3, 0.3});
  EXPECT_LE(map.span().longitudeDelta, 0.3 + 1e-9);
  EXPECT_GE(map.span().longitudeDelta, 0.3 - 1e-9);
  EXPECT_EQ(map.zoomLevel(), 11);
}

TEST(MapModel, PanAndZoomKeepTheAnchor) {
  MapModel map({320, 480});
  map.setCenter({46.05, 14.5}, 12);
  const GeoCoordinate under = map.coordinateForPoint({100, 100});
  map.zoomBy(2.0, {100, 100});
  EXPECT_NEAR(map.zoom(), 13, 1e-9);
  const Point p = map.pointForCoordinate(under);
  EXPECT_NEAR(p.x, 100, 1e-6);
  EXPECT_NEAR(p.y, 100, 1e-6);
  // Dragging the content right by 50 points moves the centre west.
  const GeoCoordinate before = map.center();
  map.pan(50, 0);
  EXPECT_LT(map.center().longitude, before.longitude);
  EXPECT_NEAR(map.pointForCoordinate(before).x, 160 + 50, 1e-6);
  // Panning across the 180th meridian wraps the centre's longitude.
  map.setCenter({0, 179.99}, 10);
  map.pan(-300, 0);
  EXPECT_LT(map.center().longitude, -179);
}

TEST(MapModel, TilesOfAView) {
  struct Case {
    const char* name;
    GeoCoordinate center;
    double zoom;
    Size size;
    std::size_t count;
    std::set<int> columns;
    int minRow, maxRow;
  };
  const Case cases[] = {
      // The whole world at zoom 0 is one tile, whatever the view's size.
      {"world", {0, 0}, 0, {256, 256}, 1, {0}, 0, 0},
      // A view wider than the world repeats the columns.
      {"wide", {0, 0}, 1, {1024, 512}, 8, {0, 1}, 0, 1},
      // Near the north pole: the view is clamped to the projection, row 0 is the top.
      {"north", {89, 10}, 3, {256, 256}, 2, {3, 4}, 0, 0},
      {"south", {-89, 10}, 3, {256, 256}, 2, {3, 4}, 7, 7},
      // Across the 180th meridian: the last and the first columns side by side.
      {"meridian", {0, 180}, 3, {256, 256}, 4, {7, 0}, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapModel map(c.size);
    map.setCenter(c.center, c.zoom);
    const auto tiles = map.visibleTiles();
    EXPECT_EQ(tiles.size(), c.count);
    std::set<int> columns;
    int minRow = 1 << 30, maxRow = -1;
    for (const auto& t : tiles) {
      columns.insert(t.key.x);
      minRow = std::min(minRow, t.key.y);
      maxRow = std::max(maxRow, t.key.y);
      EXPECT_EQ(t.key.z, static_cast<int>(std::lround(c.zoom)));
      EXPECT_GE(t.key.x, 0);
      EXPECT_LT(t.key.x, 1 << t.key.z);
    }
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(minRow, c.minRow);
    EXPECT_EQ(maxRow, c.maxRow);
  }
  // Across the meridian the west column is drawn left of the east one.
  MapModel map({256, 256});
  map.setCenter({0, 180}, 3);
  for (const auto& t : map.visibleTiles()) {
    if (t.key.x == 7) {
      EXPECT_LT(t.left, 128);
    }
    if (t.key.x == 0) {
      EXPECT_GE(t.left, 128 - 1e-9);
    }
  }
}

TEST(MapModel, TileUrlTemplate) {
  EXPECT_EQ(tileUrl("https://h/tiles/{z}/{x}/{y}.jpg", {3, 7, 2}), "https://h/tiles/3/7/2.jpg");
  EXPECT_EQ(tileUrl("https://h/t?x={x}&y={y}&z={z}&{q}", {1, 0, 1}), "https://h/t?x=0&y=1&z=1&{q}");
}

class ScriptedTiles : public TileSource {
 public:
  void fetchTile(const std::string& url, std::function<void(TileImage)> onDone) override {
    requested.push_back(url);
    pending.push_back(std::move(onDone));
  }
  std::vector<std::string> requested;
  std::vector<std::function<void(TileImage)>> pending;
};

TEST(MapTileLayer, FailedTileIsBlankAndRetriedOnReload) {
  ScriptedTiles source;
  MapModel map({256, 256});
  map.setCenter({0, 0}, 1);
  MapTileLayer layer(source, "https://h/{z}/{x}/{y}.jpg");
  layer.update(map);
  ASSERT_EQ(source.requested.size(), 4u);
  layer.update(map);  // loading tiles are not asked for twice
  EXPECT_EQ(source.requested.size(), 4u);
  auto image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  source.pending[0](image);
  source.pending[1](nullptr);                                              // failed
  source.pending[2](std::make_shared<const std::vector<std::uint8_t>>());  // empty
  int loaded = 0, failed = 0, loading = 0;
  for (const auto& t : layer.placedTiles(map)) {
    if (t.state == MapTileLayer::State::kLoaded) {
      ++loaded;
      EXPECT_EQ(t.image, image);
    }
    if (t.state == MapTileLayer::State::kFailed) {
      ++failed;
      EXPECT_EQ(t.image, nullptr);
    }
    if (t.state == MapTileLayer::State::kLoading) ++loading;
  }
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(loading, 1);
  layer.reload();
  layer.update(map);
  EXPECT_EQ(source.requested.size(), 6u);
  // An answer for a layer that is gone is dropped.
  auto late = source.pending[3];
  { MapTileLayer gone(source, "x"); }
  late(image);
}

}  // namespace
}  // namespace kv::ui
