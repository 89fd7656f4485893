#include "capture/stitch/output/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "capture/stitch/JpegPlanes.h"

namespace kv::capture {
namespace {

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1;
  if (x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Filter taps of one output position along one axis.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Lanczos-3 from `src` samples to `dst`, mapping the source interval [srcBegin, srcBegin + srcLen)
// onto the whole output; widened by the reduction factor so downscaling averages.
std::vector<Taps> makeTaps(int src, int dst, double srcBegin, double srcLen) {
  std::vector<Taps> taps(dst);
  const double scale = srcLen / dst;
  const double support = 3 * std::max(1.0, scale);
  const double filterScale = std::max(1.0, scale);
  for (int i = 0; i < dst; ++i) {
    const double centre = srcBegin + (i + 0.5) * scale;
    const int lo = static_cast<int>(std::floor(centre - support));
    const int hi = static_cast<int>(std::ceil(centre + support));
    Taps& t = taps[i];
    t.first = lo;
    double sum = 0;
    for (int k = lo; k <= hi; ++k) {
      const double w = lanczos3((k + 0.5 - centre) / filterScale);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum != 0)
      for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  (void)src;
  return taps;
}

inline std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Resamples the source rectangle (x, y, w, h in source pixels, may be fractional) to out.
RgbImage resampleRect(const RgbImage& image, double x, double y, double w, double h, int outW,
                      int outH) {
  const auto hx = makeTaps(image.width, outW, x, w);
  const auto vy = makeTaps(image.height, outH, y, h);
  // Horizontal pass into a float buffer (all source rows), then vertical.
  std::vector<float> tmp(static_cast<std::size_t>(image.height) * outW * 3);
  for (int r = 0; r < image.height; ++r) {
    const std::uint8_t* src = image.row(r);
    float* dst = tmp.data() + static_cast<std::size_t>(r) * outW * 3;
    for (int i = 0; i < outW; ++i) {
      float acc[3] = {0, 0, 0};
      const Taps& t = hx[i];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int sx = std::clamp(t.first + static_cast<int>(k), 0, image.width - 1);
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * src[3 * sx + c];
      }
      for (int c = 0; c < 3; ++c) dst[3 * i + c] = acc[c];
    }
  }
  RgbImage out(outW, outH);
  for (int j = 0; j < outH; ++j) {
    const Taps& t = vy[j];
    std::uint8_t* dst = out.row(j);
    for (int i = 0; i < outW * 3; ++i) {
      float acc = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int sy = std::clamp(t.first + static_cast<int>(k), 0, image.height - 1);
        acc += t.weights[k] * tmp[static_cast<std::size_t>(sy) * outW * 3 + i];
      }
      dst[i] = toByte(acc);
    }
  }
  return out;
}

}  // namespace

RgbImage resampleImage(const RgbImage& image, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return RgbImage();
  return resampleRect(image, 0, 0, image.width, image.height, width, height);
}

std::optional<RgbImage> thumbnailImageWithRatio(const RgbImage& image, double ratio,
                                                int desiredWidth, int desiredHeight) {
  if (ratio <= 0 || image.empty() || desiredWidth <= 0 || desiredHeight <= 0) return std::nullopt;
  const double w = image.width, h = image.height;
  if (ratio <= w / h) {
    // The centred strip ratio * h wide, full height.
    const double strip = ratio * h;
    return resampleRect(image, w / 2 - strip / 2, 0, strip, h, desiredWidth, desiredHeight);
  }
  // Scale to the desired width; keep the centred desiredHeight rows. In source terms that is
  // the centred band desiredHeight * w / desiredWidth rows tall.
  const double band = desiredHeight * w / desiredWidth;
  return resampleRect(image, 0, h / 2 - band / 2, w, band, desiredWidth, desiredHeight);
}

Result<std::vector<std::uint8_t>> thumbnailDataWithData(std::span<const std::uint8_t> jpeg,
                                                        bool tablet, double screenScale) {
  const double scale = screenScale > 0 ? screenScale : 1;
  const int w = static_cast<int>(std::lround((tablet ? 768 : 320) * scale));
  const int h = static_cast<int>(std::lround((tablet ? 264 : 110) * scale));
  // A panorama is far larger than its thumbnail: decode it only as large as the cut still needs
  // twice the thumbnail's pixels across (the filter then has room), not at full size.
  auto header = readJpegHeader(jpeg);
  if (!header) return header.error().withContext("thumbnail");
  const double fullW = header->width, fullH = header->height;
  const double cutW =
      kGalleryThumbnailRatio <= fullW / fullH ? kGalleryThumbnailRatio * fullH : fullW;
  const double cutH = kGalleryThumbnailRatio <= fullW / fullH ? fullH : h * fullW / w;
  const double minScale = std::min(1.0, std::max(2.0 * w / cutW, 2.0 * h / cutH));
  auto image = decodeJpegRgbScaled(jpeg, minScale);
  if (!image) return image.error().withContext("thumbnail");
  auto thumb = thumbnailImageWithRatio(*image, kGalleryThumbnailRatio, w, h);
  if (!thumb) return Error("thumbnail: empty image");
  return encodeJpegRgb(*thumb, 100);
}

int shooterResolutionHeight(std::string_view platformString) {
  static constexpr std::string_view kOldDevices[] = {"iPhone 3GS", "iPhone 4", "iPad 2G",
                                                     "iPod touch 4G"};
  for (std::string_view d : kOldDevices)
    if (platformString == d) return 800;
  return 1300;
}

}  // namespace kv::capture
