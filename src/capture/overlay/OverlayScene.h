// OverlayScene: the capture overlay's scene of sprites, built once for a framebuffer of
// width W and height H (pixels) and redrawn from the shooting state every overlay frame:
//
//   right half (H x H, mipmapped art) -- child: coverage disc (0.37 H, blue 0.5, from 12 o'clock)
//                                          at (0, -0.25 H); child: level bubble (0.0925 H)
//   left half  (H x H, mipmapped art) -- child: hold ring (0.37 H, green 0.5) at (0, 0.25 H)
//
// The halves sit at W/3 and 2W/3 on the middle row; the turning side's half moves over to the
// other one as meetProgress goes to 1, each turns with its angle and shrinks with its scale.
// The level bubble exists only on the device-motion path.
//
// Lives on the overlay thread with its GL context current; owned by IndicatorsGL (or a test).
#pragma once

#include <memory>

#include "capture/overlay/GuidanceState.h"
#include "capture/overlay/Sprite.h"

namespace kv::capture {

class OverlayScene {
 public:
  OverlayScene(int width, int height, bool hasLevelBubble);
  bool isValid() const { return program_.isValid(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Steps 2-5 of a frame: places the elements and sets the sweeps and the bubble's colour.
  void update(const GuidanceState& state);
  // Clears the bound framebuffer to transparent and draws the scene with alpha blending. The
  // result is premultiplied: colour scaled by alpha, alpha the coverage (for compositing).
  void draw();

  Sprite& leftHalf() { return *left_; }
  Sprite& rightHalf() { return *right_; }
  Disk& holdRing() { return *ring_; }
  Disk& coverageDisc() { return *disc_; }
  Disk* levelBubble() { return bubble_; }

 private:
  int width_, height_;
  SpriteProgram program_;
  std::unique_ptr<Sprite> left_, right_;
  Disk* ring_ = nullptr;    // owned by left_
  Disk* disc_ = nullptr;    // owned by right_
  Disk* bubble_ = nullptr;  // owned by disc_; null without the device-motion path
};

}  // namespace kv::capture
