/*
 * Keeps the keyboard's height, visibility and handlers in one function-local static, and notifies
 * live handlers only when the visibility actually changes.
 */
#include "ui/Keyboard.h"

#include <memory>
#include <vector>

namespace kv::ui {
namespace {

struct State {
  double height = 216;  // a phone's keyboard in portrait
  bool shown = false;
  std::vector<std::weak_ptr<Keyboard::Handler>> handlers;
};

State& state() {
  static State s;
  return s;
}

void tell(bool shown) {
  State& s = state();
  // Moving the focus between fields calls show again; this early return keeps handlers from
  // hearing it twice.
  if (s.shown == shown) return;
  s.shown = shown;
  // Copy first: a handler may subscribe or unsubscribe.
  std::vector<std::shared_ptr<Keyboard::Handler>> live;
  for (auto& w : s.handlers) {
    if (auto h = w.lock()) live.push_back(std::move(h));
  }
  std::erase_if(s.handlers, [](const auto& w) { return w.expired(); });
  for (auto& h : live) (*h)(shown, s.height);
}

}  // namespace

double Keyboard::height() { return state().height; }
void Keyboard::setHeight(double height) { state().height = height; }
bool Keyboard::isShown() { return state().shown; }

platform::Subscription Keyboard::observe(Handler handler) {
  auto h = std::make_shared<Handler>(std::move(handler));
  // Only a weak reference is kept; the shared handler goes into the Subscription, and expired
  // entries are pruned at the next change.
  state().handlers.push_back(h);
  return platform::Subscription(h);
}

void Keyboard::show() { tell(true); }
void Keyboard::hide() { tell(false); }

}  // namespace kv::ui
