// The decisions `finish` makes about the strip as a whole: open or closed, the field of view of
// the result and the frame width that makes a closed circle exactly 360 degrees. Pure functions.
#pragma once

#include <vector>

namespace kv::capture {

// Whether the strip closes a circle. The numbers are those a capture's caller has always passed.
enum class OpenState : int { kUndecided = -1, kClosed = 0, kOpen = 1 };

// The way the user turns while shooting: left (yaw growing, new frames on the strip's left end)
// or right. The numbers are the orientation file's `ori` (+1, -1; 0 before the second photo).
enum class TurnDirection : int { kNone = 0, kLeft = 1, kRight = -1 };

// The direction an orientation file's `ori` (or a shooting session's sign) names; anything but
// +1 / -1 is kNone.
inline TurnDirection turnDirectionFromSign(int sign) {
  return sign == 1    ? TurnDirection::kLeft
         : sign == -1 ? TurnDirection::kRight
                      : TurnDirection::kNone;
}
inline int signOf(TurnDirection d) { return static_cast<int>(d); }

// kOpen when the strip spans at most 2 pi - 1.5 halfFovX from the right end's centre to the
// left end's centre, else kClosed.
OpenState decideOpenState(float leftEndYaw, float rightEndYaw, float halfFovX);

struct StripSpan {
  int fovDegrees = 0;
  float halfFovX = 0;  // the frames' new half width
};

// span in frame widths S = (leftEndYaw - rightEndYaw) / (2 halfFovX) + closingShift. Closed:
// 360 degrees and halfFovX = pi / S. Open: the field of view of S + 1 frames, truncated to whole
// degrees and capped at 359 (the frames narrowed to fit).
StripSpan spanOfStrip(float leftEndYaw, float rightEndYaw, float halfFovX, float closingShift,
                      bool closed);

// Shares a closed circle's error out among its pairs. shifts: each pair's shift (fractions of the
// frame width 2 halfFovX), all around the circle; sigmas: each shift's standard error as a yaw
// (radians; 0 when unknown). The circle's yaw steps 2 halfFovX shift fall short of 2 pi (or
// overshoot) by E; each pair's step takes a part of E in proportion to its variance, made of its
// own error and of the frame width's (the focal length is known to about a tenth of a percent,
// which scales every step alike). Equally sure pairs take E in proportion to their steps, the same
// as narrowing the frames; a weak pair takes most of it. The shifts are returned in the units that
// keep their sum, so that spanOfStrip still makes the circle exactly 360 degrees.
void shareClosingError(std::vector<float>& shifts, const std::vector<float>& sigmas,
                       float halfFovX);

}  // namespace kv::capture
