// FrameView: a view showing pixel frames that something else produces (a camera preview, a GL
// overlay drawn on its own thread): the host asks the frame source for the current frame each
// time it draws the view, and scales it to the view's frame.
// Lives on the main thread; the source is called there and may hand over frames made elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/View.h"

namespace kv::ui {

struct PixelFrame {
  int width = 0, height = 0;
  bool premultiplied = false;      // RGBA with colour already scaled by alpha
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

class FrameView : public View {
 public:
  using FrameSource = std::function<std::shared_ptr<const PixelFrame>()>;
  explicit FrameView(Rect frame = {}) : View(frame) { setUserInteractionEnabled(false); }
  const char* kind() const override { return "FrameView"; }
  void setFrameSource(FrameSource source) { source_ = std::move(source); }
  std::shared_ptr<const PixelFrame> currentFrame() const { return source_ ? source_() : nullptr; }

 private:
  FrameSource source_;
};

}  // namespace kv::ui
