// JpegChunkEncoder: encodes a YCbCr 4:2:0 image as one baseline JPEG in chunks of kChunkRows
// rows that are encoded independently, on any threads and in any order, and joined at the end.
// Every row of MCUs (16 pixel rows) ends in a restart marker, so each chunk's coded data stands
// alone; each chunk's markers are renumbered to follow on from the chunks before it (RST0 ..
// RST7 in turn through the whole file). The joined file decodes to exactly the pixels a one-pass
// encoding of the whole image gives (the restart markers only reset the DC prediction, which is
// lossless), at a few bytes more per MCU row. libjpeg-turbo's raw data interface.
//
// Thread-safe for distinct chunks: `encodePlanes(k, ...)` may run for different k on different
// threads at once; `finish` after every chunk's encode has returned. A libjpeg error fails that
// chunk's encode and `finish`; nothing is written outside the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace kv::capture {

class JpegChunkEncoder {
 public:
  // Two rows of MCUs: small enough that two threads taking chunks in turn finish together, and
  // that a chunk's rows are still in the cache when they are coded right after being rendered.
  static constexpr int kChunkRows = 32;

  JpegChunkEncoder(int width, int height, int quality);

  int width() const { return width_; }
  int height() const { return height_; }
  int chunkCount() const { return static_cast<int>(chunks_.size()); }
  // The rows of chunk k: [firstRow(k), firstRow(k) + rowsOf(k)).
  int firstRow(int k) const { return k * kChunkRows; }
  int rowsOf(int k) const;

  // Encodes chunk k from its planes: luma rows of at least width rounded up to 16 bytes (`stride`
  // apart), and chroma rows (half as many, rounded up) of at least (width + 1) / 2 rounded up to 8
  // bytes (`chromaStride` apart), the padding holding what the edge should continue with.
  Status encodePlanes(int k, const std::uint8_t* y, std::size_t stride, const std::uint8_t* cb,
                      const std::uint8_t* cr, std::size_t chromaStride);
  // After every chunk: the JPEG file's bytes.
  Result<std::vector<std::uint8_t>> finish();

 private:
  struct Chunk {
    std::vector<std::uint8_t> header;  // chunk 0 only: the markers up to the scan's data
    std::vector<std::uint8_t> data;    // the entropy-coded data (no EOI)
    bool done = false;
  };

  int width_ = 0, height_ = 0, quality_ = 95;
  std::string error_;  // set when the size cannot be encoded
  std::vector<Chunk> chunks_;
};

}  // namespace kv::capture
