#include "capture/stitch/Image.h"

#include <turbojpeg.h>

#include <memory>
#include <string>

namespace kv::capture {
namespace {

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(static_cast<tjhandle>(h)); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

}  // namespace

Result<RgbImage> decodeJpegRgb(std::span<const std::uint8_t> jpeg) {
  return decodeJpegRgbScaled(jpeg, 1.0);
}

Result<RgbImage> decodeJpegRgbScaled(std::span<const std::uint8_t> jpeg, double minScale) {
  if (jpeg.empty()) return Error("empty JPEG data");
  TjHandle tj(tjInitDecompress());
  if (!tj) return Error("cannot start the JPEG decoder");
  const auto size = static_cast<unsigned long>(jpeg.size());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), jpeg.data(), size, &w, &h, &subsamp, &colorspace) != 0) {
    return Error(std::string("not a readable JPEG: ") + tjGetErrorStr2(tj.get()));
  }
  if (w <= 0 || h <= 0) return Error("JPEG without pixels");
  // The smallest of 1/8, 2/8, ... 8/8 that is at least minScale.
  int eighths = 8;
  while (eighths > 1 && (eighths - 1) / 8.0 >= minScale) --eighths;
  const tjscalingfactor factor{eighths, 8};
  const int sw = TJSCALED(w, factor), sh = TJSCALED(h, factor);
  RgbImage image(sw, sh);
  if (tjDecompress2(tj.get(), jpeg.data(), size, image.pixels.data(), sw, sw * 3, sh, TJPF_RGB,
                    TJFLAG_STOPONWARNING) != 0) {
    return Error(std::string("JPEG decode failed: ") + tjGetErrorStr2(tj.get()));
  }
  return image;
}

Result<std::vector<std::uint8_t>> encodeJpegRgb(const RgbImage& image, int quality,
                                                bool subsample420) {
  if (image.empty()) return Error("cannot encode an empty image");
  TjHandle tj(tjInitCompress());
  if (!tj) return Error("cannot start the JPEG encoder");
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int rc =
      tjCompress2(tj.get(), image.pixels.data(), image.width, image.width * 3, image.height,
                  TJPF_RGB, &out, &outSize, subsample420 ? TJSAMP_420 : TJSAMP_444, quality, 0);
  if (rc != 0) {
    std::string message = std::string("JPEG encode failed: ") + tjGetErrorStr2(tj.get());
    tjFree(out);
    return Error(message);
  }
  std::vector<std::uint8_t> bytes(out, out + outSize);
  tjFree(out);
  return bytes;
}

}  // namespace kv::capture
