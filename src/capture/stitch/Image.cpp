/*
 * Decodes JPEG bytes into the RgbImage layout (optionally shrunk during decoding by DCT scaling)
 * and encodes an RgbImage back to JPEG bytes, each through its own TurboJPEG handle.
 */
#include "capture/stitch/Image.h"

#include <string>

#include "capture/stitch/TurboJpeg.h"

namespace kv::capture {

Result<RgbImage> decodeJpegRgb(std::span<const std::uint8_t> jpeg) {
  // With minScale 1.0 the loop below never steps down, so the factor stays 8/8.
  return decodeJpegRgbScaled(jpeg, 1.0);
}

Result<RgbImage> decodeJpegRgbScaled(std::span<const std::uint8_t> jpeg, double minScale) {
  auto opened = openJpeg(jpeg);
  if (!opened) return opened.error();
  tjhandle tj = opened->tj.get();
  const int w = opened->width, h = opened->height;
  // The smallest of 1/8, 2/8, ... 8/8 that is at least minScale.
  int eighths = 8;
  while (eighths > 1 && (eighths - 1) / 8.0 >= minScale) --eighths;
  // Example: minScale 0.3 stops at 3/8, since 2/8 = 0.25 falls below it.
  const tjscalingfactor factor{eighths, 8};
  const int sw = TJSCALED(w, factor), sh = TJSCALED(h, factor);
  RgbImage image(sw, sh);
  // The pitch sw * 3 matches RgbImage's unpadded rows; TJFLAG_STOPONWARNING turns recoverable
  // damage into a failure.
  if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(),
                    sw, sw * 3, sh, TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
    return Error(std::string("JPEG decode failed: ") + tjGetErrorStr2(tj));
  }
  return image;
}

Result<std::vector<std::uint8_t>> encodeJpegRgb(const RgbImage& image, int quality,
                                                bool subsample420) {
  if (image.empty()) return Error("cannot encode an empty image");
  TjHandle tj(tjInitCompress());
  if (!tj) return Error("cannot start the JPEG encoder");
  // tjCompress2 allocates the output buffer itself; it is released with tjFree on both paths.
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
  // Copied out so the library's buffer can be freed before returning.
  std::vector<std::uint8_t> bytes(out, out + outSize);
  tjFree(out);
  return bytes;
}

}  // namespace kv::capture
