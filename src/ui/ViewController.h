// ViewController: a screen. Its view is created on first access (loadView, then viewDidLoad);
// appearance callbacks come from its container. A controller may present one controller
// modally; the presenter owns what it presents. Animations are instantaneous in the headless
// host: completions run before the call returns.
// Lives on the main thread. Owned by its container (navigation stack, tab container, presenter).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "ui/Controls.h"
#include "ui/View.h"

namespace kv::ui {

class NavigationController;

// The size of the screen the application runs on (the window's bounds): a phone's by default.
Rect screenBounds();
void setScreenBounds(Rect r);

enum class ModalTransitionStyle { kCoverVertical, kCrossDissolve };
// Full screen, or the centred form sheet of a tablet.
enum class ModalPresentationStyle { kFullScreen, kFormSheet };

// One item of a navigation bar or toolbar: a title or an image, a style, an action.
struct BarButtonItem {
  enum class Kind { kButton, kFlexibleSpace, kProgress };
  Kind kind = Kind::kButton;
  std::string title;
  std::string image;
  ButtonStyle style = ButtonStyle::kBordered;
  bool enabled = true;
  int tag = 0;
  double progress = 0;  // kProgress
  std::function<void()> action;

  static BarButtonItem button(std::string title, std::function<void()> action,
                              ButtonStyle style = ButtonStyle::kBordered) {
    BarButtonItem i;
    i.title = std::move(title);
    i.action = std::move(action);
    i.style = style;
    return i;
  }
  static BarButtonItem imageButton(std::string image, int tag, std::function<void()> action) {
    BarButtonItem i;
    i.image = std::move(image);
    i.tag = tag;
    i.action = std::move(action);
    i.style = ButtonStyle::kPlain;
    return i;
  }
  static BarButtonItem flexibleSpace() {
    BarButtonItem i;
    i.kind = Kind::kFlexibleSpace;
    return i;
  }
};

// What a screen shows in its navigation bar.
struct NavigationItem {
  std::string title;
  std::optional<BarButtonItem> leftBarButtonItem;
  std::optional<BarButtonItem> rightBarButtonItem;
  std::string backTitle = "Back";
  // Replaces the title (a segmented control, a progress bar); owned by the item.
  std::shared_ptr<View> titleView;
};

class ViewController {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  View* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  const std::string& title() const { return navigationItem_.title; }
  void setTitle(std::string t) {
    navigationItem_.title = std::move(t);
    updateBars();
  }
  NavigationItem& navigationItem() { return navigationItem_; }
  const std::vector<BarButtonItem>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<BarButtonItem> items) {
    toolbarItems_ = std::move(items);
    updateBars();
  }
  // Asks the navigation stack to redraw its bars from navigationItem() and toolbarItems().
  void updateBars();
  // The controllers whose views this one shows inside its own (containers override).
  virtual std::vector<ViewController*> childViewControllers() const { return {}; }

  // Appearance, called by containers.
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  // The view's size changed (a container or the window resized it).
  virtual void viewDidLayoutSubviews() {}

  // Modal presentation. Presenting over a controller that already presents one replaces
  // nothing: the call is ignored (and logged), as the platform does.
  void presentViewController(std::unique_ptr<ViewController> vc, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses the controller presented over this one (or, called on a presented controller,
  // itself). The completion runs after the dismissal.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  ViewController* presentedViewController() const { return presented_.get(); }
  ViewController* presentingViewController() const { return presenting_; }

  ModalPresentationStyle modalPresentationStyle() const { return presentation_; }
  void setModalPresentationStyle(ModalPresentationStyle s) { presentation_ = s; }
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
  NavigationItem navigationItem_;
  std::vector<BarButtonItem> toolbarItems_;
  ModalPresentationStyle presentation_ = ModalPresentationStyle::kFullScreen;
  std::unique_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  ModalTransitionStyle transition_ = ModalTransitionStyle::kCoverVertical;
  WeakPtr<NavigationController> navigation_;
  WeakFactory<ViewController> weakVc_{this};  // keep last
};

}  // namespace kv::ui
