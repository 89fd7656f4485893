/*
 * Creates a TurboJPEG decoder and reads a JPEG's header through it, returning the handle with its
 * size and format. On any error the handle is destroyed together with out.
 */
#include "capture/stitch/TurboJpeg.h"

#include <string>

namespace kv::capture {

Result<OpenedJpeg> openJpeg(std::span<const std::uint8_t> jpeg) {
  if (jpeg.empty()) return Error("empty JPEG data");
  OpenedJpeg out;
  out.tj.reset(tjInitDecompress());
  if (!out.tj) return Error("cannot start the JPEG decoder");
  if (tjDecompressHeader3(out.tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                          &out.width, &out.height, &out.subsamp, &out.colorspace) != 0) {
    return Error(std::string("not a readable JPEG: ") + tjGetErrorStr2(out.tj.get()));
  }
  // A header read can succeed yet report zero size.
  if (out.width <= 0 || out.height <= 0) return Error("JPEG without pixels");
  return out;
}

}  // namespace kv::capture
