// loadJpegFile: decodes a panorama JPEG for the local renderer with libjpeg, reduced by the
// decoder's n/8 scaling until its height fits the GL texture limit and its pixels fit in 50,000,000
// bytes (only the height is held to the texture limit: the width is tiled). Greyscale files are
// expanded to RGB; CMYK files are refused.
//
// No thread affinity; pure apart from reading the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Result.h"

namespace kv::viewing {

struct DecodedImage {
  std::vector<std::uint8_t> pixels;  // rows top to bottom, `components` bytes per pixel, no padding
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t components = 0;  // 3 (RGB)
};

inline constexpr std::uint32_t kMaxDecodedBytes = 50'000'000;

// Errors: "can't open PATH" (missing or unreadable), "jpeg error: ..." (corrupt or truncated data),
// "image too large" (not even 1/8 fits the limits).
Result<DecodedImage> loadJpegFile(const std::filesystem::path& path, int maxTextureSize);

}  // namespace kv::viewing
