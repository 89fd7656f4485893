#include "capture/stitch/JpegStripEncoder.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <string>

namespace kv::capture {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg reports errors through error_exit, which must not return: it jumps back to the call that
// was running (setjmp in State's methods, which own no C++ objects).
[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

}  // namespace

struct JpegStripEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buffer = nullptr;  // jpeg_mem_dest's output, allocated with malloc
  unsigned long size = 0;
  int width = 0, height = 0, rowsDone = 0;
  std::string error;  // set once something failed

  State() {
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = errorExit;
  }
  ~State() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }

  // Each returns false after a libjpeg error, its message in err.message.
  bool start(int quality) {
    if (setjmp(err.jump)) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // 4:2:0, integer DCT
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    return true;
  }
  bool write(const std::uint8_t* rgb, int rows, std::size_t stride) {
    if (setjmp(err.jump)) return false;
    for (int r = 0; r < rows; ++r) {
      JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(r) * stride);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    return true;
  }
  bool end() {
    if (setjmp(err.jump)) return false;
    jpeg_finish_compress(&cinfo);
    return true;
  }
  void fail() { error = std::string("JPEG encode failed: ") + err.message; }
};

JpegStripEncoder::JpegStripEncoder(int width, int height, int quality)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.width = width;
  s.height = height;
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    s.error = "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " JPEG";
    return;
  }
  if (!s.start(quality)) s.fail();
}

JpegStripEncoder::~JpegStripEncoder() = default;

Status JpegStripEncoder::add(const std::uint8_t* rgb, int rows, std::size_t stride) {
  State& s = *state_;
  if (!s.error.empty()) return Error(s.error);
  if (rows < 0 || s.rowsDone + rows > s.height) return Error("more JPEG rows than the image has");
  if (!s.write(rgb, rows, stride)) {
    s.fail();
    return Error(s.error);
  }
  s.rowsDone += rows;
  return Status::Ok();
}

Result<std::vector<std::uint8_t>> JpegStripEncoder::finish() {
  State& s = *state_;
  if (!s.error.empty()) return Error(s.error);
  if (s.rowsDone != s.height) return Error("the JPEG is missing rows");
  if (!s.end()) {
    s.fail();
    return Error(s.error);
  }
  return std::vector<std::uint8_t>(s.buffer, s.buffer + s.size);
}

}  // namespace kv::capture
