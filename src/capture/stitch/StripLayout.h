// The decisions `finish` makes about the strip as a whole: open or closed, the field of view of
// the result and the frame width that makes a closed circle exactly 360 degrees. Pure functions.
#pragma once

#include <vector>

namespace kv::capture {

// 1 (open) when the strip spans at most 2 pi - 1.5 halfFovX from the right end's centre to the
// left end's centre, else 0 (closed).
int decideOpenState(float leftEndYaw, float rightEndYaw, float halfFovX);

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
