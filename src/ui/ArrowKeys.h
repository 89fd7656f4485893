// Arrow keys for the screen that wants them (the shooting screen turns its virtual phone with
// them) when no text field has the keyboard. One handler at a time, process-wide; main thread.
#pragma once

#include <functional>

namespace kv::ui {

// dx: -1 left, +1 right; dy: -1 up, +1 down. Returns whether the key was used.
using ArrowKeyHandler = std::function<bool(int dx, int dy)>;

inline ArrowKeyHandler& arrowKeyHandler() {
  static ArrowKeyHandler handler;
  return handler;
}
inline void setArrowKeyHandler(ArrowKeyHandler h) { arrowKeyHandler() = std::move(h); }
inline bool sendArrowKey(int dx, int dy) {
  return arrowKeyHandler() && arrowKeyHandler()(dx, dy);
}

}  // namespace kv::ui
