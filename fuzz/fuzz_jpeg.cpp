// A photo as the stitcher decodes it: the header, then the planes at the DCT scale that brings
// it near the frame size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/stitch/JpegPlanes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> jpeg(data, size);
  auto header = kv::capture::readJpegHeader(jpeg);
  if (!header) return 0;
  const int scale = kv::capture::decodeScaleFor(header->width, header->height, 256);
  const long long w = (static_cast<long long>(header->width) * scale + 7) / 8;
  const long long h = (static_cast<long long>(header->height) * scale + 7) / 8;
  if (w <= 0 || h <= 0 || w * h > (1 << 22)) return 0;  // the planes alone would not fit
  kv::capture::YCbCrPlanes planes;
  planes.allocate(static_cast<int>(w), static_cast<int>(h));
  (void)kv::capture::decodeJpegPlanes(jpeg, scale, planes);
  return 0;
}
