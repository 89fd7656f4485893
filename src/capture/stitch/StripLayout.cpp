/*
 * Turns the yaws of the strip's two end frames and the frames' half width, all in radians, into
 * the strip-wide decisions. decideOpenState compares the end-to-end span with a threshold.
 * spanOfStrip counts the span in frame widths to size the result. shareClosingError adjusts the
 * shifts that feed spanOfStrip's closingShift.
 */
#include "capture/stitch/StripLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::capture {

OpenState decideOpenState(float leftEndYaw, float rightEndYaw, float halfFovX) {
  // Example: halfFovX 0.5 gives a threshold of about 5.53, so a span of 5.6 is closed.
  return leftEndYaw - rightEndYaw <= 2 * std::numbers::pi - 1.5 * halfFovX ? OpenState::kOpen
                                                                           : OpenState::kClosed;
}

StripSpan spanOfStrip(float leftEndYaw, float rightEndYaw, float halfFovX, float closingShift,
                      bool closed) {
  StripSpan out;
  // Example: ends at yaw 3.0 and 0.0 with halfFovX 0.5 are 3 frame widths apart, before
  // closingShift.
  const double span = (leftEndYaw - rightEndYaw) / (2.0 * halfFovX) + closingShift;
  if (closed) {
    out.fovDegrees = 360;
    // S frame widths must fill 2 pi exactly, so each half width is pi / S; S = 6 gives pi / 6.
    out.halfFovX = static_cast<float>(std::numbers::pi / span);
    return out;
  }
  // The span runs centre to centre, so half a frame at each end adds one width.
  const double t = span + 1;
  out.halfFovX = halfFovX;
  // Example: halfFovX 0.5 and t = 4 give about 229.18, truncated to 229.
  out.fovDegrees = static_cast<int>(halfFovX * 360.0 * t / std::numbers::pi);
  if (out.fovDegrees > 359) {
    out.fovDegrees = 359;
    // Solves the formula above for the half width that makes exactly 359 degrees.
    out.halfFovX = static_cast<float>(std::numbers::pi * 359.0 / (t * 360.0));
  }
  return out;
}

void shareClosingError(std::vector<float>& shifts, const std::vector<float>& sigmas,
                       float halfFovX) {
  constexpr double kFrameWidthError = 0.001;  // relative: the focal length from the Exif
  const std::size_t count = shifts.size();
  // Any failed guard leaves shifts unchanged.
  if (count < 2 || sigmas.size() != count || halfFovX <= 0) return;
  double sum = 0;
  for (float s : shifts) sum += s;
  if (sum <= 0) return;
  const double meanStep = 2.0 * halfFovX * sum / count;
  std::vector<double> steps(count), variance(count);
  double total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    steps[i] = 2.0 * halfFovX * shifts[i];
    // The frame width's part, linear in the step so that equal pairs share out as a rescale.
    const double widthPart =
        kFrameWidthError * kFrameWidthError * std::max(0.0, steps[i]) * meanStep;
    variance[i] = double(sigmas[i]) * sigmas[i] + widthPart;
    total += variance[i];
  }
  if (!(total > 0)) return;
  const double error = 2 * std::numbers::pi - 2.0 * halfFovX * sum;
  for (std::size_t i = 0; i < count; ++i) {
    const double step = steps[i] + error * variance[i] / total;
    // Steps plus their shares of error sum to 2 pi, so scaling by sum / 2 pi keeps the shifts'
    // total equal to sum.
    shifts[i] = static_cast<float>(step * sum / (2 * std::numbers::pi));
  }
}

}  // namespace kv::capture
