#include "app/RootScreens.h"

#include "app/TabBarController.h"
#include "platform/Application.h"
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
CameraViewController::ShootingScreenFactory& shootingScreenFactory() {
  static CameraViewController::ShootingScreenFactory factory;
  return factory;
}
}  // namespace

void CameraViewController::setShootingScreenFactory(ShootingScreenFactory factory) {
  shootingScreenFactory() = std::move(factory);
}

void CameraViewController::presentCameraViewControllerAnimated(bool animated) {
  platform::CrashReporter::shared().leaveBreadcrumb("presentCameraViewControllerAnimated");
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
  for (auto* list : {all_.get(), unpublished_.get()}) {
    if (list && list->isViewLoaded()) list->view()->removeFromSuperview();
  }
}

screens::PanoramaLocalListViewController* ProfileViewController::listFor(ListType t) {
  const bool unpublished = t == ListType::kLocalUnpublished;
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
  return listFor(listType_ == ListType::kLocalUnpublished ? ListType::kLocalUnpublished
                                                          : ListType::kLocalPanoramas);
}

void ProfileViewController::setListType(ListType t) {
  if (t == listType_) return;
  screens::PanoramaLocalListViewController* old = isViewLoaded() ? localList() : nullptr;
  listType_ = t;
  if (!isViewLoaded()) return;
  if (old && old != localList()) {
    old->viewWillDisappear(false);
    old->view()->removeFromSuperview();
    old->viewDidDisappear(false);
  }
  showList();
}

void ProfileViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  auto header = [&](const char* subtitle, ListType type) {
    auto b = std::make_unique<ui::Button>(ui::Rect{}, "0");
    b->setSubtitle(L(subtitle));
    b->setStyle(ui::ButtonStyle::kDark);
    b->setFont(ui::Font::condensedBold(22));
    b->setIdentifier(subtitle);
    b->addTarget(ui::ControlEvent::kTouchUpInside,
                 [this, type](ui::Control&) { setListType(type); });
    return view()->add(std::move(b));
  };
  allButton_ = header("Panoramas", ListType::kLocalPanoramas);
  unpublishedButton_ = header("Local only", ListType::kLocalUnpublished);
  // Both counts show from the start. The unpublished list is fetched only when it is opened; until
  // then its count is a count query, redone whenever the gallery reports a change.
  listFor(ListType::kLocalPanoramas)->loadPanoramas();
  if (unpublished_) unpublished_->loadPanoramas();
  countUnpublished();
  showList();
}

void ProfileViewController::showList() {
  screens::PanoramaLocalListViewController* list = localList();
  list->setNavController(navigationController());
  allButton_->setSelected(listType_ != ListType::kLocalUnpublished);
  unpublishedButton_->setSelected(listType_ == ListType::kLocalUnpublished);
  view()->attachSubview(list->view());
  viewDidLayoutSubviews();
  list->viewWillAppear(false);
  list->viewDidAppear(false);
}

void ProfileViewController::viewDidLayoutSubviews() {
  if (!allButton_) return;
  const ui::Rect b = view()->bounds();
  const double w = (b.width - 24) / 2;
  allButton_->setFrame({8, 8, w, kHeaderHeight - 16});
  unpublishedButton_->setFrame({16 + w, 8, w, kHeaderHeight - 16});
  localList()->view()->setFrame({0, kHeaderHeight, b.width, b.height - kHeaderHeight});
}

void ProfileViewController::viewWillAppear(bool animated) {
  if (isViewLoaded()) localList()->viewWillAppear(animated);
}
void ProfileViewController::viewDidAppear(bool animated) {
  if (isViewLoaded()) localList()->viewDidAppear(animated);
}
void ProfileViewController::viewWillDisappear(bool animated) {
  if (isViewLoaded()) localList()->viewWillDisappear(animated);
}
void ProfileViewController::viewDidDisappear(bool animated) {
  if (isViewLoaded()) localList()->viewDidDisappear(animated);
}

void ProfileViewController::localListDidLoad(int count, const std::string& subtitle) {
  const bool unpublished = subtitle == L("Local only");
  ui::Button* b = unpublished ? unpublishedButton_ : allButton_;
  if (b) b->setTitle(std::to_string(count));
  if (!unpublished) countUnpublished();
}

void ProfileViewController::countUnpublished() {
  store::Context* ctx = collaborators().managedObjectContext;
  if (unpublished_ || !unpublishedButton_ || !ctx) return;  // an open list counts its own rows
  const auto* defaults = collaborators().applicationDefaults;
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

void ProfileViewController::hideCredentialsViewControllerAutomatically(bool /*success*/) {
  if (auto* tbc = collaborators().tbc) tbc->dismissViewControllerAnimated(true);
  if (isViewLoaded()) localList()->credentialsViewControllerDidHide();
}

void ProfileViewController::updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama) {
  if (panorama && collaborators().syncManager) {
    collaborators().syncManager->publisher().markReady(*panorama);
  }
}

}  // namespace kv::app
