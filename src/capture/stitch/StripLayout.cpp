#include "capture/stitch/StripLayout.h"

#include <numbers>

namespace kv::capture {

int decideOpenState(float leftEndYaw, float rightEndYaw, float halfFovX) {
  return leftEndYaw - rightEndYaw <= 2 * std::numbers::pi - 1.5 * halfFovX ? 1 : 0;
}

StripSpan spanOfStrip(float leftEndYaw, float rightEndYaw, float halfFovX, float closingShift,
                      bool closed) {
  StripSpan out;
  const double span = (leftEndYaw - rightEndYaw) / (2.0 * halfFovX) + closingShift;
  if (closed) {
    out.fovDegrees = 360;
    out.halfFovX = static_cast<float>(std::numbers::pi / span);
    return out;
  }
  const double t = span + 1;
  out.halfFovX = halfFovX;
  out.fovDegrees = static_cast<int>(halfFovX * 360.0 * t / std::numbers::pi);
  if (out.fovDegrees > 359) {
    out.fovDegrees = 359;
    out.halfFovX = static_cast<float>(std::numbers::pi * 359.0 / (t * 360.0));
  }
  return out;
}

}  // namespace kv::capture
