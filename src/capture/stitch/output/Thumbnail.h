// Thumbnails of panoramas: the ratio cut of the image resize operation, the gallery thumbnail,
// and the device's panorama height. High-quality resampling (a separable Lanczos-3 filter
// widened by the reduction factor, so nothing aliases). Free functions; no thread affinity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/stitch/Image.h"
#include "platform/Result.h"

namespace kv::capture {

// Resamples the whole image to width x height (both > 0).
RgbImage resampleImage(const RgbImage& image, int width, int height);

// The ratio cut: with r = ratio (width / height) and the desired size W x H, an image at least
// as wide as r keeps its centred strip r*h wide, scaled to W x H; a narrower one is scaled to
// width W and its centred H rows kept. No image when r <= 0, the image is empty, or W, H <= 0.
std::optional<RgbImage> thumbnailImageWithRatio(const RgbImage& image, double ratio,
                                                int desiredWidth, int desiredHeight);

// Gallery thumbnail of panorama JPEG bytes: ratio 320/110 at 320 x 110 points (phone) or
// 768 x 264 (tablet) times the screen scale, encoded at JPEG quality 100.
inline constexpr double kGalleryThumbnailRatio = 2.909091;
Result<std::vector<std::uint8_t>> thumbnailDataWithData(std::span<const std::uint8_t> jpeg,
                                                        bool tablet, double screenScale);

// Height of the saved panorama for a device: 800 on the oldest models, 1300 otherwise.
int shooterResolutionHeight(std::string_view platformString);

}  // namespace kv::capture
