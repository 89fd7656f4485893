/*
 * Builds a row of equal buttons, one per tab, inside a content view that stays centred in the
 * strip. Button images come from the data source once, at construction; taps go to the delegate by
 * index. Each button carries a hidden badge label that `updateBadgeAtIndex` sizes to its text. The
 * middle button is never marked selected, so touching it leaves the selection where it was.
 */
#include "app/TabBarDark.h"

#include <algorithm>
#include <memory>
#include <string>

namespace kv::app {

TabBarDark::TabBarDark(int count, double itemWidth, double itemHeight,
                       WeakPtr<TabBarDarkDataSource> dataSource,
                       WeakPtr<TabBarDarkDelegate> delegate)
    : ui::View(ui::Rect{0, 0, itemWidth * count, itemHeight}),
      powerButtonTag_(count / 2),
      dataSource_(dataSource),
      delegate_(delegate) {
  contentView_ =
      addSubview(std::make_unique<ui::View>(ui::Rect{0, 0, itemWidth * count, itemHeight}));
  for (int i = 0; i < count; ++i) {
    auto button = std::make_unique<TabBarButton>(ui::Rect{i * itemWidth, 0, itemWidth, itemHeight});
    // Images are fetched only here; if the data source is already gone, the buttons get none.
    if (auto* ds = dataSource_.get()) {
      for (auto state :
           {ControlState::kNormal, ControlState::kHighlighted, ControlState::kSelected}) {
        button->setImage(state, ds->imageFor(i, state));
      }
    }
    // The tag is the button's index, which both `selectItemAtIndex` and `selectedIndex` rely on.
    button->setTag(i);
    button->addTarget(ui::ControlEvent::kTouchDown, [this, i](ui::Control&) {
      if (auto* d = delegate_.get()) d->touchDownAtItemAtIndex(i);
    });
    button->addTarget(ui::ControlEvent::kTouchUpInside,
                      [this, i](ui::Control&) { touchUpInsideAction(i); });
    auto badge = std::make_unique<ui::Label>(ui::Rect{itemWidth - 26, 3, 22, 17});
    badge->setTag(kBadgeTag);
    badge->setHidden(true);
    badge->setIdentifier("badge");
    badge->setFont(ui::Font::bold_(10));
    badge->setTextColor(ui::Color::white(1));
    badge->setAlignment(ui::TextAlignment::kCenter);
    button->addSubview(std::move(badge));
    buttons_.push_back(static_cast<TabBarButton*>(contentView_->addSubview(std::move(button))));
  }
  // The first button starts selected.
  selectItemAtIndex(0);
}

void TabBarDark::layoutSubviews() {
  if (!contentView_) return;
  ui::Rect c = contentView_->frame();
  // Centres the row: a 400-wide strip holding a 320-wide row gives x 40.
  c.x = (frame().width - c.width) / 2;
  contentView_->setFrame(c);
}

void TabBarDark::selectTabAtIndex(int index) { touchUpInsideAction(index); }

void TabBarDark::touchUpInsideAction(int tag) {
  // The middle button does not move the selection, but the delegate still hears the tap.
  if (tag != powerButtonTag_) selectItemAtIndex(tag);
  if (auto* d = delegate_.get()) d->touchUpInsideItemAtIndex(tag);
}

void TabBarDark::selectItemAtIndex(int index) {
  for (auto* b : buttons_) {
    b->setSelected(b->tag() == index);
    b->setHighlighted(false);
  }
}

void TabBarDark::updateBadgeAtIndex(int index, int count) {
  TabBarButton* b = buttonAtIndex(index);
  if (!b) return;
  b->setBadgeCount(count);
  if (auto* badge = dynamic_cast<ui::Label*>(b->viewWithTag(kBadgeTag))) {
    badge->setHidden(count == 0);
    badge->setText(std::to_string(count));
    // As wide as the text, two points per character more, between 20 and 40 points.
    const double w = std::clamp(8.0 * static_cast<double>(badge->text().size()) + 6, 20.0, 40.0);
    // Right-aligned, 4 points in from the button's right edge.
    badge->setFrame({b->frame().width - w - 4, 3, w, 17});
  }
}

TabBarButton* TabBarDark::buttonAtIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return nullptr;
  return buttons_[static_cast<std::size_t>(index)];
}

int TabBarDark::selectedIndex() const {
  for (auto* b : buttons_) {
    if (b->isSelected()) return b->tag();
  }
  return -1;
}

}  // namespace kv::app
