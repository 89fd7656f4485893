// NavigationController: a stack of screens; owns them. The root is pushed at construction.
// Lives on the main thread.
#pragma once

#include <memory>
#include <vector>

#include "ui/ViewController.h"

namespace kv::ui {

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::unique_ptr<ViewController> root);

  void pushViewController(std::unique_ptr<ViewController> vc, bool animated);
  // Pops the top screen (never the root); returns it, or nullptr at the root.
  std::unique_ptr<ViewController> popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);

  ViewController* rootViewController() const { return stack_.front().get(); }
  ViewController* topViewController() const { return stack_.back().get(); }
  std::size_t depth() const { return stack_.size(); }

  void viewWillAppear(bool animated) override { topViewController()->viewWillAppear(animated); }
  void viewDidAppear(bool animated) override { topViewController()->viewDidAppear(animated); }
  void viewWillDisappear(bool animated) override {
    topViewController()->viewWillDisappear(animated);
  }
  void viewDidDisappear(bool animated) override { topViewController()->viewDidDisappear(animated); }

 private:
  std::vector<std::unique_ptr<ViewController>> stack_;
  WeakFactory<NavigationController> weak_{this};  // keep last
};

}  // namespace kv::ui
