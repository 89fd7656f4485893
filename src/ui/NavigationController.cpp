#include "ui/NavigationController.h"

#include "platform/Log.h"

namespace kv::ui {

NavigationController::NavigationController(std::unique_ptr<ViewController> root) {
  CHECK(root) << "a navigation stack needs a root screen";
  root->setNavigationController(weak_.get());
  stack_.push_back(std::move(root));
}

void NavigationController::pushViewController(std::unique_ptr<ViewController> vc, bool animated) {
  topViewController()->viewWillDisappear(animated);
  topViewController()->viewDidDisappear(animated);
  vc->setNavigationController(weak_.get());
  stack_.push_back(std::move(vc));
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
}

std::unique_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  std::unique_ptr<ViewController> top = std::move(stack_.back());
  stack_.pop_back();
  top->viewWillDisappear(animated);
  top->viewDidDisappear(animated);
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
  return top;
}

void NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return;
  stack_.back()->viewWillDisappear(animated);
  stack_.back()->viewDidDisappear(animated);
  stack_.resize(1);
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
}

}  // namespace kv::ui
