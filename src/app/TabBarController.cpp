/*
 * Hosts the tab strip and switches between the navigation stacks held in `records_`. A tap travels
 * from a `TabBarDark` button through `touchUpInsideItemAtIndex`, which either presents the camera
 * or swaps the visible stack and tells the delegate. Application-wide notifications subscribed in
 * the constructor drive the local-gallery badge, the sign-out reset and the reward banner.
 * Requests from elsewhere reach a tab through `rootScreen`, which finds the first tab whose root
 * screen has the wanted type. `setViewControllers` must run before the view loads, because
 * `viewDidLoad` sizes the strip once from the record count.
 */
#include "app/TabBarController.h"

#include "app/AppKeys.h"
#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Json.h"

namespace kv::app {
namespace {

constexpr double kStripHeight = 48;
constexpr double kBannerHeight = 64;
constexpr auto kBannerDuration = std::chrono::seconds(10);
// Position of the profile button on the strip; it only matches while the profile stack is the
// fifth record.
constexpr int kProfileTabIndex = 4;

// Leaves the operation's name as a crash-reporter breadcrumb, so a crash report shows which
// container entry point ran last.
void breadcrumb(const char* operation) {
  platform::CrashReporter::shared().leaveBreadcrumb(operation);
}

}  // namespace

TabBarController::TabBarController(platform::NotificationCenter& notes, platform::RunLoop& mainLoop)
    : notes_(notes), mainLoop_(mainLoop), bannerTimer_(mainLoop) {
  // Becoming active copies the icon badge onto the profile button, unless the local list is on
  // screen, in which case both are zeroed.
  subscriptions_.push_back(notes_.observe(
      platform::kApplicationDidBecomeActiveNotification,
      [this](const platform::Note&) { shouldUpdateLocalPanoramaBadgeToMatchApplicationIcon(); }));
  // Signing in, registering and signing out each zero the local-gallery badge.
  for (const char* name :
       {kLoginCredentialsSucceededNotification, kRegisterCredentialsSucceededNotification,
        kLogoutCredentialsSucceededNotification}) {
    subscriptions_.push_back(
        notes_.observe(name, [this](const platform::Note&) { clearLocalPanoramasBadge(); }));
  }
  // A credentials rejection closes any presented screen and pops every tab to its root.
  subscriptions_.push_back(
      notes_.observe(kUnauthorizedAccessNotification,
                     [this](const platform::Note&) { dismissAllModalViewControllers(); }));
  subscriptions_.push_back(
      notes_.observe(kShowBannerNotification, [this](const platform::Note& n) { showBanner(n); }));
}

void TabBarController::setViewControllers(std::vector<TabRecord> records) {
  records_ = std::move(records);
}

void TabBarController::viewDidLoad() {
  const double width = itemWidth() * static_cast<double>(records_.size());
  // Phone items are 64 points wide and pad items 84, so five phone items make a 320-point strip.
  // Both the data source and the delegate are this controller, held weakly.
  auto strip = std::make_unique<TabBarDark>(static_cast<int>(records_.size()), itemWidth(),
                                            kStripHeight, weak_.get(), weak_.get());
  tabBar_ = static_cast<TabBarDark*>(view()->addSubview(std::move(strip)));
  // Each button is named by its artwork ("TabBar-Profile"), for whoever finds it by name.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    tabBar_->buttonAtIndex(static_cast<int>(i))->setIdentifier(records_[i].image);
  }
  (void)width;
  // Places the new strip straight away rather than waiting for the next layout pass.
  viewDidLayoutSubviews();
}

void TabBarController::viewDidLayoutSubviews() {
  if (!tabBar_) return;
  const ui::Rect bounds = view()->frame();
  // The strip hugs the bottom edge; on a 320×568 view it sits at y 520 and is 48 high.
  tabBar_->setFrame({0, bounds.height - kStripHeight, bounds.width, kStripHeight});
  if (activeViewController_) {
    // The visible stack gets everything above the strip (320×520 in the same example).
    activeViewController_->view()->setFrame({0, 0, bounds.width, bounds.height - kStripHeight});
  }
  if (banner_) banner_->setFrame({0, 0, bounds.width, kBannerHeight});
}

TabBarController::~TabBarController() {
  // Drops run-loop tasks registered for this controller before its members go away.
  mainLoop_.cancelTasksFor(this);
  // The tabs' views are attached to ours: let them go first.
  for (auto& r : records_) {
    if (r.viewController && r.viewController->isViewLoaded()) {
      r.viewController->view()->removeFromSuperview();
    }
  }
}

void TabBarController::selectViewControllerAtIndex(int index) {
  breadcrumb("selectViewControllerAtIndex");
  // Goes through the strip, so the button selection, the camera rule and the switch all follow the
  // same path as a real tap. `tabBar()` touches `view()` first, so the strip exists.
  tabBar()->selectTabAtIndex(index);
}

std::string TabBarController::imageFor(int index, ControlState state) {
  // An index off the strip, or any other state, gives an empty name, which the data source
  // contract reads as "no image".
  if (index < 0 || index >= static_cast<int>(records_.size())) return {};
  const std::string& base = records_[static_cast<std::size_t>(index)].image;
  switch (state) {
    case ControlState::kNormal:
      // A base of "TabBar-Missions" gives "TabBar-Missions-Selected.png" for the selected state.
      return base + "-Normal.png";
    case ControlState::kHighlighted:
      return base + "-Highlighted.png";
    case ControlState::kSelected:
      return base + "-Selected.png";
    default:
      return {};
  }
}

void TabBarController::touchUpInsideItemAtIndex(int index) {
  breadcrumb("touchUpInsideItemAtIndex");
  if (index < 0 || index >= static_cast<int>(records_.size())) return;
  TabRecord& record = records_[static_cast<std::size_t>(index)];
  // A modal tab never becomes active and the delegate is not told; the visible stack stays as it
  // was.
  if (record.presentModally) {
    presentCameraViewControllerAnimated(true);
    return;
  }
  ui::NavigationController* next = record.viewController.get();
  ui::NavigationController* active = activeViewController_;
  if (active) {
    active->viewWillDisappear(true);
    active->viewDidDisappear(true);
  }
  // The outgoing view is detached only if it was ever loaded.
  if (active && active->isViewLoaded()) active->view()->removeFromSuperview();
  const ui::Rect bounds = view()->frame();
  next->view()->setFrame({0, 0, bounds.width, bounds.height - kStripHeight});
  next->viewWillAppear(true);
  view()->attachSubview(next->view());
  // Keeps the strip above the incoming stack's view.
  view()->insertSubviewBelow(next->view(), tabBar_);
  next->viewDidAppear(true);
  didChangeFromViewController(active, next);
  // The delegate hears before `activeViewController_` changes, so it can compare the two and
  // recognise a second tap on the current tab.
  if (auto* d = delegate_.get()) d->tabBarControllerDidSelectViewController(this, next, index);
  activeViewController_ = next;
}

void TabBarController::didChangeFromViewController(ui::NavigationController* from,
                                                   ui::NavigationController* to) {
  // Nothing to do on the first selection or on a re-tap of the current tab.
  if (!from || !to || from == to) return;
  if (auto* profile = dynamic_cast<ProfileViewController*>(from->rootViewController())) {
    // Leaving the profile tab resets its notified state for local panoramas.
    profile->clearLocalPanoramasNotifiedState();
  }
  if (auto* profile = dynamic_cast<ProfileViewController*>(to->rootViewController());
      profile && profile->isShowingLocalPanoramaList()) {
    // Arriving on a profile tab that already shows the local list means the user sees the gallery,
    // so the badge is cleared.
    clearLocalPanoramasBadge();
  }
}

void TabBarController::presentCameraViewControllerAnimated(bool animated) {
  breadcrumb("presentCameraViewControllerAnimated");
  if (auto* camera = rootScreen<CameraViewController>()) {
    // The camera is reached through its tab's root screen rather than by selecting that tab.
    camera->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
    camera->presentCameraViewControllerAnimated(animated);
  }
}

void TabBarController::presentLocalListType(ProfileViewController::ListType type) {
  breadcrumb("presentLocalListType");
  for (std::size_t i = 0; i < records_.size(); ++i) {
    auto* nav = records_[i].viewController.get();
    auto* profile = dynamic_cast<ProfileViewController*>(nav->rootViewController());
    // Skips a profile stack that has something presented over it and keeps looking for the next
    // one.
    if (!profile || nav->presentedViewController()) continue;
    selectViewControllerAtIndex(static_cast<int>(i));
    // Any screens pushed on the profile stack are dropped, so the list itself is visible.
    nav->popToRootViewControllerAnimated(false);
    profile->setListType(type);
    return;
  }
}

void TabBarController::presentLocalPanoramaViewControllerAnimated(bool animated,
                                                                  const nlohmann::json& userInfo) {
  breadcrumb("presentLocalPanoramaViewControllerAnimated");
  if (auto* profile = rootScreen<ProfileViewController>()) {
    profile->presentLocalPanoramaViewControllerAnimated(animated, userInfo);
  }
}

void TabBarController::presentCredentialsModally() {
  breadcrumb("presentCredentialsModally");
  if (auto* profile = rootScreen<ProfileViewController>()) profile->presentCredentialsModally(this);
}

void TabBarController::updateStateForPanorama(store::Panorama* panorama) {
  breadcrumb("updateStateForPanorama");
  if (!panorama) return;
  if (auto* profile = rootScreen<ProfileViewController>()) {
    profile->updateLocalPanoramaStateReadyForPanorama(panorama);
  }
}

void TabBarController::updateLocalPanoramasBadgeWithCount(int count) {
  breadcrumb("updateLocalPanoramasBadgeWithCount");
  // The icon and the profile button always get the same number; a count of 0 hides the button's
  // badge.
  platform::Application::shared().setIconBadgeNumber(count);
  tabBar()->updateBadgeAtIndex(kProfileTabIndex, count);
}

bool TabBarController::isShowingLocalPanoramaList() const {
  if (!activeViewController_) return false;
  auto* profile = dynamic_cast<ProfileViewController*>(activeViewController_->rootViewController());
  return profile && profile->isShowingLocalPanoramaList();
}

void TabBarController::shouldUpdateLocalPanoramaBadgeToMatchApplicationIcon() {
  breadcrumb("shouldUpdateLocalPanoramaBadgeToMatchApplicationIcon");
  const int count =
      isShowingLocalPanoramaList() ? 0 : platform::Application::shared().iconBadgeNumber();
  updateLocalPanoramasBadgeWithCount(count);
}

void TabBarController::updateLocalPanoramasBadgeWithUserInfo(const nlohmann::json& userInfo) {
  breadcrumb("updateLocalPanoramasBadgeWithUserInfo");
  // A push arriving while the local list is visible leaves the badge untouched (still 0).
  if (isShowingLocalPanoramaList()) return;
  updateLocalPanoramasBadgeWithCount(
      static_cast<int>(platform::json::integerForKeyPath(userInfo, "aps.badge")));
}

void TabBarController::dismissAllModalViewControllers() {
  breadcrumb("dismissAllModalViewControllers");
  dismissViewControllerAnimated(false);
  // Every record's stack is popped, the active one included.
  for (auto& r : records_) r.viewController->popToRootViewControllerAnimated(false);
}

void TabBarController::showBanner(const platform::Note& note) {
  breadcrumb("showBanner");
  const int type = static_cast<int>(platform::json::integerForKeyPath(note.userInfo, "type"));
  // While something is presented, the container's own banner is not shown: the topmost presented
  // screen gets it if it is a navigation stack, and otherwise nothing shows.
  if (ui::ViewController* top = presentedViewController()) {
    // The screen on top shows it in its bar when its style has banners.
    while (top->presentedViewController()) top = top->presentedViewController();
    auto* nav = dynamic_cast<ui::NavigationController*>(top);
    if (nav &&
        nav->showBanner(type, platform::json::stringForKeyPath(note.userInfo, "title"),
                        kBannerDuration) &&
        nav->style() == ui::NavigationStyle::kStyle1) {
      // Announced only when the stack accepted the banner and uses the first navigation style.
      notes_.post(kDidShowBannerNotification, nav);
    }
    return;
  }
  bannerTitle_ = platform::json::stringForKeyPath(note.userInfo, "title");
  // A newer banner replaces the one on show.
  if (banner_) view()->removeSubview(banner_);
  banner_ = view()->add(std::make_unique<ui::BannerView>(
      ui::Rect{0, 0, view()->frame().width, kBannerHeight}, type, bannerTitle_));
  // After 10 seconds the banner is removed and `bannerTitle()` goes back to empty.
  bannerTimer_.start(kBannerDuration, [this] {
    bannerTitle_.clear();
    if (banner_) view()->removeSubview(banner_);
    banner_ = nullptr;
  });
}

}  // namespace kv::app
