// Keyboard: the on-screen keyboard of the device the toolkit stands in for. It is up while a text
// field holds the focus (moving the focus between fields keeps it up); screens hear when it shows
// and hides, with the height it covers at the bottom of the window, so that they can make room
// for it. The host sets that height: a phone's or a tablet's keyboard, or 0 in a desktop window
// typed into with a hardware keyboard.
// Main thread.
#pragma once

#include <functional>

#include "platform/NotificationCenter.h"

namespace kv::ui {

class Keyboard {
 public:
  using Handler = std::function<void(bool shown, double height)>;

  static double height();
  static void setHeight(double height);
  static bool isShown();
  // Called with each show and hide until the subscription goes.
  [[nodiscard]] static platform::Subscription observe(Handler handler);

  // From the text fields: the focus arrived at a field / left the last one.
  static void show();
  static void hide();
};

}  // namespace kv::ui
