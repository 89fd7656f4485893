// Window: the screen's root view. It shows its root view controller's view and, on top, every
// screen presented modally (full screen, or centred as a form sheet on a tablet), in the order
// they were presented. refresh() brings the tree up to date after controllers changed what they
// present; hosts call it after each event, before they draw or a test reads the screen.
// Lives on the main thread; owned by the application delegate.
#pragma once

#include <vector>

#include "ui/ViewController.h"

namespace kv::ui {

class Window : public View {
 public:
  explicit Window(Rect frame) : View(frame) {}
  const char* kind() const override { return "Window"; }

  ViewController* rootViewController() const { return root_; }
  void setRootViewController(ViewController* vc);

  void refresh();
  // The controllers on screen: the root, then every presented one, in order.
  const std::vector<ViewController*>& presentedChain() const { return chain_; }
  // The topmost screen: the last presented controller (or the root), descended into its
  // containers' visible children.
  // Brings the tree up to date first.
  ViewController* topViewController();

  // Events at a point of the window: the deepest view under it takes the event or hands it up.
  bool tapAt(Point p);
  bool swipeAt(Point p, double dx);
  bool scrollAt(Point p, double dy);

 private:
  void collect(ViewController* vc);

  ViewController* root_ = nullptr;
  std::vector<ViewController*> chain_;
};

}  // namespace kv::ui
