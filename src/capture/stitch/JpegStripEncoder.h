// JpegStripEncoder: encodes an RGB image as a baseline JPEG (4:2:0) strip by strip, top to bottom,
// so that a large image never has to be in memory whole and its rows can be encoded while the next
// ones are still being made. libjpeg-turbo's scanline interface.
//
// Not thread-safe: one thread at a time calls `add` (strips in order) and `finish`. A libjpeg error
// makes every later call fail with its message; nothing is written outside the object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Result.h"

namespace kv::capture {

class JpegStripEncoder {
 public:
  JpegStripEncoder(int width, int height, int quality);
  ~JpegStripEncoder();
  JpegStripEncoder(const JpegStripEncoder&) = delete;
  JpegStripEncoder& operator=(const JpegStripEncoder&) = delete;

  // The next `rows` rows (width * 3 bytes each, `stride` bytes apart).
  Status add(const std::uint8_t* rgb, int rows, std::size_t stride);
  // After the last row: the JPEG file's bytes.
  Result<std::vector<std::uint8_t>> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kv::capture
