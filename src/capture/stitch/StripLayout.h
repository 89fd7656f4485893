// The decisions `finish` makes about the strip as a whole: open or closed, the field of view of
// the result and the frame width that makes a closed circle exactly 360 degrees. Pure functions.
#pragma once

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

}  // namespace kv::capture
