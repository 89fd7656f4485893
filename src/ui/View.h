// View: the toolkit's retained view: frame, tag, hidden, alpha, subviews. Headless: nothing is
// drawn here; the desktop host (later) draws the tree. Lives on the main thread; a view owns its
// subviews.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kv::ui {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class View {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}
  virtual ~View() = default;

  const Rect& frame() const { return frame_; }
  void setFrame(Rect r) { frame_ = r; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) { hidden_ = h; }
  double alpha() const { return alpha_; }
  void setAlpha(double a) { alpha_ = a; }

  // Takes ownership; returns the added view.
  View* addSubview(std::unique_ptr<View> view);
  // Releases a subview to the caller (nullptr if it is not a subview).
  std::unique_ptr<View> removeSubview(View* view);
  const std::vector<std::unique_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  // Depth-first search of this view and its subviews.
  View* viewWithTag(int tag);

 private:
  Rect frame_;
  int tag_ = 0;
  bool hidden_ = false;
  double alpha_ = 1.0;
  View* superview_ = nullptr;
  std::vector<std::unique_ptr<View>> subviews_;
};

}  // namespace kv::ui
