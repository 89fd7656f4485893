#include "ui/ViewController.h"

#include "platform/Log.h"

namespace kv::ui {

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

View* ViewController::view() {
  if (!view_) {
    view_ = loadView();
    viewDidLoad();
  }
  return view_.get();
}

std::unique_ptr<View> ViewController::loadView() {
  return std::make_unique<View>(Rect{0, 0, 320, 480});
}

void ViewController::presentViewController(std::unique_ptr<ViewController> vc, bool animated,
                                           std::function<void()> completion) {
  if (presented_) {
    LOG(WARNING) << "present ignored: a screen is already presented";
    return;
  }
  vc->presenting_ = this;
  presented_ = std::move(vc);
  presented_->viewWillAppear(animated);
  presented_->viewDidAppear(animated);
  if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated,
                                                   std::function<void()> completion) {
  if (!presented_ && presenting_) {
    presenting_->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  if (presented_) {
    std::unique_ptr<ViewController> gone = std::move(presented_);
    gone->viewWillDisappear(animated);
    gone->viewDidDisappear(animated);
    gone->presenting_ = nullptr;
  }
  if (completion) completion();
}

}  // namespace kv::ui
