/*
 * Paints a 360-degree panorama from one seed: columns are a fraction of the circle and rows are
 * pitch, from +90 degrees at the top to -90 at the bottom. It shows a sky with clouds, paved
 * ground, a ring of buildings on the horizon, and 40 poles or trees. A seeded generator lays out
 * the buildings and poles first, and each column then lists what it meets. The parallel row loop
 * checks only that list. The value noise wraps horizontally, so the left and right edges join.
 */
#include "capture/sim/SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "capture/stitch/Parallel.h"

namespace kv::capture::sim {
namespace {

// Smooth value noise on a lattice that wraps every `period` cells horizontally.
class ValueNoise {
 public:
  // One uniform 0..1 value per cell of a kSize by kSize lattice.
  explicit ValueNoise(std::uint32_t seed) : values_(kSize * kSize) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (float& v : values_) v = dist(rng);
  }
  // x wraps with the given period (in lattice cells), y does not need to.
  float at(float x, float y, int period) const {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float tx = x - fx, ty = y - fy;
    // Smoothstep fade: t = 0.25 becomes 0.15625 and 0.5 stays 0.5, so the gradient is zero at cell
    // edges.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto v = [&](int cx, int cy) {
      // x wraps at the period first, e.g. cell -1 with period 12 becomes 11; the mask then keeps x
      // and y inside the lattice, so y repeats every kSize cells.
      cx = ((cx % period) + period) % period;
      return values_[(static_cast<std::size_t>(cy & (kSize - 1)) * kSize) + (cx & (kSize - 1))];
    };
    const float a = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
    const float b = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
  }
  // Fractal sum of octaves; u in 0..1 around the circle, v any.
  float fbm(float u, float v, int baseCells, int octaves) const {
    // Each octave doubles the cells and halves the amplitude; dividing by norm (0.875 for 3
    // octaves) keeps the sum in 0..1.
    float sum = 0, amp = 0.5f, norm = 0;
    int cells = baseCells;
    for (int o = 0; o < octaves; ++o) {
      // Using cells as the period makes u = 1 meet u = 0 in every octave; the o * 17 offset
      // samples different rows per octave.
      sum += amp * at(u * cells, v * cells + o * 17.0f, cells);
      norm += amp;
      amp *= 0.5f;
      cells *= 2;
    }
    return sum / norm;
  }

 private:
  // Must stay a power of two for the masks in at().
  static constexpr int kSize = 1024;
  std::vector<float> values_;
};

struct Building {
  float u0, u1;      // horizontal extent, fraction of the circle
  float top;         // pitch of the roof (radians)
  float r, g, b;     // wall colour
  int floors, bays;  // window grid
};

struct Pole {
  float u;      // centre
  float width;  // fraction of the circle
  float top;    // pitch
  bool tree;
};

}  // namespace

RgbImage makeSyntheticScene(int width, int height, std::uint32_t seed) {
  RgbImage img(width, height);
  ValueNoise noise(seed);
  std::mt19937 rng(seed * 7919u + 13u);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  const float pi = std::numbers::pi_v<float>;

  std::vector<Building> buildings;
  float u = 0;
  // Buildings are laid side by side with gaps below 0.004; widths run 0.015 to 0.065 of the
  // circle, and the last is clipped at 1.
  while (u < 1.0f) {
    Building b;
    const float w = 0.015f + 0.05f * uni(rng);
    b.u0 = u;
    b.u1 = std::min(1.0f, u + w);
    b.top = (4 + 22 * uni(rng)) * pi / 180;
    b.r = 0.25f + 0.6f * uni(rng);
    b.g = 0.25f + 0.5f * uni(rng);
    b.b = 0.25f + 0.5f * uni(rng);
    // Gives 3 to 14 floors and 2 to 11 bays.
    b.floors = 3 + static_cast<int>(uni(rng) * 12);
    b.bays = 2 + static_cast<int>(uni(rng) * 10);
    buildings.push_back(b);
    u = b.u1 + 0.004f * uni(rng);
  }
  std::vector<Pole> poles;
  for (int i = 0; i < 40; ++i) {
    Pole p;
    p.u = uni(rng);
    p.tree = uni(rng) < 0.5f;
    // Tree crowns are 0.006 to 0.016 wide and poles 0.0008 to 0.0018; tree tops reach 6 to 16
    // degrees and poles 10 to 25.
    p.width = p.tree ? 0.006f + 0.01f * uni(rng) : 0.0008f + 0.001f * uni(rng);
    p.top = (p.tree ? 6 + 10 * uni(rng) : 10 + 15 * uni(rng)) * pi / 180;
    poles.push_back(p);
  }

  // Which building and poles each column meets, so the pixel loop looks at a few at most.
  std::vector<int> columnBuilding(width, -1);
  std::vector<std::vector<int>> columnPoles(width);
  // Buildings never overlap, so each column gets at most one building; columns in gaps keep -1.
  for (int x = 0; x < width; ++x) {
    const float uu = (x + 0.5f) / width;
    for (std::size_t i = 0; i < buildings.size(); ++i)
      if (uu >= buildings[i].u0 && uu < buildings[i].u1) columnBuilding[x] = static_cast<int>(i);
    for (std::size_t i = 0; i < poles.size(); ++i) {
      float du = std::fabs(uu - poles[i].u);
      // The distance is measured around the circle: u 0.99 against 0.01 gives 0.02, not 0.98.
      du = std::min(du, 1 - du);
      if (du < poles[i].width) columnPoles[x].push_back(static_cast<int>(i));
    }
  }

  // Each chunk writes only its own rows; the layout tables and noise are read-only here.
  parallelRows(height, [&](int rowBegin, int rowEnd) {
    for (int y = rowBegin; y < rowEnd; ++y) {
      const float pitch = pi / 2 - pi * (y + 0.5f) / height;
      std::uint8_t* row = img.row(y);
      for (int x = 0; x < width; ++x) {
        const float uu = (x + 0.5f) / width;
        float r, g, b;
        if (pitch > 0) {
          // Sky: blue gradient with clouds.
          const float t = std::min(1.0f, pitch / (pi / 2));
          r = 0.55f - 0.3f * t;
          g = 0.7f - 0.25f * t;
          b = 0.95f - 0.1f * t;
          const float cloud = noise.fbm(uu, pitch * 3, 12, 6);
          // Noise below 0.45 is clear sky, and above about 0.78 it is fully cloud white.
          const float c = std::clamp((cloud - 0.45f) * 3.0f, 0.0f, 1.0f);
          r += (0.95f - r) * c;
          g += (0.95f - g) * c;
          b += (0.97f - b) * c;
        } else {
          // Ground: paving with joints and mottling.
          const float depth = 1.0f / std::max(0.02f, std::tan(-pitch));
          const float gx = uu * 2 * pi * depth * 1.5f, gy = depth * 1.5f;
          // The joint tolerance grows with depth; past a depth of about 16.7 it exceeds 0.5, so
          // every pixel counts as joint.
          const bool joint = std::fabs(gx - std::round(gx)) < 0.03f * depth ||
                             std::fabs(gy - std::round(gy)) < 0.03f * depth;
          const float m = noise.fbm(uu, -pitch * 4, 64, 5);
          r = 0.45f + 0.3f * m;
          g = 0.42f + 0.25f * m;
          b = 0.38f + 0.2f * m;
          if (joint) r *= 0.6f, g *= 0.6f, b *= 0.6f;
        }
        // Buildings stand on the horizon.
        if (columnBuilding[x] >= 0) {
          const Building& bd = buildings[columnBuilding[x]];
          // A facade runs from 0.02 rad below the horizon up to its roof.
          if (pitch >= -0.02f && pitch <= bd.top) {
          const float fx = (uu - bd.u0) / (bd.u1 - bd.u0);
          const float fy = (pitch + 0.02f) / (bd.top + 0.02f);
          const float wx = fx * bd.bays, wy = fy * bd.floors;
          // Windows take the middle half of each bay and 0.3 to 0.75 of each floor.
          const bool window = (wx - std::floor(wx)) > 0.25f && (wx - std::floor(wx)) < 0.75f &&
                              (wy - std::floor(wy)) > 0.3f && (wy - std::floor(wy)) < 0.75f;
          const float grain = 0.85f + 0.3f * noise.fbm(uu, pitch * 8, 256, 3);
          r = bd.r * grain;
          g = bd.g * grain;
          b = bd.b * grain;
          if (window) {
            // Sampled at the window's cell, so a whole window is either lit or dark; the u0 offset
            // varies the pattern between buildings.
            const float lit = noise.at(std::floor(wx) + bd.u0 * 1000, std::floor(wy), 1 << 20);
            r = lit > 0.6f ? 0.95f : 0.12f;
            g = lit > 0.6f ? 0.85f : 0.15f;
            b = lit > 0.6f ? 0.5f : 0.2f;
          }
          }
        }
        // Poles are painted after buildings, so they cover them, and later poles cover earlier
        // ones.
        for (int pi2 : columnPoles[x]) {
          const Pole& p = poles[pi2];
          float du = std::fabs(uu - p.u);
          du = std::min(du, 1 - du);
          if (p.tree) {
            const float crown = p.top * 0.55f, radius = p.width;
            // The crown is an ellipse centred at 55% of the top: dy reaches radius at the top and
            // the same distance below the centre.
            const float dy = (pitch - crown) / (p.top - crown) * radius;
            // The trunk is 15% of the crown radius wide and starts slightly below the horizon.
            if (pitch > -0.03f && pitch < crown && du < radius * 0.15f) {
              r = 0.35f, g = 0.22f, b = 0.1f;  // trunk
            } else if (du * du + dy * dy < radius * radius) {
              const float leaf = noise.fbm(uu, pitch * 30, 512, 3);
              r = 0.1f + 0.2f * leaf, g = 0.35f + 0.35f * leaf, b = 0.1f + 0.1f * leaf;
            }
          } else if (du < p.width && pitch > -0.05f && pitch < p.top) {
            r = g = b = 0.15f;
          }
        }
        // Channels are clamped to 0..1 and rounded to bytes, written interleaved as RGB.
        row[3 * x] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 1.0f) * 255 + 0.5f);
        row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0.0f, 1.0f) * 255 + 0.5f);
        row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(b, 0.0f, 1.0f) * 255 + 0.5f);
      }
    }
  });
  return img;
}

}  // namespace kv::capture::sim
