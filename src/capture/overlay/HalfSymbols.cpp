#include "capture/overlay/HalfSymbols.h"

#include <algorithm>
#include <cmath>

namespace kv::capture {
namespace {

// Coverage of the band [r0, r1] at radius r with a one-texel soft edge.
double band(double r, double r0, double r1) {
  return std::clamp(std::min(r - r0, r1 - r) + 0.5, 0.0, 1.0);
}

std::vector<std::uint8_t> halfSymbol(bool left) {
  constexpr int n = kHalfSymbolSide;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4, 0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double x = i + 0.5 - n / 2.0, y = j + 0.5 - n / 2.0;
      // Each half reaches one texel past the middle, so the joined ring shows no seam.
      if (left ? x >= 1 : x < -1) continue;
      const double r = std::hypot(x, y);
      const double white = band(r, 0.88 * n / 2, 0.98 * n / 2);
      const double rim = band(r, 0.85 * n / 2, 1.0 * n / 2);
      // White over a dark rim at 40 %: straight alpha.
      const double a = white + (1 - white) * 0.4 * rim;
      const double level = a > 0 ? white / a : 0;
      std::uint8_t* t = &rgba[(static_cast<std::size_t>(j) * n + i) * 4];
      t[0] = t[1] = t[2] = static_cast<std::uint8_t>(std::lround(255 * level));
      t[3] = static_cast<std::uint8_t>(std::lround(255 * a));
    }
  }
  return rgba;
}

}  // namespace

const std::vector<std::uint8_t>& leftHalfSymbol() {
  static const std::vector<std::uint8_t> art = halfSymbol(true);
  return art;
}

const std::vector<std::uint8_t>& rightHalfSymbol() {
  static const std::vector<std::uint8_t> art = halfSymbol(false);
  return art;
}

}  // namespace kv::capture
