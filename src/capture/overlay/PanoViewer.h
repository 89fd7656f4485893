// PanoViewer: the post-capture viewer's view of the stitched panorama: where it looks (yaw,
// pitch, vertical field of view) within the panorama's limits, the animation that moves it (the
// initial slow rotation, the inertia after a drag, the zoom of a double tap), and the gestures.
// The view redraws only when update() reports a change.
//
//   PanoViewer v(limits, direction);
//   v.setViewport(w, h);  v.start();          // the slow rotation begins
//   every display frame: if (v.update()) redraw with v.viewYaw(), viewPitch(), fov()
//
// Angles in radians; yaw grows to the left. A closed panorama (a full circle) has no yaw limits.
// Lives on the engine thread, which owns the panorama's pixels; gestures are handed to it there.
#pragma once

namespace kv::capture {

struct PanoLimits {
  double pitchMin = -0.5, pitchMax = 0.5;
  double yawMin = -3.14159265358979, yawMax = 3.14159265358979;
  double fovMin = 0.35, fovMax = 1.2;
  bool closed = true;
};

class PanoViewer {
 public:
  PanoViewer(PanoLimits limits, int direction);

  // The viewport in pixels: aspect, centre; the view is clamped to it.
  void setViewport(int width, int height);
  // The initial rotation: 0.003 rad a frame in the capture's direction, bouncing off the yaw
  // limits, for 1,000,000 frames unless a touch stops it.
  void start();
  // One display frame: advances the animation; true when the view changed and needs drawing.
  bool update();

  void touchBegan(double x, double y);
  void touchMoved(double x, double y);
  void touchEnded();
  void doubleTap(double x, double y);
  void pinchBegan() { startFov_ = fov_; }
  void pinch(double scale);

  double viewYaw() const { return yaw_; }
  double viewPitch() const { return pitch_; }
  double fov() const { return fov_; }
  bool isAnimating() const { return anim_.running; }
  const PanoLimits& limits() const { return limits_; }

 private:
  struct Animation {
    bool running = false, bounce = false;
    double elapsed = 0, duration = 0;
    double p[4] = {1, 1, 1, 1};
    double vYaw = 0, vPitch = 0, vFov = 0;
  };
  void animate(bool bounce, double duration, double p0, double p1, double p2, double p3,
               double vYaw, double vPitch, double vFov);
  void clamp();
  double focal() const;

  PanoLimits limits_;
  int direction_;
  double yaw_ = 0, pitch_ = 0, fov_;
  double aspect_ = 1, cx_ = 0.5, cy_ = 0.5, height_ = 1;
  bool redraw_ = true;
  Animation anim_;
  double startYaw_ = 0, startPitch_ = 0, startFov_ = 0;
  double lastYaw_[2] = {0, 0}, lastPitch_[2] = {0, 0};
  int moves_ = 0;
};

}  // namespace kv::capture
