/*
 * Implements a screen's lifecycle: the view is built on first access as a ControllerView, which
 * forwards each size change to viewDidLayoutSubviews, and modal presentation keeps the presented
 * controller in its presenter. Dismissal can be asked of either side, and the dismissed controller
 * is released through a posted task rather than at once.
 */
#include "ui/ViewController.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "ui/NavigationController.h"

namespace kv::ui {
namespace {

// Phone size; loadView gives each new controller view this frame.
Rect gScreen{0, 0, 375, 667};

// A controller's view tells its controller when its size changes.
class ControllerView : public View {
 public:
  // owner_ is the controller that holds this view in its view_ member.
  ControllerView(Rect frame, ViewController* owner) : View(frame), owner_(owner) {}
  void layoutSubviews() override { owner_->viewDidLayoutSubviews(); }

 private:
  ViewController* owner_;
};

}  // namespace

Rect screenBounds() { return gScreen; }
void setScreenBounds(Rect r) { gScreen = r; }

ViewController::ViewController() = default;

// The presented controller goes first; the view is then taken out of whatever shows it, and view_
// itself is freed with the members.
ViewController::~ViewController() {
  presented_.reset();
  if (view_) view_->removeFromSuperview();
}

// view_ is set before viewDidLoad, so a viewDidLoad that calls view() again, as NumberList does,
// gets the same view.
View* ViewController::view() {
  if (!view_) {
    view_ = loadView();
    viewDidLoad();
  }
  return view_.get();
}

std::unique_ptr<View> ViewController::loadView() {
  auto v = std::make_unique<ControllerView>(screenBounds(), this);
  v->setBackgroundColor(Color::white(0.93));
  return v;
}

// Only the top controller of a stack makes it redraw its bars.
void ViewController::updateBars() {
  if (auto* nav = navigationController(); nav && nav->topViewController() == this) {
    nav->refreshBars();
  }
}

// A second present is logged and `vc` is destroyed on return. Both appearance callbacks and the
// completion run before the call returns.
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
  // Called on a presented controller with nothing over it: the presenter dismisses it.
  if (!presented_ && presenting_) {
    presenting_->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  if (presented_) {
    // presented_ is emptied before the callbacks run; the posted task holds the controller until
    // the loop runs it.
    std::unique_ptr<ViewController> gone = std::move(presented_);
    gone->viewWillDisappear(animated);
    gone->viewDidDisappear(animated);
    gone->presenting_ = nullptr;
    if (gone->isViewLoaded()) gone->view()->removeFromSuperview();
    // The dismissal often comes from a button of the dismissed screen: let the screen live
    // until that event has been handled.
    platform::RunLoop::main().post([keep = std::shared_ptr<ViewController>(std::move(gone))] {});
  }
  // The completion runs even when nothing was presented.
  if (completion) completion();
}

}  // namespace kv::ui
