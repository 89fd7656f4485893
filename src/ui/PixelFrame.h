// PixelFrame: one picture of RGBA pixels that something other than the toolkit drew (a camera
// preview, a frame a GL thread read back), as a FrameView shows it. Immutable once handed over:
// it is shared between the thread that made it and the one that shows it, never copied.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::ui {

struct PixelFrame {
  int width = 0, height = 0;
  bool premultiplied = false;      // RGBA with colour already scaled by alpha
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

}  // namespace kv::ui
