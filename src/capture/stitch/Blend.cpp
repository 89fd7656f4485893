#include "capture/stitch/Blend.h"

#include <algorithm>
#include <cmath>

#include "capture/stitch/Parallel.h"

namespace kv::capture {
namespace {

constexpr float kMinGain = 2.0f / 3.0f;
constexpr float kMaxGain = 2.0f;
constexpr std::array<float, kBlendLevels> kSteepness = {1, 1, 2, 5, 8};

float columnSum(const std::uint8_t* thumb, int side, int column) {
  float sum = 0;
  for (int y = 0; y < side; ++y) sum += thumb[y * side + column];
  return sum;
}

}  // namespace

float levelSteepness(int level, int frameSize) {
  if (level == kBlendLevels - 1 && frameSize == 512) return 7;
  return kSteepness[level];
}

void computeOverlapParameters(fram& f, float h) {
  const fram* left = f.left;
  const float d = left ? 2 * h * f.shift : 2 * h;
  f.overlapRatio = std::cos(h) / std::cos(d - h);
  f.overlapEdge = 0.5f - 0.5f * std::tan(d - h) / std::tan(h);
  f.gain = 1;
  const float o = f.overlapEdge;
  if (left && o <= 0.5f && f.hasThumbs && left->hasThumbs) {
    float s = 0, t = 0;
    if (o <= 0.125f) {
      const int cols = o <= 0.0625f ? 1 : 2;
      for (int c = 0; c < cols; ++c) {
        s += columnSum(f.thumb16.data(), 16, c);
        t += columnSum(left->thumb16.data(), 16, 15 - c);
      }
    } else {
      const int cols = o <= 0.25f ? 1 : 2;
      for (int c = 0; c < cols; ++c) {
        s += columnSum(f.thumb4.data(), 4, c);
        t += columnSum(left->thumb4.data(), 4, 3 - c);
      }
    }
    f.gain = s == 0 ? 1.0f : (s + t) * 0.5f / s;
    // The left neighbour's side is scaled by G / (2G - 1), which is infinite when its edge is
    // black (G = 0.5); keep both factors within 2/3 .. 2.
    f.gain = std::clamp(f.gain, kMinGain, kMaxGain);
  }
  f.rampStretch = 1;
  f.blendZone = o;
  if (o > 0.5f) {
    const float r = f.overlapRatio;
    f.blendZone = 0.5f;
    f.rampStretch = 0.5f / (r * 0.5f / (o + (r - 1) * 0.5f) - 0.5f);
  }
}

float rampWeight(float m, float e) {
  if (m < (1 - 1 / e) * 0.5f) return 0;
  if (m > (1 + 1 / e) * 0.5f) return 1;
  return (m - 0.5f) * e + 0.5f;
}

void computeColumnWeights(const fram& f, int size, std::vector<float>& weights,
                          std::vector<float>* coverage) {
  const fram* right = f.right;
  float b = 1, c = 0, e = 0, rr = 1, lr = 1;
  if (right) {
    const float g = right->gain;
    b = g / (2 * g - 1);
    c = right->blendZone;
    e = right->overlapEdge;
    rr = right->overlapRatio;
    lr = right->rampStretch;
  }
  weights.assign(static_cast<std::size_t>(kBlendLevels) * size, 0.0f);
  if (coverage) coverage->assign(size, 1.0f);
  for (int i = 0; i < size; ++i) {
    const float g = (i + 0.5f) / size;
    float ramp = 1;
    if (g <= 0.5f) ramp = f.gain + g * (1 - f.gain) * 2;
    if (g >= 0.5f) ramp = b + (1 - b) * (1 - g) * 2;
    float m = 1, l = 1;
    if (g <= f.blendZone) {
      const float r = f.overlapRatio;
      l = f.rampStretch;
      m = g * r / (f.overlapEdge + g * (r - 1));
    }
    if (g >= 1 - c) {
      l = lr;
      m = rr * (1 - g) / (e + (rr - 1) * (1 - g));
    }
    for (int j = 0; j < kBlendLevels; ++j) {
      const float w = rampWeight(m, l * levelSteepness(j, size));
      weights[static_cast<std::size_t>(j) * size + i] = ramp * w;
      if (j == 0 && coverage) (*coverage)[i] = w;
    }
  }
}

void blendFrameImage(const MipRgb& image, const std::vector<float>& weights, BlendedImage& out) {
  const int size = image.size;
  const int shiftDown = size == 512 ? 1 : 0;  // a 512 frame has two mip levels fewer
  out.size = size;
  out.rgb.assign(static_cast<std::size_t>(size) * size * 3, 0);
  // Per column, blended = sum_j U_j (W_j - W_{j+1}) with U_j level j's image brought to full size
  // and W_5 = 0: the telescoped form of sum_j W_j (U_j - U_{j-1}).
  std::vector<float> coef(static_cast<std::size_t>(kBlendLevels) * size);
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < kBlendLevels; ++j) {
      const float wj = weights[static_cast<std::size_t>(j) * size + i];
      const float next = j + 1 < kBlendLevels ? weights[static_cast<std::size_t>(j + 1) * size + i] : 0;
      coef[static_cast<std::size_t>(j) * size + i] = wj - next;
    }
  // Column ranges where a coarse level contributes at all.
  std::array<int, kBlendLevels> lo{}, hi{};
  for (int j = 0; j < kBlendLevels; ++j) {
    lo[j] = size;
    hi[j] = -1;
    for (int i = 0; i < size; ++i)
      if (coef[static_cast<std::size_t>(j) * size + i] != 0) {
        lo[j] = std::min(lo[j], i);
        hi[j] = i;
      }
  }
  parallelRows(size, [&](int rowBegin, int rowEnd) {
    std::vector<float> acc(static_cast<std::size_t>(size) * 3);
    std::vector<float> levelRow;
    for (int y = rowBegin; y < rowEnd; ++y) {
      const std::uint8_t* base = image.level(0) + static_cast<std::size_t>(y) * size * 3;
      const float* c4 = coef.data() + static_cast<std::size_t>(kBlendLevels - 1) * size;
      for (int i = 0; i < size; ++i)
        for (int k = 0; k < 3; ++k) acc[3 * i + k] = base[3 * i + k] * c4[i];
      for (int j = 0; j < kBlendLevels - 1; ++j) {
        if (hi[j] < 0) continue;
        const int lod = std::max(0, kBlendLod[j] - shiftDown);
        const int s = size >> lod;
        const std::uint8_t* lev = image.level(lod);
        // The level's row interpolated at this row's centre (bilinear magnification).
        const float ty = std::clamp((y + 0.5f) / (1 << lod) - 0.5f, 0.0f, static_cast<float>(s - 1));
        const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, s - 1);
        const float fy = ty - y0;
        levelRow.resize(static_cast<std::size_t>(s) * 3);
        for (int x = 0; x < s * 3; ++x) {
          const float a = lev[static_cast<std::size_t>(y0) * s * 3 + x];
          const float b = lev[static_cast<std::size_t>(y1) * s * 3 + x];
          levelRow[x] = a + (b - a) * fy;
        }
        const float* cj = coef.data() + static_cast<std::size_t>(j) * size;
        const float step = 1.0f / (1 << lod);
        for (int i = lo[j]; i <= hi[j]; ++i) {
          const float c = cj[i];
          if (c == 0) continue;
          const float tx = std::clamp((i + 0.5f) * step - 0.5f, 0.0f, static_cast<float>(s - 1));
          const int x0 = static_cast<int>(tx), x1 = std::min(x0 + 1, s - 1);
          const float fx = tx - x0;
          for (int k = 0; k < 3; ++k) {
            const float a = levelRow[3 * x0 + k], b = levelRow[3 * x1 + k];
            acc[3 * i + k] += c * (a + (b - a) * fx);
          }
        }
      }
      std::int16_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * size * 3;
      for (int i = 0; i < size * 3; ++i)
        dst[i] = static_cast<std::int16_t>(std::clamp(std::lround(acc[i] * 16.0f), -32768L, 32767L));
    }
  });
}

void computeWarp(fram& f) {
  const fram* right = f.right;
  const float sl = f.left ? f.verticalShift : 0.0f;
  const float sr = right ? right->verticalShift : 0.0f;
  const float a0 = -std::max(sl, 0.0f), b0 = std::max(-sl, 0.0f);
  const float x0 = f.overlapEdge / (f.overlapRatio + 1);
  const float x1 = right ? right->overlapEdge / (right->overlapRatio + 1) : 0.0f;
  const float z = 1 - x0 - x1;
  const float topSlope = (std::min(sr, 0.0f) - a0) / z;
  const float bottomSlope = (std::max(sr, 0.0f) - b0) / z;
  f.vTopSlope = topSlope;
  f.vTop0 = 1 + a0 - topSlope * x0;
  f.vBottomSlope = bottomSlope;
  f.vBottom0 = b0 - bottomSlope * x0;
}

}  // namespace kv::capture
