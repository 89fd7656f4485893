/*
 * Checks that doubleTapAt climbs from the view under the point to the nearest target, hands it the
 * point in that target's coordinates, and skips hidden views.
 */
#include "ui/DoubleTap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv::ui {
namespace {

class Zoomer : public View, public DoubleTapTarget {
 public:
  using View::View;
  bool handleDoubleTap(Point p) override {
    taps.push_back(p);
    return true;
  }
  std::vector<Point> taps;
};

TEST(DoubleTapTest, GoesUpFromTheViewUnderThePointToTheFirstTargetInItsCoordinates) {
  Window window({0, 0, 320, 480});
  View* box = window.add(std::make_unique<View>(Rect{10, 20, 200, 200}));
  auto* zoomer = box->add(std::make_unique<Zoomer>(Rect{30, 40, 100, 100}));
  zoomer->add(std::make_unique<View>(Rect{5, 5, 20, 20}));  // a plain view inside it

  // Hits the plain child at its (2, 3); adding the child's origin (5, 5) gives the zoomer (7, 8).
  EXPECT_TRUE(doubleTapAt(window, {10 + 30 + 5 + 2, 20 + 40 + 5 + 3}));
  EXPECT_TRUE(doubleTapAt(window, {10 + 30 + 50, 20 + 40 + 60}));
  EXPECT_EQ(zoomer->taps, (std::vector<Point>{{7, 8}, {50, 60}}));

  EXPECT_FALSE(doubleTapAt(window, {15, 25}));  // in the box, not over the target
  zoomer->setHidden(true);
  // Hidden, the zoomer no longer hits, so the tap lands on the box and no tap is recorded.
  EXPECT_FALSE(doubleTapAt(window, {10 + 30 + 50, 20 + 40 + 60}));
  EXPECT_EQ(zoomer->taps.size(), 2u);
}

}  // namespace
}  // namespace kv::ui
