#include "capture/stitch/JpegChunkEncoder.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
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

// libjpeg reports errors through error_exit, which must not return: it jumps back to
// compressPlanes, which owns no C++ objects.
[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// One chunk as a JPEG file of its own, restart marker after every MCU row, from YCbCr 4:2:0
// planes (libjpeg's raw data interface: no colour conversion or downsampling); the bytes in *out
// (malloc'ed, the caller frees them). Rows past the chunk's last repeat it, as libjpeg's own edge
// handling does. False after a libjpeg error, its message in err.
bool compressPlanes(const std::uint8_t* y, std::size_t stride, const std::uint8_t* cb,
                    const std::uint8_t* cr, std::size_t chromaStride, int width, int rows,
                    int quality, ErrorManager& err, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = errorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);  // 4:2:0 (2 x 2 luma, 1 x 1 chroma), integer DCT, standard tables
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.restart_in_rows = 1;
  cinfo.raw_data_in = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  const int chromaRows = (rows + 1) / 2;
  JSAMPROW yRows[16], cbRows[8], crRows[8];
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  for (int r = 0; r < rows; r += 16) {
    for (int i = 0; i < 16; ++i)
      yRows[i] =
          const_cast<JSAMPROW>(y + static_cast<std::size_t>(std::min(r + i, rows - 1)) * stride);
    for (int i = 0; i < 8; ++i) {
      const std::size_t at =
          static_cast<std::size_t>(std::min(r / 2 + i, chromaRows - 1)) * chromaStride;
      cbRows[i] = const_cast<JSAMPROW>(cb + at);
      crRows[i] = const_cast<JSAMPROW>(cr + at);
    }
    jpeg_write_raw_data(&cinfo, planes, 16);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

int be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// Restart intervals (rows of MCUs) per chunk.
constexpr int kIntervalsPerChunk = JpegChunkEncoder::kChunkRows / 16;
static_assert(JpegChunkEncoder::kChunkRows % 16 == 0, "chunks hold whole rows of MCUs");

// Adds `offset` to the number of every restart marker (FF D0 .. FF D7) in entropy-coded data,
// modulo 8. In coded data a 0xFF byte is either stuffed (FF 00) or starts a marker, so the scan
// cannot mistake data for a marker.
void renumberRestarts(std::vector<std::uint8_t>& data, int offset) {
  if (offset % 8 == 0) return;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] != 0xFF) continue;
    const int next = data[i + 1];
    if (next >= 0xD0 && next <= 0xD7)
      data[i + 1] = static_cast<std::uint8_t>(0xD0 + (next - 0xD0 + offset) % 8);
    ++i;  // past the byte after 0xFF, whatever it is
  }
}

}  // namespace

JpegChunkEncoder::JpegChunkEncoder(int width, int height, int quality)
    : width_(width), height_(height), quality_(quality) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    error_ = "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " JPEG";
    return;
  }
  chunks_.resize(static_cast<std::size_t>((height + kChunkRows - 1) / kChunkRows));
}

int JpegChunkEncoder::rowsOf(int k) const {
  return std::max(0, std::min(kChunkRows, height_ - k * kChunkRows));
}

Status JpegChunkEncoder::encodePlanes(int k, const std::uint8_t* y, std::size_t stride,
                                      const std::uint8_t* cb, const std::uint8_t* cr,
                                      std::size_t chromaStride) {
  if (!error_.empty()) return Error(error_);
  if (k < 0 || k >= chunkCount()) return Error("no JPEG chunk " + std::to_string(k));
  ErrorManager err{};
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  const bool ok = compressPlanes(y, stride, cb, cr, chromaStride, width_, rowsOf(k), quality_, err,
                                 &bytes, &size);
  struct Free {
    unsigned char* p;
    ~Free() { std::free(p); }
  } release{bytes};
  if (!ok) return Error(std::string("JPEG encode failed: ") + err.message);
  // Our own encoder's output: SOI, marker segments up to SOS, the coded data, EOI.
  std::size_t pos = 2, dataStart = 0, sofHeight = 0;
  while (pos + 4 <= size && bytes[pos] == 0xFF) {
    const int marker = bytes[pos + 1];
    const std::size_t length = static_cast<std::size_t>(be16(bytes + pos + 2));
    if (marker == 0xC0) sofHeight = pos + 5;
    pos += 2 + length;
    if (marker == 0xDA) {
      dataStart = pos;
      break;
    }
  }
  if (dataStart == 0 || sofHeight == 0 || size < dataStart + 2 || bytes[size - 2] != 0xFF ||
      bytes[size - 1] != 0xD9) {
    return Error("JPEG encode failed: unexpected output layout");
  }
  Chunk& chunk = chunks_[static_cast<std::size_t>(k)];
  if (k == 0) {
    chunk.header.assign(bytes, bytes + dataStart);
    chunk.header[sofHeight] = static_cast<std::uint8_t>(height_ >> 8);
    chunk.header[sofHeight + 1] = static_cast<std::uint8_t>(height_ & 0xFF);
  }
  chunk.data.assign(bytes + dataStart, bytes + size - 2);
  // libjpeg numbers each chunk's markers from RST0; in the file they go on from the chunks above.
  renumberRestarts(chunk.data, k * kIntervalsPerChunk);
  chunk.done = true;
  return Status::Ok();
}

Result<std::vector<std::uint8_t>> JpegChunkEncoder::finish() {
  if (!error_.empty()) return Error(error_);
  std::size_t total = 2;
  for (const Chunk& c : chunks_) {
    if (!c.done) return Error("the JPEG is missing rows");
    total += c.header.size() + c.data.size() + 2;
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), chunks_[0].header.begin(), chunks_[0].header.end());
  for (std::size_t k = 0; k < chunks_.size(); ++k) {
    out.insert(out.end(), chunks_[k].data.begin(), chunks_[k].data.end());
    // After chunk k's last restart interval, the image's ((k + 1) intervals - 1)th: its marker.
    const int marker = 0xD0 + ((static_cast<int>(k) + 1) * kIntervalsPerChunk - 1) % 8;
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(k + 1 < chunks_.size() ? marker : 0xD9));
  }
  return out;
}

}  // namespace kv::capture
