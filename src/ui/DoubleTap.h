// DoubleTap: the toolkit's double tap. A view that answers a double tap (the post-capture viewer
// zooms on it) is also a DoubleTapTarget; the host calls doubleTapAt() when the user taps twice
// in quick succession (the desktop: a double click). As with the other events, the deepest
// visible view under the point takes it or hands it up its superviews, here to the first one
// that is a target and takes it. The single tap of the first touch has been delivered before
// (as a phone's double-tap recogniser that does not wait for the single tap to fail).
//
// Main thread, as the views.
#pragma once

#include "ui/View.h"
#include "ui/Window.h"

namespace kv::ui {

class DoubleTapTarget {
 public:
  virtual ~DoubleTapTarget() = default;
  // `p` in the view's own coordinates; true when the view took the double tap.
  virtual bool handleDoubleTap(Point p) = 0;
};

// True when a view took the double tap at `p` (window coordinates).
bool doubleTapAt(Window& window, Point p);

}  // namespace kv::ui
