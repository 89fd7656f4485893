/*
 * Keeps the view's yaw, pitch and vertical field of view inside the panorama's limits and moves
 * them by gestures and by one per-frame animation. setViewport sets the pixel centre and height
 * that turn touch positions into angles, so it should come before gestures. Gestures either set
 * the view directly or arm the single Animation, and update() steps that animation once per
 * display frame. clamp runs after every change and turns a bouncing animation back at a limit.
 * update() reports whether a redraw is due.
 */
#include "capture/overlay/PanoViewer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv::capture {

PanoViewer::PanoViewer(PanoLimits limits, int direction)
    : limits_(limits), direction_(direction), fov_(limits.fovMax) {}

void PanoViewer::setViewport(int width, int height) {
  if (width <= 0 || height <= 0) return;
  aspect_ = static_cast<double>(width) / height;
  cx_ = width / 2.0 + 0.5;
  cy_ = height / 2.0 + 0.5;
  height_ = height;
  clamp();
  redraw_ = true;
}

void PanoViewer::start() {
  // With all four easing weights at 1 the step factor is 1 every frame, so yaw moves 0.003 rad per
  // update() and elapsed grows by 1. Direction 1 turns yaw up (to the left); any other value turns
  // it down.
  animate(true, 1000000, 1, 1, 1, 1, direction_ == 1 ? 0.003 : -0.003, 0, 0);
}

void PanoViewer::animate(bool bounce, double duration, double p0, double p1, double p2, double p3,
                         double vYaw, double vPitch, double vFov) {
  anim_ = Animation{true, bounce, 0, duration, {p0, p1, p2, p3}, vYaw, vPitch, vFov};
}

// Pixels per unit of tangent: a height of 48 at fov 1.2 gives 24 / tan(0.6) ≈ 35.1.
double PanoViewer::focal() const { return height_ / 2 / std::tan(fov_ / 2); }

void PanoViewer::clamp() {
  fov_ = std::clamp(fov_, limits_.fovMin, limits_.fovMax);
  auto hit = [this](double& value, double lo, double hi, double& velocity) {
    // std::clamp needs lo <= hi, so a range narrower than the view collapses to its midpoint and
    // pins the value there.
    if (lo > hi) lo = hi = (lo + hi) / 2;
    if (value < lo || value > hi) {
      value = std::clamp(value, lo, hi);
      // A bouncing animation turns back at the limit, at half the speed.
      if (anim_.running && anim_.bounce) velocity = -velocity / 2;
    }
  };
  if (!limits_.closed) {
    // m is the view's half-width in yaw, widened by 1/cos(pitchMax) for the top edge at the
    // highest pitch. For a 90-degree strip (half 0.785) at fov 1.2 and aspect 4/3, m ≈ 0.816 >
    // 0.785, so fov narrows to 2·asin(tan 0.785 · 0.707 / 1.333) ≈ 1.118.
    double m = std::atan(aspect_ * std::sin(fov_ / 2) / std::cos(limits_.pitchMax));
    const double half = (limits_.yawMax - limits_.yawMin) / 2;
    if (m > half) {
      // The whole open panorama fits across: narrow the view until it does.
      fov_ = std::min(fov_, 2 * std::asin(std::tan(half) * std::cos(limits_.pitchMax) / aspect_));
      m = half;
    }
    hit(yaw_, limits_.yawMin + m, limits_.yawMax - m, anim_.vYaw);
  }
  // If fov exceeds the pitch span, lo > hi and pitch is held at the span's middle.
  hit(pitch_, limits_.pitchMin + fov_ / 2, limits_.pitchMax - fov_ / 2, anim_.vPitch);
}

bool PanoViewer::update() {
  if (anim_.running) {
    // e is a cubic Bézier of the four weights at t and scales this frame's step. For inertia (0.3,
    // 0.1, 0, 0) it starts at 0.3 and falls toward 0.
    const double t = anim_.elapsed / anim_.duration, u = 1 - t;
    const double e = anim_.p[0] * u * u * u + 3 * anim_.p[1] * t * u * u +
                     3 * anim_.p[2] * t * t * u + anim_.p[3] * t * t * t;
    yaw_ += anim_.vYaw * e;
    pitch_ += anim_.vPitch * e;
    fov_ += anim_.vFov * e;
    clamp();
    // elapsed advances by e rather than by 1, so small steps stretch the animation.
    anim_.elapsed += e;
    // The inertia's easing (0.3, 0.1, 0, 0) only approaches zero: once a frame's step is below
    // a thousandth of its full size the motion is invisible, and the animation ends rather
    // than redrawing forever.
    if (anim_.elapsed > anim_.duration || e < 1e-3) anim_.running = false;
    return true;
  }
  // Reports a pending redraw once and clears it.
  return std::exchange(redraw_, false);
}

void PanoViewer::touchBegan(double x, double y) {
  const double f = focal();
  // The finger's angle is subtracted here and added back in touchMoved, so the touched point stays
  // under the finger.
  startYaw_ = yaw_ - std::atan((x - cx_) / f);
  startPitch_ = pitch_ - std::atan((y - cy_) / f);
  startFov_ = fov_;
  anim_.running = false;
  moves_ = 0;
}

void PanoViewer::touchMoved(double x, double y) {
  // Keeps the last two positions; their difference becomes the inertia velocity.
  lastYaw_[0] = lastYaw_[1];
  lastPitch_[0] = lastPitch_[1];
  const double f = focal();
  yaw_ = startYaw_ + std::atan((x - cx_) / f);
  pitch_ = startPitch_ + std::atan((y - cy_) / f);
  clamp();
  lastYaw_[1] = yaw_;
  lastPitch_[1] = pitch_;
  ++moves_;
  redraw_ = true;
}

void PanoViewer::touchEnded() {
  // A drag with a single move leaves lastYaw_[0] from an earlier drag, so no inertia follows it.
  if (moves_ >= 2) {
    animate(true, 50, 0.3, 0.1, 0, 0, lastYaw_[1] - lastYaw_[0], lastPitch_[1] - lastPitch_[0], 0);
  }
  moves_ = 0;
}

void PanoViewer::doubleTap(double x, double y) {
  const double f = focal();
  if (fov_ > (limits_.fovMin + limits_.fovMax) / 2) {
    const double a = std::atan((cx_ - x) / f);
    const double b = std::atan(std::cos(a) * (cy_ - y) / f);
    // When wider than the middle of the range, zooms toward fovMin while turning toward the tapped
    // point; otherwise zooms back to fovMax without turning. Each per-frame velocity is a
    // thirtieth of the total, scaled every frame by the easing.
    animate(false, 30, 1.2, 1.2, 0.5, 0.5, a / 30, b / 30, (limits_.fovMin - fov_) / 30);
  } else {
    animate(false, 30, 1.2, 1.2, 0.5, 0.5, 0, 0, (limits_.fovMax - fov_) / 30);
  }
}

void PanoViewer::pinch(double scale) {
  if (scale <= 0) return;
  // Relative to the fov saved at pinchBegan: a scale of 2 halves it.
  fov_ = startFov_ / scale;
  clamp();
  redraw_ = true;
}

}  // namespace kv::capture
