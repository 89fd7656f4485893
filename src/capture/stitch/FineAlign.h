// FineAlign: the second, finer look at a neighbour pair after the correlation
// peak. The peak of the 128-pixel correlation says where the overlap matches as
// a whole; on real photographs it can slide along a ridge (a long horizon over
// a finely textured field matches almost equally well a few pixels either
// side), and it cannot tell how sure it is. This step takes the two frames'
// images at four times the correlation's scale (twice where that finds too
// little), levelled by the pitch the tracker measured for each photo so that
// they differ by the yaw alone, and:
//   - picks windows of the right frame's overlap that have texture in both
//   directions (the
//     smaller eigenvalue of the gradients' structure tensor), spread over the
//     overlap;
//   - matches each window in the left frame around the coarse peak, keeping
//   only peaks that are
//     curved downwards both ways (a ridge along the horizontal shift tells
//     nothing about yaw) and stand clear of any second peak (repeated boards,
//     windows, rows of crops);
//   - fits the windows' horizontal offsets as a line over the row (what is left
//   of the pitches'
//     lean, held near none) with disagreeing windows weighted out, and reads it
//     at the horizon;
//   - reports the shift's standard error, the overlap's NCC at the result (how
//   well the seam
//     will meet) and the peaks' sharpness.
// A pair whose overlap offers too few such windows keeps the coarse estimate
// (ok false). Free functions; engine thread (the cylinders and the windows are split over both
// cores with parallelRows).
#pragma once

#include "capture/stitch/Correlator.h"
#include "capture/stitch/fram.h"

namespace kv::capture {

struct PairFit {
  bool ok = false;
  float shift = 0;       // fraction of the frame width, as Peak::shift
  float vertical = 0;    // fraction of the frame height, as Peak::vertical
  float sigmaRad = 0;    // standard error of the shift as a yaw (radians)
  float overlapNcc = 0;  // NCC of the two frames over their overlap at the result
  float sharpness = 0;   // median curvature across columns of the windows' peaks (NCC per px^2)
  int windows = 0;       // windows that agreed
};

// The two frames' pitch at the shot (radians, up positive), as the tracker
// measured it.
struct FramePitches {
  float left = 0;
  float right = 0;
};

// a: the left frame's image, b: the right frame's; coarse: the peak found on
// the correlation images (fractions of their side). geometry as for refinePeak.
PairFit fineAlign(const MipRgb &a, const MipRgb &b, const Peak &coarse,
                  const CorrelationGeometry &geometry, const FramePitches &pitch = {});

// Makes the frame's luma plane at the level fineAlign samples first, so that each pair the frame
// is in samples it instead of converting four RGB texels per sample (fineAlign works without it,
// making the plane for each call).
void prepareFineAlignment(MipRgb& image);

// The yaw offset in pixels of an n-column cylindrical image that a line of
// horizontal offsets over the row tangent (interceptPx + slopePx t) means,
// allowing for the cameras' pitch; dx0, dy0: the overlap's mean offset in
// pixels. Returns dx0 when the lean tells nothing.
double yawOffsetPx(double interceptPx, double slopePx, double dx0, double dy0, int n,
                   const CorrelationGeometry &geometry);

}  // namespace kv::capture
