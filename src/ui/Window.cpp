/*
 * Matches the window's subviews to a chain of controllers: the root, then each presented one found
 * depth first. refresh() rebuilds the chain, then sizes and restacks the views. Each event method
 * refreshes, hit-tests through bubble(), then refreshes again so a handler's presentations show at
 * once.
 */
#include "ui/Window.h"

namespace kv::ui {
namespace {
// On a 1024 x 768 tablet a form sheet sits at (242, 74).
constexpr double kFormSheetWidth = 540, kFormSheetHeight = 620;

// Offers the event to the hit view, then to each superview, until one accepts. Adding each frame's
// origin moves the point up a level.
template <typename F>
bool bubble(View* root, Point p, F&& f) {
  View* hit = root->hitTest(p);
  if (!hit) return false;
  auto weak = hit->weakView();
  const Rect w = hit->frameInWindow();
  const Rect r = root->frameInWindow();
  // With root at the window origin, the hit view at (100, 50) and p at (120, 60), local is (20,
  // 10).
  Point local{p.x + r.x - w.x, p.y + r.y - w.y};
  for (View* v = hit; v; v = v->superview()) {
    if (f(v, local)) return true;
    local.x += v->frame().x;
    local.y += v->frame().y;
  }
  return false;
}
}  // namespace

void Window::setRootViewController(ViewController* vc) {
  root_ = vc;
  refresh();
}

// Children come before vc's own presented controller, and children themselves are never added.
void Window::collect(ViewController* vc) {
  for (ViewController* child : vc->childViewControllers()) collect(child);
  if (ViewController* presented = vc->presentedViewController()) {
    chain_.push_back(presented);
    collect(presented);
  }
}

void Window::refresh() {
  chain_.clear();
  if (!root_) return;
  chain_.push_back(root_);
  collect(root_);
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    View* v = chain_[i]->view();
    Rect f = bounds();
    if (i > 0 && isTablet() &&
        chain_[i]->modalPresentationStyle() == ModalPresentationStyle::kFormSheet) {
      f = {(f.width - kFormSheetWidth) / 2, (f.height - kFormSheetHeight) / 2, kFormSheetWidth,
           kFormSheetHeight};
    }
    v->setFrame(f);
    if (v->superview() != this) attachSubview(v);
  }
  // Keep only the chain's views, in order, on top of anything else the window holds.
  for (View* v : std::vector<View*>(subviews())) {
    bool inChain = false;
    for (ViewController* vc : chain_) inChain = inChain || vc->view() == v;
    if (!inChain && v->identifier() != "banner") removeSubview(v);
  }
  for (ViewController* vc : chain_) {
    View* v = vc->view();
    removeSubview(v);
    attachSubview(v);
  }
}

ViewController* Window::topViewController() {
  refresh();
  if (chain_.empty()) return nullptr;
  ViewController* vc = chain_.back();
  for (;;) {
    auto children = vc->childViewControllers();
    // Stops at a controller with no children or a null first child.
    if (children.empty() || !children.front()) return vc;
    vc = children.front();
  }
}

bool Window::tapAt(Point p) {
  refresh();
  const bool taken = bubble(this, p, [](View* v, Point l) { return v->handleTap(l); });
  refresh();
  return taken;
}

bool Window::swipeAt(Point p, double dx) {
  refresh();
  const bool taken = bubble(this, p, [dx](View* v, Point l) { return v->handleSwipe(l, dx); });
  refresh();
  return taken;
}

bool Window::scrollAt(Point p, double dy) {
  refresh();
  const bool taken = bubble(this, p, [dy](View* v, Point l) { return v->handleScroll(l, dy); });
  refresh();
  return taken;
}

}  // namespace kv::ui
