// ViewController: a screen. Its view is created on first access (loadView, then viewDidLoad);
// appearance callbacks come from its container. A controller may present one controller
// modally; the presenter owns what it presents. Animations are instantaneous in the headless
// host: completions run before the call returns.
// Lives on the main thread. Owned by its container (navigation stack, tab container, presenter).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/WeakPtr.h"
#include "ui/View.h"

namespace kv::ui {

class NavigationController;

enum class ModalTransitionStyle { kCoverVertical, kCrossDissolve };

class ViewController {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  View* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }

  // Appearance, called by containers.
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}

  // Modal presentation. Presenting over a controller that already presents one replaces
  // nothing: the call is ignored (and logged), as the platform does.
  void presentViewController(std::unique_ptr<ViewController> vc, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses the controller presented over this one (or, called on a presented controller,
  // itself). The completion runs after the dismissal.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  ViewController* presentedViewController() const { return presented_.get(); }
  ViewController* presentingViewController() const { return presenting_; }

  ModalTransitionStyle modalTransitionStyle() const { return transition_; }
  void setModalTransitionStyle(ModalTransitionStyle s) { transition_ = s; }

  // The navigation stack this controller is in, if any.
  NavigationController* navigationController() const { return navigation_.get(); }
  void setNavigationController(WeakPtr<NavigationController> nav) { navigation_ = nav; }

  WeakPtr<ViewController> weakController() const { return weakVc_.get(); }

 protected:
  virtual std::unique_ptr<View> loadView();

 private:
  std::unique_ptr<View> view_;
  std::string title_;
  std::unique_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  ModalTransitionStyle transition_ = ModalTransitionStyle::kCoverVertical;
  WeakPtr<NavigationController> navigation_;
  WeakFactory<ViewController> weakVc_{this};  // keep last
};

}  // namespace kv::ui
