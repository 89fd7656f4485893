/*
 * Builds the overlay's sprite tree for one framebuffer size and draws it from the shooting state
 * each frame. The left half carries the hold ring, and the right half carries the coverage disc,
 * which may carry the level bubble. update moves and rotates the halves and sets the sweeps and
 * bubble colour. draw renders the tree into the current framebuffer. The Disk pointers stay valid
 * because their owners live as long as the scene.
 */
#include "capture/overlay/OverlayScene.h"

#include <GLES2/gl2.h>

#include <numbers>

#include "capture/overlay/HalfSymbols.h"

namespace kv::capture {

OverlayScene::OverlayScene(int width, int height, bool hasLevelBubble)
    : width_(width), height_(height) {
  const double h = height;
  left_ = std::make_unique<Sprite>();
  left_->setTexture(leftHalfSymbol().data(), kHalfSymbolSide, true);
  left_->setQuadSize(h);
  right_ = std::make_unique<Sprite>();
  right_->setTexture(rightHalfSymbol().data(), kHalfSymbolSide, true);
  right_->setQuadSize(h);

  // For example, h = 80 gives a 59-texel ring texture. The disc gets nextPowerOfTwo(29) = 32, and
  // the bubble gets nextPowerOfTwo(7) = 8.
  auto ring = std::make_unique<Disk>(static_cast<int>(0.74 * h), 0.0, false);
  ring->setQuadSize(0.37 * h);
  ring->setTransform(0, 0.25 * h, 0, 1);
  ring->setColour({0, 1, 0, 0.5f});
  ring_ = ring.get();
  left_->setChild(std::move(ring));

  auto disc = std::make_unique<Disk>(nextPowerOfTwo(static_cast<int>(0.37 * h)),
                                     -std::numbers::pi / 2, true);
  disc->setQuadSize(0.37 * h);
  disc->setTransform(0, -0.25 * h, 0, 1);
  disc->setColour({0, 0, 1, 0.5f});
  disc_ = disc.get();
  if (hasLevelBubble) {
    // max(1, …) keeps the bubble texture at least one texel when the height is tiny.
    auto bubble =
        std::make_unique<Disk>(nextPowerOfTwo(std::max(1, static_cast<int>(0.0925 * h))), 0, true);
    bubble->setQuadSize(0.0925 * h);
    bubble_ = bubble.get();
    // The bubble is a child of the disc, so it follows the disc's offset, rotation and scale.
    disc->setChild(std::move(bubble));
  }
  right_->setChild(std::move(disc));
}

void OverlayScene::update(const GuidanceState& s) {
  const double w = width_, h = height_;
  double leftX = w / 3, rightX = 2 * w / 3;
  // Turning left, the right half goes from 2w/3 to w/3 at meetProgress 1. Turning right, the left
  // half goes from w/3 to 2w/3. Direction 0 leaves both in place.
  if (s.direction == 1) rightX *= 1 - 0.5 * s.meetProgress;
  if (s.direction == -1) leftX *= 1 + s.meetProgress;
  left_->setTransform(leftX, h / 2, s.leftHalfAngle, s.leftHalfScale);
  right_->setTransform(rightX, h / 2, s.rightHalfAngle, s.rightHalfScale);
  ring_->setSweep(s.holdAngle);
  disc_->setSweep(s.coverage * s.coverageScale);
  if (bubble_) {
    switch (s.levelState) {
      case LevelState::kLevel:
        bubble_->setColour({0, 0, 1, 0.5f});
        break;
      case LevelState::kNearlyLevel:
        bubble_->setColour({0, 1, 0, 0.8f});
        break;
      case LevelState::kTilted:
        bubble_->setColour({1, 0, 0, 0.8f});
        break;
    }
    // 0.185 h is half the disc's quad size, so a level value of ±1 puts the bubble's centre on the
    // disc's edge.
    bubble_->setTransform(0.185 * h * s.levelX, 0.185 * h * s.levelY, 0, 1);
  }
}

void OverlayScene::draw() {
  glViewport(0, 0, width_, height_);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  // Colour: source alpha / one minus source alpha; alpha accumulates coverage, so the frame
  // composites over the camera preview as premultiplied pixels.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const Affine2 identity;
  // The left half is drawn last, so it and its ring land on top where the halves overlap.
  right_->draw(program_, identity, width_, height_);
  left_->draw(program_, identity, width_, height_);
  glDisable(GL_BLEND);
}

}  // namespace kv::capture
