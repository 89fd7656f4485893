/*
 * Implements the basic controls. Each control holds actions keyed by event, and taps fire those
 * actions unless the control has been destroyed partway through. TextField keeps the single
 * process-wide first responder and shows or hides the keyboard as focus moves. A hand-over flag
 * keeps the keyboard up when one field gives focus straight to another. All switches share one
 * on-tint colour.
 */
#include "ui/Controls.h"

#include "ui/Keyboard.h"

namespace kv::ui {
namespace {
TextField* gFirstResponder = nullptr;
bool gHandingOver = false;  // the focus moves from one field to another
Color gSwitchOnTint = Color::rgb(216, 82, 33);
}  // namespace

ControlState Control::state() const {
  // Disabled outranks highlighted, which outranks selected.
  if (!enabled_) return ControlState::kDisabled;
  if (highlighted_) return ControlState::kHighlighted;
  if (selected_) return ControlState::kSelected;
  return ControlState::kNormal;
}

void Control::addTarget(ControlEvent event, Action action) {
  // Several actions may share an event; removeTargets drops all of them at once.
  actions_.emplace(event, std::move(action));
}

void Control::removeTargets(ControlEvent event) { actions_.erase(event); }

void Control::sendActions(ControlEvent event) {
  // Copy: an action may remove targets or destroy the screen that holds this control.
  std::vector<Action> run;
  auto [b, e] = actions_.equal_range(event);
  for (auto it = b; it != e; ++it) run.push_back(it->second);
  auto alive = weakView();
  for (auto& a : run) {
    // The control is checked before each action, so actions stop once an earlier action has
    // destroyed the control.
    if (!alive.get()) return;
    a(*this);
  }
}

bool Control::handleTap(Point /*p*/) {
  if (!enabled_) return true;  // a disabled control swallows the touch
  auto alive = weakView();
  sendActions(ControlEvent::kTouchDown);
  // Touch-up-inside is sent only if the touch-down actions left the control alive.
  if (alive.get()) sendActions(ControlEvent::kTouchUpInside);
  return true;
}

std::string Button::image(ControlState state) const {
  auto it = images_.find(state);
  // A state with no image, or with an empty one, falls back to the normal image, and then to an
  // empty string.
  if (it != images_.end() && !it->second.empty()) return it->second;
  it = images_.find(ControlState::kNormal);
  return it == images_.end() ? std::string() : it->second;
}

Color Switch::onTintColor() { return gSwitchOnTint; }
void Switch::setOnTintColor(Color c) { gSwitchOnTint = c; }

bool Switch::handleTap(Point /*p*/) {
  if (!isEnabled()) return true;
  on_ = !on_;
  sendActions(ControlEvent::kValueChanged);
  return true;
}

bool SegmentedControl::handleTap(Point p) {
  if (!isEnabled() || items_.empty()) return true;
  // With a width of 300 and 3 items, w is 100: x=250 gives index 2. x=300 gives 3, which is
  // clamped to 2, and x=-150 gives -1, which is clamped to 0. The actions fire only when the
  // selection changes.
  const double w = frame().width / static_cast<double>(items_.size());
  int index = static_cast<int>(p.x / w);
  index = std::max(0, std::min(index, static_cast<int>(items_.size()) - 1));
  if (index != selected_) {
    selected_ = index;
    sendActions(ControlEvent::kValueChanged);
  }
  return true;
}

TextField::~TextField() {
  if (gFirstResponder == this) {
    // A field that goes away with the focus takes the keyboard down with it.
    gFirstResponder = nullptr;
    // During a hand-over the next field is about to take focus, so the keyboard stays up.
    if (!gHandingOver) Keyboard::hide();
  }
}

TextField* TextField::firstResponder() { return gFirstResponder; }

void TextField::becomeFirstResponder() {
  if (gFirstResponder == this) return;
  if (gFirstResponder) {
    // A hand-over between fields: the keyboard stays up.
    gHandingOver = true;
    gFirstResponder->resignFirstResponder();
    gHandingOver = false;
  }
  gFirstResponder = this;
  auto alive = weakView();
  Keyboard::show();
  // Showing the keyboard may destroy this field, so the delegate and actions run only if it
  // survives.
  if (!alive.get()) return;
  if (auto* d = delegate_.get()) d->textFieldDidBeginEditing(*this);
  sendActions(ControlEvent::kEditingDidBegin);
}

void TextField::resignFirstResponder() {
  if (gFirstResponder != this) return;
  // The responder is cleared before the callbacks so that a nested endEditing does nothing. The
  // keyboard is hidden only if no callback has given focus to another field.
  gFirstResponder = nullptr;
  auto alive = weakView();
  if (auto* d = delegate_.get()) d->textFieldDidEndEditing(*this);
  if (alive.get()) sendActions(ControlEvent::kEditingDidEnd);
  if (!gHandingOver && !gFirstResponder) Keyboard::hide();
}

void TextField::endEditing() {
  if (gFirstResponder) gFirstResponder->resignFirstResponder();
}

void TextField::insertText(const std::string& t) {
  if (!isEnabled()) return;
  text_ += t;
  sendActions(ControlEvent::kValueChanged);
}

void TextField::deleteBackward() {
  if (text_.empty()) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that one whole
  // character is removed. For "é" (0xC3 0xA9), n goes from 1 to 0 and both bytes are erased.
  std::size_t n = text_.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(text_[n]) & 0xC0) == 0x80) --n;
  text_.erase(n);
  sendActions(ControlEvent::kValueChanged);
}

void TextField::pressReturn() {
  if (multiline_) {
    // Goes through insertText, so a disabled field ignores the newline and the change actions
    // fire.
    insertText("\n");
    return;
  }
  // The delegate's answer is not used; a single-line field does not change on return.
  if (auto* d = delegate_.get()) d->textFieldShouldReturn(*this);
}

bool TextField::handleTap(Point /*p*/) {
  // A disabled field still swallows the tap.
  if (isEnabled()) becomeFirstResponder();
  return true;
}

}  // namespace kv::ui
