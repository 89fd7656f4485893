// The yaw-linear correlation image of a frame: what the correlator compares to align two
// neighbouring frames. Free function on the engine thread.
#pragma once

#include <vector>

#include "capture/stitch/fram.h"

namespace kv::capture {

// The n x n correlation image: column i samples the frame at the source column angleLut[i],
// rows scaled about the centre by angleLut[n + i]; row 0 is the bottom. Luma 0..255.
void computeCorrelationImage(const MipRgb& image, const std::vector<float>& angleLut, int n,
                             std::vector<float>& out);

}  // namespace kv::capture
