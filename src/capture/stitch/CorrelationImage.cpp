/*
 * Builds the correlation image by converting the chosen mip level to luma once and then sampling
 * it bilinearly for each output pixel. Each column takes its horizontal source position and its
 * vertical scale from angleLut, and its rows are stretched about the vertical centre.
 */
#include "capture/stitch/CorrelationImage.h"

#include <algorithm>

#include "capture/stitch/FrameRender.h"

namespace kv::capture {

void computeCorrelationImage(const MipRgb& image, const std::vector<float>& angleLut, int n,
                             std::vector<float>& out) {
  // Sample the mip level whose side is n: one of its texels per correlation pixel.
  int level = 0;
  while ((image.size >> level) > n && (image.size >> (level + 1)) >= 1) ++level;
  // s is the first mip side not above n: size 1024 with n 128 gives level 3 and s 128, while n 100
  // gives s 64.
  const int s = image.size >> level;
  const std::uint8_t* src = image.level(level);
  std::vector<float> luma(static_cast<std::size_t>(s) * s);
  for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = lumaOf(src + 3 * i);
  out.assign(static_cast<std::size_t>(n) * n, 0.0f);
  for (int i = 0; i < n; ++i) {
    const float u = angleLut[i], scale = angleLut[n + i];
    const float tx = std::clamp(u * s - 0.5f, 0.0f, static_cast<float>(s - 1));
    const int x0 = static_cast<int>(tx), x1 = std::min(x0 + 1, s - 1);
    const float fx = tx - x0;
    for (int j = 0; j < n; ++j) {
      const float v = 0.5f + ((j + 0.5f) / n * 2.0f - 1.0f) * scale;  // 0 bottom, 1 top
      // Source rows run top down, so v is flipped. The clamp repeats the edge texels wherever
      // scale pushes v outside 0..1.
      const float ty = std::clamp((1.0f - v) * s - 0.5f, 0.0f, static_cast<float>(s - 1));
      const int y0 = static_cast<int>(ty), y1 = std::min(y0 + 1, s - 1);
      const float fy = ty - y0;
      const float* r0 = luma.data() + static_cast<std::size_t>(y0) * s;
      const float* r1 = luma.data() + static_cast<std::size_t>(y1) * s;
      const float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
      const float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
      out[static_cast<std::size_t>(j) * n + i] = top + (bottom - top) * fy;
    }
  }
}

}  // namespace kv::capture
