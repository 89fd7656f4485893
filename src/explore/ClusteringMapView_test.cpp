#include "explore/ClusteringMapView.h"

#include <gtest/gtest.h>

#include "explore/testing/ExploreTestSupport.h"
#include "platform/testing/TestMain.h"

namespace kv::explore {
namespace {

using explore::testing::missionItem;
using explore::testing::panoramaItem;
using platform::Seconds;

class ClusteringTest : public kv::testing::MainLoopTest {
 protected:
  ClusteringTest() { view.map().setCenter({46.05, 14.5}, 12); }

  // A panorama pin at a view point.
  std::shared_ptr<Annotation> pinAt(double x, double y, long long id) {
    const Coordinate c = view.coordinateForPoint({x, y});
    return std::make_shared<Annotation>(panoramaItem(id, c.latitude, c.longitude));
  }
  void finishSlides() { loop().advance(std::chrono::milliseconds(600)); }
  bool shown(const ClusteredAnnotation& a) {
    const PinView* v = view.viewForAnnotation(a);
    return v && !v->hidden && v->enabled;
  }

  ClusteringMapView view{loop(), {320, 480}};
};

TEST_F(ClusteringTest, PinsInTheSameCellMergeNeighbouringCellsDoNot) {
  const struct {
    const char* name;
    ui::Point a, b;
    bool merged;
  } cases[] = {
      {"30 points apart, one cell", {110, 110}, {140, 110}, true},
      {"20 points apart, neighbouring cells", {140, 110}, {160, 110}, false},
      {"same point", {200, 300}, {200, 300}, true},
      {"diagonal neighbours", {149, 149}, {151, 151}, false},
      {"far apart", {20, 20}, {300, 460}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClusteringMapView map(loop(), {320, 480});
    map.map().setCenter({46.05, 14.5}, 12);
    auto first = std::make_shared<Annotation>(panoramaItem(1, map.coordinateForPoint(c.a).latitude,
                                                           map.coordinateForPoint(c.a).longitude));
    auto second = std::make_shared<Annotation>(panoramaItem(2, map.coordinateForPoint(c.b).latitude,
                                                            map.coordinateForPoint(c.b).longitude));
    map.addAnnotations({first, second});
    finishSlides();
    EXPECT_FALSE(map.isAnimating());
    const PinView* v1 = map.viewForAnnotation(*first);
    const PinView* v2 = map.viewForAnnotation(*second);
    ASSERT_TRUE(v1 && v2);
    EXPECT_FALSE(v1->hidden);  // the first pin met in a cell wins
    EXPECT_EQ(v2->hidden, c.merged);
    EXPECT_EQ(first->isClusterAnnotation(), c.merged);
    EXPECT_EQ(map.coordSet().size(), c.merged ? 1u : 2u);
    EXPECT_EQ(map.visiblePins().size(), c.merged ? 1u : 2u);
    // A merged pin is drawn back at its own place, unseen.
    EXPECT_DOUBLE_EQ(second->coordinate.latitude, second->actualCoordinate.latitude);
  }
}

TEST_F(ClusteringTest, ZoomingInSplitsAndZoomingOutMerges) {
  auto a = pinAt(150, 240, 1);  // near the centre
  auto b = pinAt(170, 240, 2);  // 20 points east: the same cell at zoom 12
  view.addAnnotations({a, b});
  finishSlides();
  EXPECT_TRUE(shown(*a));
  EXPECT_FALSE(shown(*b));
  EXPECT_EQ(view.zoomLevel(), 12);

  // Zoom in twice around the centre: 80 points apart, different cells.
  view.map().zoomBy(4, {160, 240});
  view.regionDidChange();
  EXPECT_EQ(view.zoomLevel(), 14);
  EXPECT_TRUE(shown(*b));
  EXPECT_FALSE(a->isClusterAnnotation());
  // b slides out of a: it starts where it was merged, at a's place, and ends at its own.
  EXPECT_DOUBLE_EQ(b->coordinate.longitude, a->actualCoordinate.longitude);
  loop().advance(std::chrono::milliseconds(250));
  EXPECT_GT(b->coordinate.longitude, a->actualCoordinate.longitude);
  EXPECT_LT(b->coordinate.longitude, b->actualCoordinate.longitude);
  finishSlides();
  EXPECT_DOUBLE_EQ(b->coordinate.longitude, b->actualCoordinate.longitude);
  EXPECT_EQ(view.visiblePins().size(), 2u);

  // Zoom back out: b slides into a and is hidden when the slide completes.
  view.map().zoomBy(0.25, {160, 240});
  view.regionDidChange();
  EXPECT_TRUE(shown(*b));  // still sliding
  loop().advance(std::chrono::milliseconds(250));
  EXPECT_LT(b->coordinate.longitude, b->actualCoordinate.longitude);
  finishSlides();
  EXPECT_FALSE(shown(*b));
  EXPECT_EQ(view.visiblePins().count(b->getKey()), 0u);
  EXPECT_EQ(a->childAnnotations.size(), 1u);
  EXPECT_DOUBLE_EQ(b->coordinate.longitude, b->actualCoordinate.longitude);

  // A pan without a zoom change does not cluster again.
  const auto before = view.coordSet().size();
  view.map().pan(10, 0);
  view.regionDidChange();
  EXPECT_EQ(view.coordSet().size(), before);
}

TEST_F(ClusteringTest, AReclusterDuringASlideKeepsTheNewState) {
  auto a = pinAt(150, 240, 1);
  auto b = pinAt(170, 240, 2);
  view.addAnnotations({a, b});  // b starts sliding into a
  // Before b's slide completes, a zoom separates them: b must stay shown.
  view.map().zoomBy(4, {160, 240});
  view.regionDidChange();
  finishSlides();
  EXPECT_TRUE(shown(*b));
  EXPECT_EQ(view.visiblePins().count(b->getKey()), 1u);
}

TEST_F(ClusteringTest, PinsAcrossTheAntimeridianShareACell) {
  ClusteringMapView map(loop(), {320, 480});
  map.map().setCenter({10, 180}, 10);
  auto east = std::make_shared<Annotation>(panoramaItem(1, 10, 179.99));
  auto west = std::make_shared<Annotation>(panoramaItem(2, 10, -179.99));
  map.addAnnotations({east, west});
  // 0.02 degrees at zoom 10 is about 15 points: one cell, one pin.
  const ui::Point pe = map.pointForCoordinate(east->coordinate);
  const ui::Point pw = map.pointForCoordinate(west->coordinate);
  EXPECT_NEAR(pw.x - pe.x, 0.02 / 360 * 256 * 1024, 1e-6);
  EXPECT_TRUE(map.viewForAnnotation(*east) && map.viewForAnnotation(*west));
  loop().advance(std::chrono::milliseconds(250));
  // The slide takes the short way: between 179.99 and 180.01, never through 0.
  EXPECT_GT(std::abs(west->coordinate.longitude), 179.98);
  loop().advance(std::chrono::milliseconds(400));
  EXPECT_EQ(map.visiblePins().size(), 1u);
  EXPECT_DOUBLE_EQ(west->coordinate.longitude, -179.99);
}

TEST_F(ClusteringTest, KeysAndItemsWithoutAPlace) {
  EXPECT_EQ(annotationKey({46.0511, 14.5051}), "46.051100-14.505100");
  EXPECT_EQ(annotationKey({-0.5, -120.25}), "-0.500000--120.250000");
  auto placeless =
      std::make_shared<service::PanoramaCache>(nlohmann::json{{"panorama_id", 3}, {"title", ""}});
  Annotation a(placeless);
  EXPECT_EQ(a.getKey(), "0.000000-0.000000");
  EXPECT_EQ(a.title(), " ");  // an empty title shows a single space
  EXPECT_EQ(a.subtitle(), std::nullopt);
  Annotation mission(missionItem(7, 1, 2));
  EXPECT_EQ(mission.image(), "Annotation-Mission.png");
  EXPECT_EQ(mission.subtitle(), std::nullopt);
  Annotation pano(panoramaItem(8, 1, 2, "Lake"));
  EXPECT_EQ(pano.title(), "Lake");
  EXPECT_EQ(pano.subtitle(), "ana");
  EXPECT_EQ(pano.image(), "Annotation-Panorama.png");
}

TEST_F(ClusteringTest, UserLocationIsNeverClustered) {
  auto a = pinAt(150, 240, 1);
  view.setUserLocation(view.coordinateForPoint({152, 240}));
  view.addAnnotations({a});
  finishSlides();
  EXPECT_TRUE(shown(*a));
  EXPECT_EQ(view.coordSet().size(), 1u);
  EXPECT_FALSE(a->isClusterAnnotation());
}

}  // namespace
}  // namespace kv::explore
