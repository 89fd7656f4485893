/*
 * Exercises PanoViewer's motion through its public calls: the start rotation, the bounce off an
 * open panorama's yaw limit, double-tap zoom, drag with inertia and pinch. Each test sets a 400 x
 * 300 viewport, drives frames by calling update(), and reads back the view's yaw, pitch and field
 * of view.
 */
#include "capture/overlay/PanoViewer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::capture {
namespace {

constexpr int W = 400, H = 300;

// An open panorama whose yaw runs from -1 to 1; every other limit keeps PanoLimits' defaults.
PanoLimits openLimits() {
  PanoLimits l;
  l.closed = false;
  l.yawMin = -1.0;
  l.yawMax = 1.0;
  return l;
}

TEST(PanoViewerTest, InitialRotationTurnsWithTheCaptureUntilATouch) {
  // Runs once for each capture direction; the sign of the start rotation must follow it.
  for (int direction : {1, -1}) {
    PanoViewer v(PanoLimits{}, direction);  // a closed panorama: no yaw limits
    v.setViewport(W, H);
    v.start();
    // Each update() reports a change while the start rotation runs. After 1000 frames the yaw
    // stands at 3.0 in the capture's direction, so the rotation advances 0.003 per frame.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(v.update());
    EXPECT_NEAR(v.viewYaw(), direction * 3.0, 1e-9);
    EXPECT_TRUE(v.isAnimating());
    // A touch stops the start rotation. The first update after it may still redraw, but the second
    // must not.
    v.touchBegan(W / 2.0, H / 2.0);
    EXPECT_FALSE(v.isAnimating());
    v.update();
    EXPECT_FALSE(v.update());  // nothing moves: no redraw
  }
}

TEST(PanoViewerTest, OpenPanoramaBouncesOffItsYawLimitAtHalfSpeed) {
  PanoViewer v(openLimits(), 1);
  v.setViewport(W, H);
  v.start();
  double previous = v.viewYaw(), highest = previous;
  int frames = 0;
  // Runs frames until the yaw first falls, which is the first frame moving back. The 2000-frame
  // cap keeps a missing bounce from looping forever.
  while (v.viewYaw() >= previous && frames < 2000) {
    previous = v.viewYaw();
    highest = std::max(highest, previous);
    v.update();
    ++frames;
  }
  ASSERT_LT(frames, 2000);
  EXPECT_LT(highest, 1.0);  // the view's edge, not its centre, stops at the limit
  // The forward speed is 0.003 per frame, as the first test shows, so one frame after the bounce
  // the yaw must have dropped by 0.0015.
  const double back = v.viewYaw();
  v.update();
  EXPECT_NEAR(back - v.viewYaw(), 0.0015, 1e-9);  // turned back at half the speed
}

TEST(PanoViewerTest, DoubleTapAtTheCentreZoomsInWithoutTurningThenOut) {
  PanoViewer v(PanoLimits{}, 1);
  v.setViewport(W, H);
  // The tap at 200.5, 150.5 is the centre that this test and the drag test use. Zooming in there
  // must leave yaw and pitch at exactly 0.
  v.doubleTap(W / 2.0 + 0.5, H / 2.0 + 0.5);
  for (int i = 0; i < 100 && v.isAnimating(); ++i) v.update();
  EXPECT_FALSE(v.isAnimating());
  EXPECT_NEAR(v.fov(), v.limits().fovMin, 1e-6);
  EXPECT_DOUBLE_EQ(v.viewYaw(), 0);
  EXPECT_DOUBLE_EQ(v.viewPitch(), 0);
  v.doubleTap(10, 10);  // zoomed in: zooms out, wherever the tap
  for (int i = 0; i < 100 && v.isAnimating(); ++i) v.update();
  EXPECT_NEAR(v.fov(), v.limits().fovMax, 1e-6);
  EXPECT_DOUBLE_EQ(v.viewYaw(), 0);
}

TEST(PanoViewerTest, DragFollowsTheFingerThenCoastsToAStop) {
  PanoViewer v(PanoLimits{}, 1);
  v.setViewport(W, H);
  // The focal length in pixels for the starting field of view over the 300-pixel height. A point x
  // pixels from the centre lies atan(x / f) off the view axis.
  const double f = H / 2.0 / std::tan(v.fov() / 2);
  const double cx = W / 2.0 + 0.5, cy = H / 2.0 + 0.5;
  v.touchBegan(cx, cy);
  for (int step = 1; step <= 10; ++step) v.touchMoved(cx + 10 * step, cy);
  // Ten moves of 10 pixels take the finger 100 pixels right, so the yaw must equal atan(100 / f),
  // the angle of that offset.
  EXPECT_NEAR(v.viewYaw(), std::atan(100 / f), 1e-12);
  v.touchEnded();
  ASSERT_TRUE(v.isAnimating());
  const double released = v.viewYaw();
  int frames = 0;
  // The frame cap keeps a coast that never ends from hanging the test.
  while (v.isAnimating() && frames < 100000) {
    v.update();
    ++frames;
  }
  EXPECT_LT(frames, 100000);         // the inertia ends
  EXPECT_GT(v.viewYaw(), released);  // it went on the way the finger went
  EXPECT_NEAR(v.viewPitch(), 0, 1e-12);
}

TEST(PanoViewerTest, PinchScalesTheFieldOfViewWithinItsRange) {
  PanoViewer v(PanoLimits{}, 1);
  v.setViewport(W, H);
  v.pinchBegan();
  // A fresh viewer starts at fovMax, so 1.5 gives fovMax / 1.5. The factors 10 and 0.1 push past
  // the range and land on its two ends.
  v.pinch(1.5);
  EXPECT_NEAR(v.fov(), v.limits().fovMax / 1.5, 1e-12);
  v.pinch(10);
  EXPECT_DOUBLE_EQ(v.fov(), v.limits().fovMin);
  v.pinch(0.1);
  EXPECT_DOUBLE_EQ(v.fov(), v.limits().fovMax);
}

}  // namespace
}  // namespace kv::capture
