// TabBarDark: the dark strip of tab buttons at the bottom of the tab container. One button per
// tab, tagged with its index; the middle one (powerButtonTag, count / 2) opens the camera and
// never stays selected. Each button carries a badge (tag 17), hidden while its count is 0.
// Lives on the main thread; owned by the tab container's view.
#pragma once

#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "ui/Controls.h"

namespace kv::app {

using ControlState = ui::ControlState;

class TabBarDarkDataSource {
 public:
  virtual ~TabBarDarkDataSource() = default;
  // Image name for a button in a state; empty for none.
  virtual std::string imageFor(int index, ControlState state) = 0;
};

class TabBarDarkDelegate {
 public:
  virtual ~TabBarDarkDelegate() = default;
  virtual void touchDownAtItemAtIndex(int /*index*/) {}
  virtual void touchUpInsideItemAtIndex(int /*index*/) {}
};

// A strip button: our images per state and a count badge (BadgeView, tag 17) near its top right
// corner.
class TabBarButton : public ui::Button {
 public:
  using ui::Button::Button;
  const char* kind() const override { return "TabBarButton"; }
  int badgeCount() const { return ui::Button::badgeCount(); }
};

class TabBarDark : public ui::View {
 public:
  const char* kind() const override { return "TabBarDark"; }
  static constexpr int kBadgeTag = 17;

  TabBarDark(int count, double itemWidth, double itemHeight,
             WeakPtr<TabBarDarkDataSource> dataSource, WeakPtr<TabBarDarkDelegate> delegate);

  // Acts as a tap on the button at `index`.
  void selectTabAtIndex(int index);
  // Marks the button selected without telling the delegate.
  void selectItemAtIndex(int index);
  void updateBadgeAtIndex(int index, int count);
  TabBarButton* buttonAtIndex(int index) const;
  int powerButtonTag() const { return powerButtonTag_; }
  int selectedIndex() const;  // -1 when none
  // The buttons stay together in the middle of a wider strip.
  void layoutSubviews() override;

 private:
  void touchUpInsideAction(int tag);

  int powerButtonTag_;
  ui::View* contentView_ = nullptr;
  std::vector<TabBarButton*> buttons_;
  WeakPtr<TabBarDarkDataSource> dataSource_;
  WeakPtr<TabBarDarkDelegate> delegate_;
};

}  // namespace kv::app
