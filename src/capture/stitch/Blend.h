// Blending of the aligned frames: each frame's left-overlap parameters (how far its left
// neighbour covers it, the brightness gain at the seam), the per-column weights of the five
// detail levels with the brightness ramp, the blended image, and the warp that meets the
// vertical offsets measured at the seams. Free functions on the engine thread.
//
// The five levels (coarse to fine) are the frame's mip levels 8, 6, 4, 2 and 0 of a 1024 frame
// (the coarse four one less for 512, one more for 2048: the same angular scales); level j's
// detail band is its image minus the next coarser one. Each band
// is weighted by a ramp across the seam whose steepness grows with the level's detail, so
// coarse structure (and brightness) fades over the whole overlap while fine detail switches
// over in a narrow zone and does not ghost.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "capture/stitch/fram.h"

namespace kv::capture {

inline constexpr int kBlendLevels = 5;
inline constexpr std::array<int, kBlendLevels> kBlendLod = {8, 6, 4, 2, 0};  // for 1024 frames

// Steepness factor T of level j (the finest is 8 for 1024 frames, 7 for 512).
float levelSteepness(int level, int frameSize);

// Fills F's overlapEdge, overlapRatio, gain, rampStretch and blendZone (h = halfFovX).
void computeOverlapParameters(fram& f, float halfFovX);

// The weight of a level at overlap coordinate m with slope e (0 below (1 - 1/e) / 2, 1 above
// (1 + 1/e) / 2, linear between).
float rampWeight(float m, float e);

// Weights of frame F (with right neighbour F.right, if any) per column: weights[j * size + i]
// is level j's weight at column i times the brightness ramp there. coverage[i] (optional) gets
// the plain weight of the coarsest level: the frame's share of the picture at that column.
void computeColumnWeights(const fram& f, int size, std::vector<float>& weights,
                          std::vector<float>* coverage);

// Makes the blended image (YCbCr, see BlendedImage) from the frame image and the weights above;
// only rows [rowBegin, rowEnd) of it when given (rowEnd -1: to the bottom), widened to whole
// pairs of rows, as BlendedImage::firstRow says.
void blendFrameImage(const MipRgb& image, const std::vector<float>& weights, BlendedImage& out,
                     int rowBegin = 0, int rowEnd = -1);

// The blended image's last step for n values: to sixteenths (BlendedImage::planes), rounded half
// up and kept within int16 (the offset makes the truncating conversion a rounding one for the
// whole range).
void toSixteenths(const float* values, std::int16_t* sixteenths, int n);

// The warped texture coordinates of F (its vTop/vBottom lines).
void computeWarp(fram& f);

}  // namespace kv::capture
