/*
 * Hit-tests the window, then walks up from the deepest view to the first DoubleTapTarget that
 * accepts the double tap.
 */
#include "ui/DoubleTap.h"

namespace kv::ui {

bool doubleTapAt(Window& window, Point p) {
  window.refresh();
  View* hit = window.hitTest(p);
  if (!hit) return false;
  const Rect at = hit->frameInWindow();
  const Rect root = window.frameInWindow();
  Point local{p.x + root.x - at.x, p.y + root.y - at.y};
  bool taken = false;
  for (View* v = hit; v && !taken; v = v->superview()) {
    if (auto* target = dynamic_cast<DoubleTapTarget*>(v)) taken = target->handleDoubleTap(local);
    // Shifts the point into the superview's coordinates for the next step up.
    local.x += v->frame().x;
    local.y += v->frame().y;
  }
  window.refresh();
  return taken;
}

}  // namespace kv::ui
