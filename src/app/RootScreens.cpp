/*
 * Implements the shell's root screens: the placeholder an empty tab shows, the camera tab, and the
 * profile tab. The camera tab presents a shooting screen made by one process-wide factory. The
 * profile tab owns four lazily made lists, one per header button, and shows one at a time:
 * setListType swaps the attached list view, and the lifecycle calls are forwarded to whichever
 * list is active. Header counts come from the lists' own loads or, for the unpublished list before
 * it is opened, from a count query. Sign-in and settings are presented from the tab container held
 * in the collaborators.
 */
#include "app/RootScreens.h"

#include "app/TabBarController.h"
#include "accounts/CredentialsManager.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "screens/MissionScreens.h"
#include "screens/ScreenText.h"
#include "service/api/ServiceNotifications.h"
#include "store/ApplicationDefaults.h"
#include "store/User.h"
#include "platform/CrashReporter.h"
#include "platform/Localization.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "ui/NavigationController.h"

namespace kv::app {

using platform::L;

void RootScreen::viewDidLoad() {
  // The full screens grow in their own subsystems; until then the tab says what it will hold.
  auto label = std::make_unique<ui::Label>(ui::Rect{20, 0, view()->bounds().width - 40, 120},
                                           L("Loading..."));
  label->setFont(ui::Font::condensedBold(15));
  label->setTextColor(ui::Color::white(0.45));
  label->setAlignment(ui::TextAlignment::kCenter);
  label->setIdentifier("placeholder");
  view()->addSubview(std::move(label));
}

namespace {
// One factory for the whole process, reachable both from the static setter and from the
// captureless mission hook.
CameraViewController::ShootingScreenFactory& shootingScreenFactory() {
  static CameraViewController::ShootingScreenFactory factory;
  return factory;
}
}  // namespace

void CameraViewController::setShootingScreenFactory(ShootingScreenFactory factory) {
  shootingScreenFactory() = std::move(factory);
  // Clearing the factory also clears the mission hook, so a mission's shoot action does nothing
  // rather than call an empty factory.
  if (!shootingScreenFactory()) {
    screens::MissionShooting::setHook(nullptr);
    return;
  }
  // A mission's "Shoot a new panorama" opens the same shooting screen, for that mission.
  screens::MissionShooting::setHook(
      [](const Collaborators& c, std::shared_ptr<service::MissionCache> mission) {
        // Rechecked at each use. The service mission is wrapped as a screens::ServiceMission
        // before the factory sees it.
        if (!mission || !shootingScreenFactory() || !c.tbc) return;
        c.tbc->presentViewController(
            shootingScreenFactory()(
                c, std::make_shared<screens::ServiceMission>(c, std::move(mission))),
            true);
      });
}

void CameraViewController::presentCameraViewControllerAnimated(bool animated) {
  platform::CrashReporter::shared().leaveBreadcrumb("presentCameraViewControllerAnimated");
  // The count rises before the factory check, so calls are counted even when nothing can be
  // presented.
  ++cameraPresentations_;
  if (!shootingScreenFactory() || !collaborators().tbc) return;
  collaborators().tbc->presentViewController(shootingScreenFactory()(collaborators(), nullptr),
                                             animated);
}

void CameraViewController::presentCameraViewControllerWithMission(
    std::shared_ptr<screens::RemoteMission> mission, bool animated) {
  if (!mission || !shootingScreenFactory() || !collaborators().tbc) return;
  collaborators().tbc->presentViewController(
      shootingScreenFactory()(collaborators(), std::move(mission)), animated);
}

ProfileViewController::~ProfileViewController() {
  // Only lists whose views were loaded are detached; asking an unloaded list for its view would
  // load it.
  for (ui::ViewController* list : std::initializer_list<ui::ViewController*>{
           all_.get(), unpublished_.get(), missions_.get(), score_.get()}) {
    if (list && list->isViewLoaded()) list->view()->removeFromSuperview();
  }
}

void ProfileViewController::setNotificationCenter(platform::NotificationCenter& notes) {
  // Earlier subscriptions are dropped first, so setting a center twice does not observe each
  // notification twice.
  subscriptions_.clear();
  for (const char* name : {service::kLoginCredentialsSucceededNotification,
                           service::kRegisterCredentialsSucceededNotification,
                           service::kLogoutCredentialsSucceededNotification}) {
    subscriptions_.push_back(
        notes.observe(name, [this](const platform::Note&) { configureNavigationBar(); }));
  }
  subscriptions_.push_back(notes.observe(service::kUnauthorizedAccessNotification,
                                         [this](const platform::Note&) {
                                           // A rejected login opens sign-in only when the tab
                                           // container is not already presenting something, so
                                           // repeated rejections open no second sign-in.
                                           if (auto* tbc = collaborators().tbc;
                                               tbc && !tbc->presentedViewController()) {
                                             presentCredentialsModally(tbc);
                                           }
                                         }));
}

screens::PanoramaLocalListViewController* ProfileViewController::listFor(ListType t) {
  const bool unpublished = t == ListType::kLocalUnpublished;
  // Only two slots exist: every type but kLocalUnpublished resolves to the full gallery list. The
  // first call for a slot sets its delegate and navigation controller and starts its fetch; later
  // calls return the same list as it is.
  auto& slot = unpublished ? unpublished_ : all_;
  if (!slot) {
    if (unpublished) {
      slot = std::make_unique<screens::PanoramaLocalUnpublishedListViewController>(collaborators());
    } else if (platform::Application::shared().isPad()) {
      slot = std::make_unique<screens::PanoramaLocalListViewController_Pad>(collaborators());
    } else {
      slot = std::make_unique<screens::PanoramaLocalListViewController_Phone>(collaborators());
    }
    slot->setDelegate(this);
    slot->setNavController(navigationController());
    slot->fetchPanoramas();
  }
  return slot.get();
}

screens::PanoramaLocalListViewController* ProfileViewController::localList() {
  // Missions and score map to the full gallery list here, so a local list is always returned.
  return listFor(listType_ == ListType::kLocalUnpublished ? ListType::kLocalUnpublished
                                                          : ListType::kLocalPanoramas);
}

screens::MissionLocalListViewController* ProfileViewController::missionList() {
  if (!missions_) {
    auto list = std::make_unique<screens::MissionLocalListViewController>(collaborators());
    list->setProfileButton(missionsButton_);
    list->setNavController(navigationController());
    list->fetchMissions();
    missions_ = std::move(list);
  }
  // The cast holds because this is the only place missions_ is set; the same is true of score_
  // below.
  return static_cast<screens::MissionLocalListViewController*>(missions_.get());
}

screens::ScoreLocalViewController* ProfileViewController::scoreList() {
  if (!score_) {
    auto list = std::make_unique<screens::ScoreLocalViewController>(collaborators());
    list->setProfileButton(scoreButton_);
    score_ = std::move(list);
  }
  return static_cast<screens::ScoreLocalViewController*>(score_.get());
}

ui::ViewController* ProfileViewController::activeList() {
  switch (listType_) {
    case ListType::kMissions:
      return missionList();
    case ListType::kScore:
      return scoreList();
    default:
      return localList();
  }
}

void ProfileViewController::setListType(ListType t) {
  // Values outside 0..3 fall back to kLocalPanoramas. The choice is stored even when it equals the
  // current one.
  if (static_cast<int>(t) < 0 || static_cast<int>(t) > 3) t = ListType::kLocalPanoramas;
  if (auto* d = collaborators().applicationDefaults) {
    d->setLastSelectedProfileIndex(static_cast<std::int64_t>(t));
  }
  if (t == listType_) return;
  // The old list is looked up before listType_ changes. With no view yet, only the type is
  // recorded, and the list shows on the first showList.
  ui::ViewController* old = isViewLoaded() ? activeList() : nullptr;
  listType_ = t;
  if (!isViewLoaded()) return;
  // The outgoing list gets its disappear calls around its removal, the same sequence a screen
  // leaving would get.
  if (old && old != activeList()) {
    old->viewWillDisappear(false);
    old->view()->removeFromSuperview();
    old->viewDidDisappear(false);
  }
  showList();
}

void ProfileViewController::listTypeChanged(ListType t) {
  setListType(t);
  // Any header tap clears the tab's local panoramas badge.
  if (auto* tbc = collaborators().tbc) tbc->updateLocalPanoramasBadgeWithCount(0);
  static const char* const kNames[] = {"Panoramas", "Unpublished", "Misisons", "Score"};
  platform::Analytics::shared().logEvent("PROFILE-SELECTION-CHANGED",
                                         {{"type", kNames[static_cast<int>(t)]}});
}

void ProfileViewController::configureNavigationBar() {
  std::string title = L("Profile");
  auto* credentials = collaborators().credentialsManager;
  auto* d = collaborators().applicationDefaults;
  // The user's name becomes the title only while credentials are available and a current user
  // exists. A user without a username keeps Profile, and either title is upper-cased.
  if (credentials && credentials->credentialsAvailable() && d && d->currentUser()) {
    title = d->currentUser()->username().value_or(title);
  }
  navigationItem().title = screens::upper(title);
  navigationItem().backTitle = L("Back");
  navigationItem().rightBarButtonItem =
      ui::BarButtonItem::button(L("Settings"), [this] { presentSettings(); });
  updateBars();
}

void ProfileViewController::presentSettings() {
  auto* tbc = collaborators().tbc;
  if (!tbc) return;
  auto settings = std::make_unique<screens::SettingsViewController>(collaborators(), settingsEnv_);
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(settings), ui::NavigationStyle::kStyle2);
  // On a tablet the settings show as a form sheet; on a phone the navigation controller keeps its
  // default presentation.
  if (platform::Application::shared().isPad()) {
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::kFormSheet);
  }
  tbc->presentViewController(std::move(nav), true);
  platform::Analytics::shared().logEvent("SETTINGS-ACCESSED");
}

void ProfileViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  // Each button's tag is its ListType value, which showList compares to mark the selected button.
  // Its title reads 0 until a count arrives.
  auto header = [&](const char* subtitle, ListType type) {
    auto b = std::make_unique<ui::Button>(ui::Rect{}, "0");
    b->setSubtitle(L(subtitle));
    b->setStyle(ui::ButtonStyle::kDark);
    b->setFont(ui::Font::condensedBold(22));
    b->setIdentifier(subtitle);
    b->setTag(static_cast<int>(type));
    b->addTarget(ui::ControlEvent::kTouchUpInside,
                 [this, type](ui::Control&) { listTypeChanged(type); });
    return view()->add(std::move(b));
  };
  allButton_ = header("Panoramas", ListType::kLocalPanoramas);
  unpublishedButton_ = header("Local only", ListType::kLocalUnpublished);
  missionsButton_ = header("Missions", ListType::kMissions);
  scoreButton_ = header("Ranking", ListType::kScore);
  configureNavigationBar();
  // Every count shows from the start. The unpublished list is fetched only when it is opened;
  // until then its count is a count query, redone whenever the gallery reports a change.
  listFor(ListType::kLocalPanoramas)->loadPanoramas();
  if (unpublished_) unpublished_->loadPanoramas();
  countUnpublished();
  missionList()->setProfileButton(missionsButton_);
  missionList()->setNavController(navigationController());
  missionList()->fetchMissions();
  scoreList()->setProfileButton(scoreButton_);
  scoreList()->fetchScore();
  if (auto* d = collaborators().applicationDefaults) {
    // A stored index outside 0..3 is ignored. A valid one is assigned directly, not through
    // setListType, so nothing is detached or stored again before the first showList.
    if (auto last = d->lastSelectedProfileIndex(); last && *last >= 0 && *last <= 3) {
      listType_ = static_cast<ListType>(*last);
    }
  }
  showList();
}

void ProfileViewController::showList() {
  ui::ViewController* list = activeList();
  // A local list is handed the profile's current navigation controller each time it shows.
  if (auto* local = dynamic_cast<screens::PanoramaLocalListViewController*>(list)) {
    local->setNavController(navigationController());
  }
  for (ui::Button* b : {allButton_, unpublishedButton_, missionsButton_, scoreButton_}) {
    b->setSelected(b->tag() == static_cast<int>(listType_));
  }
  // The list is attached and laid out before its appear calls, so it appears with its final frame.
  view()->attachSubview(list->view());
  viewDidLayoutSubviews();
  list->viewWillAppear(false);
  list->viewDidAppear(false);
}

void ProfileViewController::viewDidLayoutSubviews() {
  // Layout can run before viewDidLoad has made the buttons.
  if (!allButton_) return;
  const ui::Rect b = view()->bounds();
  // The four buttons share the width less 40 points of margins and gaps. On a 400-point view each
  // is 90 wide, at x 8, 106, 204 and 302, leaving 8 at the right.
  const double w = (b.width - 40) / 4;
  double x = 8;
  for (ui::Button* button : {allButton_, unpublishedButton_, missionsButton_, scoreButton_}) {
    button->setFrame({x, 8, w, kHeaderHeight - 16});
    x += w + 8;
  }
  activeList()->view()->setFrame({0, kHeaderHeight, b.width, b.height - kHeaderHeight});
}

void ProfileViewController::viewWillAppear(bool animated) {
  // These forwards run only once the view is loaded; before that, activeList would create a list
  // just to pass the call on.
  if (isViewLoaded()) activeList()->viewWillAppear(animated);
}
void ProfileViewController::viewDidAppear(bool animated) {
  if (isViewLoaded()) activeList()->viewDidAppear(animated);
}
void ProfileViewController::viewWillDisappear(bool animated) {
  if (isViewLoaded()) activeList()->viewWillDisappear(animated);
}
void ProfileViewController::viewDidDisappear(bool animated) {
  if (isViewLoaded()) activeList()->viewDidDisappear(animated);
}

void ProfileViewController::localListDidLoad(int count, const std::string& subtitle) {
  // The two local lists are told apart by their localized subtitle. A load of the full gallery
  // also redoes the unpublished count.
  const bool unpublished = subtitle == L("Local only");
  ui::Button* b = unpublished ? unpublishedButton_ : allButton_;
  if (b) b->setTitle(std::to_string(count));
  if (!unpublished) countUnpublished();
}

void ProfileViewController::countUnpublished() {
  store::Context* ctx = collaborators().managedObjectContext;
  if (unpublished_ || !unpublishedButton_ || !ctx) return;  // an open list counts its own rows
  const auto* defaults = collaborators().applicationDefaults;
  // With no applicationDefaults the request has no user. A failed count leaves the button's title
  // unchanged.
  auto count = ctx->countForFetchRequest(
      screens::localListRequest(defaults ? defaults->currentUser() : nullptr, true));
  if (count) unpublishedButton_->setTitle(std::to_string(*count));
}

void ProfileViewController::clearLocalPanoramasNotifiedState() {
  if (all_) all_->clearLocalPanoramasNotifiedState();
}

void ProfileViewController::presentLocalPanoramaViewControllerAnimated(
    bool animated, const nlohmann::json& userInfo) {
  listFor(ListType::kLocalPanoramas)
      ->presentLocalPanoramaViewControllerAnimated(animated, userInfo);
}

void ProfileViewController::presentCredentialsModally(TabBarController* container) {
  ui::ViewController* presenter =
      container ? static_cast<ui::ViewController*>(container) : collaborators().tbc;
  if (!presenter) presenter = this;
  screens::presentCredentials(*presenter, collaborators(), weak_.get());
}

void ProfileViewController::presentCredentialsModally() {
  presentCredentialsModally(collaborators().tbc);
}

void ProfileViewController::hideCredentialsViewControllerAutomatically(bool success) {
  // Sign-in is dismissed from the tab container and the shown local list is told it is hidden. The
  // outcome is then stored in the defaults, and only success logs an event.
  if (auto* tbc = collaborators().tbc) tbc->dismissViewControllerAnimated(true);
  if (isViewLoaded()) {
    if (auto* local = dynamic_cast<screens::PanoramaLocalListViewController*>(activeList())) {
      local->credentialsViewControllerDidHide();
    }
  }
  if (auto* d = collaborators().applicationDefaults) d->setPresentCredentialsModally(success);
  if (success) platform::Analytics::shared().logEvent("LOGIN-SELECTED");
}

void ProfileViewController::updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama) {
  // Marking is left to the sync manager's publisher; a null panorama or a missing sync manager
  // does nothing.
  if (panorama && collaborators().syncManager) {
    collaborators().syncManager->publisher().markReady(*panorama);
  }
}

}  // namespace kv::app
