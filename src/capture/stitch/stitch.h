// stitch: the alignment record of one capture, created with the first photo and released by
// `finish`: the correlator, the `angleLut` and the blend weight table. Engine thread; owned by
// its `pano`.
#pragma once

#include <vector>

#include "capture/stitch/Correlator.h"

namespace kv::capture {

class stitch {
 public:
  // halfFovX: half the horizontal field of view of a frame (radians); n: correlation image side.
  stitch(float halfFovX, int n, int frameSize);

  Correlator correlator;
  // 2 x n: row 0 (first n values) the source column (0..1) of each yaw-linear column
  // t_i = -halfFovX + i 2 halfFovX / n; row 1 the vertical scale 0.5 cos(halfFovX) / cos(t_i).
  std::vector<float> angleLut;
  // 5 x frameSize: the blend weight of each level per column (brightness ramp included).
  std::vector<float> weights;
  // Scratch: correlation images of the frames being compared.
  int frameSize;
};

// Builds the angle look-up table for a half field of view and n columns.
std::vector<float> makeAngleLut(float halfFovX, int n);

// The tangent of the elevation at the correlation image's top edge: its rows, scaled by
// angleLut's row 1, are linear in that tangent. frameHeight and focal in millimetres.
float correlationHalfHeightTan(float halfFovX, float frameHeight, float focal);

}  // namespace kv::capture
