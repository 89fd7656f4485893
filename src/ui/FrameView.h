// FrameView: a view showing pixel frames that something else produces (a camera preview, a GL
// overlay drawn on its own thread): the host asks the frame source for the current frame each
// time it draws the view, and scales it to the view's frame.
// Lives on the main thread; the source is called there and may hand over frames made elsewhere.
#pragma once

#include <functional>
#include <memory>

#include "ui/PixelFrame.h"
#include "ui/View.h"

namespace kv::ui {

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
