// ScreenDriver: drives a Window as a user would, for headless tests and for the desktop host's
// screenshot checks: finds what is on screen by its text, taps it (through hit-testing, so a
// covered or hidden control cannot be tapped), types into text fields, swipes and scrolls
// lists, and answers alerts and sheets through its recording presenter.
//
//   ui::testing::ScreenDriver screen(window);
//   screen.typeInto("Email", "ann@example.com");
//   ASSERT_TRUE(screen.tap("Done"));
//   EXPECT_EQ(screen.alerts().top()->message(), "...");
//
// Main thread; the window outlives the driver.
#pragma once

#include <string>
#include <vector>

#include "ui/AlertView.h"
#include "ui/TableView.h"
#include "ui/Window.h"

namespace kv::ui::testing {

class ScreenDriver {
 public:
  explicit ScreenDriver(Window& window) : window_(window) {}

  Window& window() { return window_; }
  RecordingAlertPresenter& alerts() { return alerts_; }

  // Every visible view, front to back order of drawing (depth first).
  std::vector<View*> visibleViews();
  // The visible texts: labels, button titles, bar titles, text fields' texts or placeholders.
  std::vector<std::string> texts();
  bool showsText(const std::string& text);
  // The frontmost visible view whose text, title, placeholder or identifier is `text`.
  View* find(const std::string& text);
  template <typename T>
  T* findKind() {
    for (View* v : visibleViews()) {
      if (auto* t = dynamic_cast<T*>(v)) return t;
    }
    return nullptr;
  }

  // Taps the centre of the view (or of the view found by text); false when nothing took it.
  bool tap(View* view);
  bool tap(const std::string& text);
  // Taps the field (giving it the focus) and types.
  bool typeInto(const std::string& placeholderOrIdentifier, const std::string& text);
  void pressReturn();
  // Swipes the row left (reveals its menu) / scrolls a list.
  bool swipeRow(TableView* table, IndexPath row);
  void scroll(TableView* table, double dy);
  TableView* table() { return findKind<TableView>(); }

 private:
  Window& window_;
  RecordingAlertPresenter alerts_;
};

}  // namespace kv::ui::testing
