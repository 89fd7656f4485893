/*
 * Decodes a JPEG file with libjpeg into a tightly packed RGB buffer. It uses the largest n/8
 * decoder scale whose height fits the texture limit and whose estimated size fits
 * kMaxDecodedBytes. loadJpegFile opens the file and hands it to decode. decode installs handlers
 * that turn libjpeg's fatal errors and corrupt-data warnings into a longjmp back to its setjmp,
 * where partial state is torn down. loadJpegFile closes the file and maps each failing Outcome to
 * an Error naming the path; on success it copies the malloc'd pixels into a DecodedImage and frees
 * them.
 */
#include "viewing/JpegFile.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::viewing {
namespace {

struct ErrorManager {
  // Must stay the first member: libjpeg hands the handlers a pointer to it, which onFatalError
  // casts back to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // Holds the text of the fatal error or warning, which loadJpegFile reads for kCorrupt; the CMYK
  // refusal writes its own text here.
  char message[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  // Never returns: control resumes at decode's setjmp, which then sees a nonzero value.
  std::longjmp(err->jump, 1);
}

// Corrupt-data warnings (a truncated file among them) stop the decode too: a half-grey panorama is
// worse than a clear error.
void onWarning(j_common_ptr info, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages; trace messages are ignored.
  if (level < 0) onFatalError(info);
}

enum class Outcome { kOk, kCorrupt, kTooLarge, kNoMemory };

// Plain C data only between setjmp and longjmp.
struct Decode {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  // Opened and closed by loadJpegFile; decode only reads through it.
  std::FILE* file = nullptr;
  // Allocated by decode with malloc. On kOk, ownership passes to loadJpegFile; on the setjmp path
  // it is freed and nulled.
  unsigned char* pixels = nullptr;
  JDIMENSION width = 0, height = 0;
  int components = 0;
};

Outcome decode(Decode& d, int maxTextureSize) {
  // The handlers are set before jpeg_create_decompress, because libjpeg can already report errors
  // from that call.
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = onFatalError;
  d.err.pub.emit_message = onWarning;
  // Everything needed after a longjmp lives in d, outside this frame, so its values are reliable
  // here. The branch releases the decompressor and any buffer allocated so far.
  if (setjmp(d.err.jump)) {
    jpeg_destroy_decompress(&d.cinfo);
    std::free(d.pixels);
    d.pixels = nullptr;
    return Outcome::kCorrupt;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_stdio_src(&d.cinfo, d.file);
  jpeg_read_header(&d.cinfo, TRUE);
  if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
    // Written into the message buffer so that the kCorrupt error text explains the refusal.
    std::snprintf(d.err.message, sizeof d.err.message, "CMYK images are not supported");
    jpeg_destroy_decompress(&d.cinfo);
    return Outcome::kCorrupt;
  }
  // libjpeg converts greyscale and YCbCr to RGB, so output_components becomes 3.
  d.cinfo.out_color_space = JCS_RGB;
  const std::uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  const std::uint32_t denom = 8,
                      fileComponents = static_cast<std::uint32_t>(d.cinfo.num_components);
  // Tries 8/8 down to 1/8 and keeps the first num that fits. E.g. 8000x4000 with three components
  // and a 4096 limit: 8/8 fits the height but needs 96,000,000 bytes, 7/8 and 6/8 need 73,500,000
  // and 54,000,000, so 5/8 (5000x2500, 37,500,000 bytes) is chosen.
  std::uint32_t num = denom;
  for (; num > 0; --num) {
    const bool heightFits = num * h <= denom * static_cast<std::uint32_t>(maxTextureSize);
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(num * h / denom) * (num * w / denom) * fileComponents;
    if (heightFits && bytes <= kMaxDecodedBytes) break;
  }
  // Not even 1/8 meets both limits.
  if (num == 0) {
    jpeg_destroy_decompress(&d.cinfo);
    return Outcome::kTooLarge;
  }
  d.cinfo.scale_num = num;
  d.cinfo.scale_denom = denom;
  jpeg_start_decompress(&d.cinfo);
  d.width = d.cinfo.output_width;
  d.height = d.cinfo.output_height;
  d.components = d.cinfo.output_components;
  // Rows are packed with no padding, which matches DecodedImage.
  const std::size_t stride = static_cast<std::size_t>(d.width) * d.components;
  d.pixels = static_cast<unsigned char*>(std::malloc(stride * d.height));
  if (!d.pixels) {
    jpeg_destroy_decompress(&d.cinfo);
    return Outcome::kNoMemory;
  }
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    // Each scanline is written straight into its own row, indexed by the decoder's current output
    // scanline.
    JSAMPROW row = d.pixels + stride * d.cinfo.output_scanline;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  jpeg_destroy_decompress(&d.cinfo);
  return Outcome::kOk;
}

}  // namespace

Result<DecodedImage> loadJpegFile(const std::filesystem::path& path, int maxTextureSize) {
  Decode d;
  d.file = std::fopen(path.c_str(), "rb");
  if (!d.file) return Error("can't open " + path.string());
  const Outcome outcome = decode(d, maxTextureSize);
  // decode never closes the file, so it is closed here on every outcome.
  std::fclose(d.file);
  switch (outcome) {
    case Outcome::kCorrupt:
      return Error("jpeg error: " + std::string(d.err.message) + " (" + path.string() + ")");
    case Outcome::kTooLarge:
      return Error("image too large: " + path.string());
    case Outcome::kNoMemory:
      return Error("not enough memory to decode " + path.string());
    case Outcome::kOk:
      break;
  }
  DecodedImage image;
  image.width = static_cast<std::int32_t>(d.width);
  image.height = static_cast<std::int32_t>(d.height);
  image.components = d.components;
  // The pixels are copied into the vector before the malloc'd buffer is released.
  image.pixels.assign(d.pixels,
                      d.pixels + static_cast<std::size_t>(d.width) * d.height * d.components);
  std::free(d.pixels);
  return image;
}

}  // namespace kv::viewing
