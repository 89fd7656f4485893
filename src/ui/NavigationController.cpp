/*
 * Manages a stack of screens in which only the top one's view is attached, between a navigation
 * bar above and a toolbar below. Every change to the stack or to bar visibility ends in
 * refreshBars(). That method rebuilds both bars from the top screen's NavigationItem and toolbar
 * items, then calls layoutContent() to attach and size the top view. Push and pop send disappear
 * callbacks to the leaving screen and appear callbacks to the new top after the bars are rebuilt.
 * Where the style allows, a banner covers the title area until a timer on the main run loop
 * removes it. Callbacks hold weak references, so they do nothing once the controller is gone.
 */
#include "ui/NavigationController.h"

#include <algorithm>

#include "platform/Log.h"
#include "ui/Overlays.h"

namespace kv::ui {
namespace {

// About the widest a character of a bar title is drawn (condensed bold, 20 points).
constexpr double kTitleCharWidth = 12.5;

// Ends editing when the focused field is inside `v` (a screen that leaves takes the keyboard
// with it).
void endEditingIn(View* v) {
  TextField* f = TextField::firstResponder();
  // Walks up from the focused field through its superviews; the loop does nothing when no field is
  // focused or v is null.
  for (View* p = f; p && v; p = p->superview()) {
    if (p == v) {
      f->resignFirstResponder();
      return;
    }
  }
}

double titleWidthOf(const BarButtonItem& item) {
  // An image-only item gets 44 points. Any other item gets 9 points per title byte plus 20, but at
  // least 56: "Back" gives 9*4+20 = 56 and "Settings" gives 92.
  if (!item.image.empty() && item.title.empty()) return 44;
  return std::max(56.0, 9.0 * static_cast<double>(item.title.size()) + 20);
}

}  // namespace

NavigationController::NavigationController(std::unique_ptr<ViewController> root,
                                           NavigationStyle style)
    : style_(style), bannerTimer_(platform::RunLoop::main()) {
  // The stack starts with the root, and every pop path stops at one entry, so the stack is never
  // empty.
  CHECK(root) << "a navigation stack needs a root screen";
  root->setNavigationController(weak_.get());
  stack_.push_back(std::move(root));
}

NavigationController::~NavigationController() {
  // Screens' views are attached to ours; let them go before our view does.
  if (banner_) banner_->removeFromSuperview();
  if (isViewLoaded()) {
    for (auto& vc : stack_) {
      if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
    }
  }
}

void NavigationController::viewDidLoad() {
  auto bar = std::make_unique<BarView>(Rect{}, false, style_);
  bar_ = view()->add(std::move(bar));
  toolbar_ = view()->add(std::make_unique<BarView>(Rect{}, true, style_));
  refreshBars();
}

void NavigationController::setToolbarHidden(bool h) {
  toolbarHidden_ = h;
  refreshBars();
}

void NavigationController::setNavigationBarHidden(bool h) {
  barHidden_ = h;
  refreshBars();
}

void NavigationController::setBarsAlpha(double a) {
  view();
  bar_->setAlpha(a);
  toolbar_->setAlpha(a);
}

std::unique_ptr<Button> NavigationController::makeBarButton(const BarButtonItem& item, Rect frame) {
  auto b = std::make_unique<Button>(frame, item.title);
  b->setStyle(item.style);
  b->setTag(item.tag);
  b->setEnabled(item.enabled);
  if (!item.image.empty()) b->setImage(ControlState::kNormal, item.image);
  if (item.action) {
    auto action = item.action;
    b->addTarget(ControlEvent::kTouchUpInside, [action](Control&) { action(); });
  }
  return b;
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  const Rect b = view()->bounds();
  // kStyle1 draws the bars over the content, so the content takes the full height. Other styles
  // inset it by kBarHeight for each bar shown.
  const bool overlay = style_ == NavigationStyle::kStyle1;
  const double top = (barHidden_ || overlay) ? 0 : kBarHeight;
  const double bottom = (toolbarHidden_ || overlay) ? 0 : kBarHeight;
  View* content = topViewController()->view();
  if (content->superview() != view()) {
    view()->attachSubview(content);
  }
  // Only the top screen's view is in the stack's view.
  for (auto& vc : stack_) {
    if (vc.get() != topViewController() && vc->isViewLoaded() &&
        vc->view()->superview() == view()) {
      vc->view()->removeFromSuperview();
    }
  }
  // Keeps the content below bar_ in the subview order, so the bar stays over it.
  view()->insertSubviewBelow(content, bar_);
  content->setFrame({0, top, b.width, b.height - top - bottom});
}

bool NavigationController::showsBanners() const {
  return style_ == NavigationStyle::kStyle1 || style_ == NavigationStyle::kStyle2 ||
         style_ == NavigationStyle::kStyle3;
}

bool NavigationController::showBanner(int type, std::string title,
                                      std::chrono::milliseconds duration) {
  if (!showsBanners()) return false;
  view();
  // The previous banner is detached before its pointer is replaced, so it does not linger in the
  // bar.
  if (banner_) banner_->removeFromSuperview();
  banner_ = std::make_unique<BannerView>(Rect{}, type, std::move(title));
  banner_->setIdentifier("barBanner");
  refreshBars();
  auto weak = weak_.get();
  // The timer callback does nothing when the controller is gone or the banner has already been
  // cleared.
  bannerTimer_.start(duration, [weak] {
    auto* self = weak.get();
    if (!self || !self->banner_) return;
    self->banner_->removeFromSuperview();
    self->banner_.reset();
  });
  return true;
}

void NavigationController::refreshBars() {
  if (!isViewLoaded() || !bar_) return;
  const Rect b = view()->bounds();
  ViewController* top = topViewController();
  NavigationItem& item = top->navigationItem();

  // Both bars are rebuilt from scratch on every call, so pointers to their buttons or labels do
  // not survive a refresh.
  bar_->removeAllSubviews();
  bar_->setFrame({0, 0, b.width, kBarHeight});
  bar_->setHidden(barHidden_);
  bar_->setTitle(item.title);
  double leftEdge = 6, rightEdge = b.width - 6;
  std::optional<BarButtonItem> left = item.leftBarButtonItem;
  // With no left item, a screen above the root gets a back button titled with the previous
  // screen's backTitle. Tag -1 marks it so that it is identified as "back".
  if (!left && stack_.size() > 1) {
    auto weak = weak_.get();
    left = BarButtonItem::button(stack_[stack_.size() - 2]->navigationItem().backTitle, [weak] {
      if (auto* n = weak.get()) n->popViewControllerAnimated(true);
    });
    left->style = ButtonStyle::kBordered;
    left->tag = -1;
  }
  if (left) {
    const double w = titleWidthOf(*left);
    auto button = makeBarButton(*left, {leftEdge, 7, w, 30});
    button->setIdentifier(left->tag == -1 ? "back" : "left");
    bar_->addSubview(std::move(button));
    leftEdge += w + 6;
  }
  if (item.rightBarButtonItem) {
    const double w = titleWidthOf(*item.rightBarButtonItem);
    auto button = makeBarButton(*item.rightBarButtonItem, {rightEdge - w, 7, w, 30});
    button->setIdentifier("right");
    bar_->addSubview(std::move(button));
    rightEdge -= w + 6;
  }
  // The title is centred in the bar, narrowed so that it clears the buttons; a long one takes
  // all the room between them instead.
  const double side = std::max(leftEdge, b.width - rightEdge);
  Rect titleFrame{side, 0, std::max(0.0, b.width - 2 * side), kBarHeight};
  if (kTitleCharWidth * static_cast<double>(item.title.size()) > titleFrame.width) {
    titleFrame = {leftEdge, 0, std::max(0.0, rightEdge - leftEdge), kBarHeight};
  }
  if (item.titleView) {
    // Shared with the screen: attach, do not own.
    Rect f = item.titleView->frame();
    // A titleView with zero width or height takes the title area's width or 30 points. Either way
    // it is capped to the title area and the bar height, then centred on the whole bar.
    f.width = std::min(f.width > 0 ? f.width : titleFrame.width, titleFrame.width);
    f.height = std::min(f.height > 0 ? f.height : 30.0, kBarHeight);
    f.x = (b.width - f.width) / 2;
    f.y = (kBarHeight - f.height) / 2;
    item.titleView->setFrame(f);
    bar_->attachSubview(item.titleView.get());
  } else if (!item.title.empty()) {
    auto label = std::make_unique<Label>(titleFrame, item.title);
    label->setFont(Font::condensedBold(20));
    label->setTextColor(Color::white(1));
    label->setAlignment(TextAlignment::kCenter);
    label->setIdentifier("title");
    bar_->addSubview(std::move(label));
  }

  toolbar_->removeAllSubviews();
  toolbar_->setFrame({0, b.height - kBarHeight, b.width, kBarHeight});
  toolbar_->setHidden(toolbarHidden_);
  const auto& items = top->toolbarItems();
  double fixed = 0;
  int flexible = 0;
  for (const auto& i : items) {
    if (i.kind == BarButtonItem::Kind::kFlexibleSpace) {
      ++flexible;
    } else {
      fixed += titleWidthOf(i);
    }
  }
  // Flexible spaces share the width left after the two 6-point margins and the fixed items. With
  // 320 points, two 56-point buttons and one space between them: spare = 196, so the second button
  // starts at 6+56+196 = 258 and ends at 314.
  const double spare = std::max(0.0, b.width - 12 - fixed);
  const double flex = flexible ? spare / flexible : 0;
  double x = 6;
  for (const auto& i : items) {
    if (i.kind == BarButtonItem::Kind::kFlexibleSpace) {
      x += flex;
      continue;
    }
    const double w = titleWidthOf(i);
    toolbar_->addSubview(makeBarButton(i, {x, 7, w, 30}));
    x += w;
  }
  if (banner_) {
    // In place of the title, between the buttons, which stay in reach.
    banner_->setFrame({leftEdge, 5, std::max(0.0, rightEdge - leftEdge), kBarHeight - 10});
    bar_->attachSubview(banner_.get());
  }
  // Runs last so that the content's frame matches the bar visibility just applied.
  layoutContent();
}

void NavigationController::pushViewController(std::unique_ptr<ViewController> vc, bool animated) {
  // Editing ends while the field is still under the leaving view. The new top's appear callbacks
  // come only after refreshBars() has laid it out.
  if (topViewController()->isViewLoaded()) endEditingIn(topViewController()->view());
  topViewController()->viewWillDisappear(animated);
  topViewController()->viewDidDisappear(animated);
  vc->setNavigationController(weak_.get());
  stack_.push_back(std::move(vc));
  refreshBars();
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
}

std::unique_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  // Editing must end before the view is detached; otherwise the walk up from the focused field no
  // longer reaches it.
  if (stack_.back()->isViewLoaded()) endEditingIn(stack_.back()->view());
  std::unique_ptr<ViewController> top = std::move(stack_.back());
  stack_.pop_back();
  if (top->isViewLoaded()) top->view()->removeFromSuperview();
  top->viewWillDisappear(animated);
  top->viewDidDisappear(animated);
  refreshBars();
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
  // The popped screen goes to the caller. The result is nullptr when only the root is left.
  return top;
}

void NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return;
  // Only the top screen gets disappear callbacks; the screens between it and the root are
  // destroyed by resize without any.
  stack_.back()->viewWillDisappear(animated);
  stack_.back()->viewDidDisappear(animated);
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    if (stack_[i]->isViewLoaded()) stack_[i]->view()->removeFromSuperview();
  }
  stack_.resize(1);
  refreshBars();
  topViewController()->viewWillAppear(animated);
  topViewController()->viewDidAppear(animated);
}

void NavigationController::popToViewController(ViewController* vc, bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [vc](auto& p) { return p.get() == vc; });
  if (it == stack_.end()) return;
  while (topViewController() != vc) popViewControllerAnimated(animated);
}

}  // namespace kv::ui
