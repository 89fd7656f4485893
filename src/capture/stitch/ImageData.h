// ImageData: the orientation record that travels with one photo from the tracker to the engine.
// Value type; no thread affinity.
//
// Angles in radians. Roll: positive when the device is turned counter-clockwise about the
// viewing axis as seen by the person holding it (its top edge leans to the left); the engine turns
// the photo back by that angle (clamped to the tolerance). Pitch: positive looking up (the fine
// alignment levels each photo's images by it). y1, y2: the window of the expected yaw distance
// from the previous photo (the measured distance minus and plus 7 degrees); both 0 for the first
// photo.
#pragma once

namespace kv::capture {

struct ImageData {
  double r = 0;   // roll at the shot
  double p = 0;   // pitch at the shot
  double y1 = 0;  // expected yaw distance to the previous photo, minus 7 degrees
  double y2 = 0;  // the same, plus 7 degrees
};

// 7 degrees: half the width of the yaw window the tracker gives with each photo.
inline constexpr double kYawWindowHalfWidthRad = 0.12217304763960307;

}  // namespace kv::capture
