#include "app/TabBarDark.h"

#include <memory>

namespace kv::app {

TabBarDark::TabBarDark(int count, double itemWidth, double itemHeight,
                       WeakPtr<TabBarDarkDataSource> dataSource,
                       WeakPtr<TabBarDarkDelegate> delegate)
    : ui::View(ui::Rect{0, 0, itemWidth * count, itemHeight}),
      powerButtonTag_(count / 2),
      dataSource_(dataSource),
      delegate_(delegate) {
  contentView_ = addSubview(std::make_unique<ui::View>(ui::Rect{0, 0, itemWidth * count, itemHeight}));
  for (int i = 0; i < count; ++i) {
    auto button = std::make_unique<TabBarButton>(ui::Rect{i * itemWidth, 0, itemWidth, itemHeight});
    if (auto* ds = dataSource_.get()) {
      button->imageNormal = ds->imageFor(i, ControlState::kNormal);
      button->imageHighlighted = ds->imageFor(i, ControlState::kHighlighted);
      button->imageSelected = ds->imageFor(i, ControlState::kSelected);
    }
    button->setTag(i);
    auto badge = std::make_unique<ui::View>();
    badge->setTag(kBadgeTag);
    badge->setHidden(true);
    button->addSubview(std::move(badge));
    buttons_.push_back(static_cast<TabBarButton*>(contentView_->addSubview(std::move(button))));
  }
  selectItemAtIndex(0);
}

void TabBarDark::selectTabAtIndex(int index) { touchUpInsideAction(index); }

void TabBarDark::touchUpInsideAction(int tag) {
  if (tag != powerButtonTag_) selectItemAtIndex(tag);
  if (auto* d = delegate_.get()) d->touchUpInsideItemAtIndex(tag);
}

void TabBarDark::selectItemAtIndex(int index) {
  for (auto* b : buttons_) {
    b->selected = b->tag() == index;
    b->highlighted = false;
  }
}

void TabBarDark::updateBadgeAtIndex(int index, int count) {
  TabBarButton* b = buttonAtIndex(index);
  if (!b) return;
  b->badgeCount = count;
  if (ui::View* badge = b->viewWithTag(kBadgeTag)) badge->setHidden(count == 0);
}

TabBarButton* TabBarDark::buttonAtIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return nullptr;
  return buttons_[static_cast<std::size_t>(index)];
}

int TabBarDark::selectedIndex() const {
  for (auto* b : buttons_) {
    if (b->selected) return b->tag();
  }
  return -1;
}

}  // namespace kv::app
