// SlidingButtons: an expandable option strip of the capture view (flash, exposure). Collapsed it
// shows only its action button, titled with the selected option; a tap on it expands the strip
// to show the other options beside it; picking one selects it and collapses the strip.
// Lives on the main thread; owned by its superview.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kv::screens {

class SlidingButtons : public ui::View {
 public:
  SlidingButtons(ui::Rect frame, std::string image);
  const char* kind() const override { return "SlidingButtons"; }
  void addButton(std::string title, std::function<void()> action);
  void setSelectedIndex(int index);
  int selectedIndex() const { return selected_; }
  bool isExpanded() const { return expanded_; }
  void toggleMode();
  ui::Button* actionButton() const { return action_; }
  const std::vector<ui::Button*>& options() const { return options_; }
  void layoutSubviews() override;

 private:
  static double widthFor(const std::string& title);
  ui::Button* action_ = nullptr;
  std::vector<ui::Button*> options_;
  std::vector<std::function<void()>> actions_;
  int selected_ = -1;
  bool expanded_ = false;
};

}  // namespace kv::screens
