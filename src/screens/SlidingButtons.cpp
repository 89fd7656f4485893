/*
 * Builds a strip from an action button, which toggles expansion, and option buttons added in
 * order, each paired with its action by index. layoutSubviews() puts the action button at the
 * left, widened by the selected title. Only while the strip is expanded does it line up the
 * unselected options after that button. It then resizes the strip to end where the last shown
 * button ends.
 */
#include "screens/SlidingButtons.h"

#include <algorithm>

namespace kv::screens {

SlidingButtons::SlidingButtons(ui::Rect frame, std::string image) : ui::View(frame) {
  setBackgroundColor(ui::Color::white(1, 0.3));
  auto action = std::make_unique<ui::Button>(ui::Rect{0, 0, frame.width, frame.height});
  action->setImage(ui::ControlState::kNormal, std::move(image));
  action->setFont(ui::Font::system(12));
  action->setTitleColor(ui::Color::white(0));
  action->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) { toggleMode(); });
  action_ = action.get();
  addSubview(std::move(action));
}

// Example: "Standard" has 8 characters, giving 8 * 6.5 + 10 = 62 points.
double SlidingButtons::widthFor(const std::string& title) {
  // System font at 12 points: about 6.5 points a character, plus 10.
  return static_cast<double>(title.size()) * 6.5 + 10;
}

void SlidingButtons::addButton(std::string title, std::function<void()> action) {
  // The index is the option's position in both options_ and actions_, which grow together; the tap
  // closure captures it.
  const int index = static_cast<int>(options_.size());
  auto b = std::make_unique<ui::Button>(ui::Rect{0, 0, widthFor(title), frame().height}, title);
  b->setFont(ui::Font::system(12));
  b->setTitleColor(ui::Color::white(0));
  b->addTarget(ui::ControlEvent::kTouchUpInside, [this, index](ui::Control&) {
    // The option's action runs before the selection changes; a null action is skipped. A pick made
    // from the expanded strip also collapses it.
    if (actions_[index]) actions_[index]();
    setSelectedIndex(index);
    if (expanded_) toggleMode();
  });
  options_.push_back(b.get());
  actions_.push_back(std::move(action));
  addSubview(std::move(b));
  layoutSubviews();
}

void SlidingButtons::setSelectedIndex(int index) {
  // Out-of-range indices leave the selection unchanged. This includes every index while the strip
  // has no options.
  if (index < 0 || index >= static_cast<int>(options_.size())) return;
  selected_ = index;
  action_->setTitle(options_[index]->title());
  layoutSubviews();
}

void SlidingButtons::toggleMode() {
  expanded_ = !expanded_;
  action_->setSelected(expanded_);
  layoutSubviews();
}

void SlidingButtons::layoutSubviews() {
  // The action button: its icon (a strip's height square) and the selected option's title.
  const double h = frame().height;
  // With no selection (-1, the starting value), the action button is only its square icon, h wide.
  const double actionWidth = h + (selected_ >= 0 ? widthFor(action_->title()) : 0);
  action_->setFrame({0, 0, actionWidth, h});
  double x = actionWidth;
  for (int i = 0; i < static_cast<int>(options_.size()); ++i) {
    ui::Button* b = options_[i];
    // The selected option stays hidden even when the strip is expanded, because its title already
    // shows on the action button.
    const bool shown = expanded_ && i != selected_;
    b->setHidden(!shown);
    if (shown) {
      b->setFrame({x, 0, widthFor(b->title()), h});
      x += b->frame().width;
    }
  }
  ui::Rect f = frame();
  // The strip's width follows its content. Collapsed, it ends at the action button's right edge.
  f.width = x;
  setFrame(f);
}

}  // namespace kv::screens
