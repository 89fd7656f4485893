// NavigationController: a stack of screens under a navigation bar, with an optional toolbar;
// owns the screens. The root is pushed at construction. The bar shows the top screen's
// NavigationItem (a back button to the screen below when it sets no left item); the toolbar
// shows its toolbar items. The style says how the bars look and whether they float over the
// content (kStyle1: translucent bars over a full-screen viewer). The styles of the viewers, forms
// and capture screens (kStyle1-3) show reward banners in their bar.
// Lives on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Timer.h"
#include "ui/ViewController.h"

namespace kv::ui {

enum class NavigationStyle {
  kDefault,     // dark bar
  kStyle1,      // black translucent bars over the content
  kStyle2,      // forms: dark bar, reward banners
  kStyle3,      // capture screens
  kFacebook,    // posting to the social network
  kFoursquare,  // checking in
};

// The bar at the top and the toolbar at the bottom (kind "NavigationBar" / "Toolbar").
class BarView : public View {
 public:
  BarView(Rect frame, bool toolbar, NavigationStyle style)
      : View(frame), toolbar_(toolbar), style_(style) {}
  const char* kind() const override { return toolbar_ ? "Toolbar" : "NavigationBar"; }
  NavigationStyle style() const { return style_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }

 private:
  bool toolbar_;
  NavigationStyle style_;
  std::string title_;
};

class BannerView;

class NavigationController : public ViewController {
 public:
  static constexpr double kBarHeight = 44;

  explicit NavigationController(std::unique_ptr<ViewController> root,
                                NavigationStyle style = NavigationStyle::kDefault);
  ~NavigationController() override;

  void pushViewController(std::unique_ptr<ViewController> vc, bool animated);
  // Pops the top screen (never the root); returns it, or nullptr at the root.
  std::unique_ptr<ViewController> popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);
  // Pops until `vc` is on top (nothing when it is not in the stack).
  void popToViewController(ViewController* vc, bool animated);

  ViewController* rootViewController() const { return stack_.front().get(); }
  ViewController* topViewController() const { return stack_.back().get(); }
  std::size_t depth() const { return stack_.size(); }
  std::vector<ViewController*> childViewControllers() const override {
    return {topViewController()};
  }

  NavigationStyle style() const { return style_; }
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool h);
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool h);
  BarView* navigationBar() {
    view();
    return bar_;
  }
  BarView* toolbar() {
    view();
    return toolbar_;
  }
  // The bars' alpha (the full-screen viewer fades them).
  void setBarsAlpha(double a);

  // Whether reward banners show in this style's bar (kStyle1, kStyle2, kStyle3).
  bool showsBanners() const;
  // Shows a reward notice (its type and title) over the navigation bar for `duration`, replacing
  // one on show. False (nothing shown) for styles without banners.
  bool showBanner(int type, std::string title, std::chrono::milliseconds duration);
  BannerView* banner() const { return banner_.get(); }

  // Rebuilds both bars from the top screen and lays out its view.
  void refreshBars();

  void viewDidLayoutSubviews() override { refreshBars(); }
  void viewWillAppear(bool animated) override { topViewController()->viewWillAppear(animated); }
  void viewDidAppear(bool animated) override { topViewController()->viewDidAppear(animated); }
  void viewWillDisappear(bool animated) override {
    topViewController()->viewWillDisappear(animated);
  }
  void viewDidDisappear(bool animated) override { topViewController()->viewDidDisappear(animated); }

 protected:
  void viewDidLoad() override;

 private:
  std::unique_ptr<Button> makeBarButton(const BarButtonItem& item, Rect frame);
  void layoutContent();

  NavigationStyle style_;
  std::vector<std::unique_ptr<ViewController>> stack_;
  BarView* bar_ = nullptr;
  BarView* toolbar_ = nullptr;
  bool toolbarHidden_ = true;
  bool barHidden_ = false;
  std::unique_ptr<BannerView> banner_;  // attached to the bar while on show
  platform::OneShotTimer bannerTimer_;
  WeakFactory<NavigationController> weak_{this};  // keep last
};

}  // namespace kv::ui
