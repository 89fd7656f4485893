#include "ui/View.h"

#include <algorithm>

namespace kv::ui {

View* View::addSubview(std::unique_ptr<View> view) {
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  return subviews_.back().get();
}

std::unique_ptr<View> View::removeSubview(View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return nullptr;
  std::unique_ptr<View> out = std::move(*it);
  subviews_.erase(it);
  out->superview_ = nullptr;
  return out;
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& v : subviews_) {
    if (View* found = v->viewWithTag(tag)) return found;
  }
  return nullptr;
}

}  // namespace kv::ui
