/*
 * Builds the two local screens for one of the user's panoramas: a detail screen showing it in a GL
 * viewer, and an information table. Both carry out actions through PanoramaActions, and factories
 * choose the pad or phone subclass. The detail's navigation style picks its mode. In a form it
 * offers Cancel and Next, where Next edits a copy in a fresh store context. Full screen it offers
 * Done and a publish, share and delete toolbar, and follows the panorama's progress and state
 * while visible. Edits are saved through saveEditContext, which merges them into the main context.
 * The info screen rebuilds its section list on every table callback and reports outcomes to its
 * delegate.
 */
#include "screens/PanoramaLocalDetailViewController.h"

#include <algorithm>
#include <cmath>

#include "accounts/CredentialsManager.h"
#include "app/AppKeys.h"
#include "app/TabBarController.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "screens/ScreenText.h"
#include "service/publishing/SyncManager.h"
#include "store/Context.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "store/User.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;
namespace {

// Both bars fade over this one duration, so they move together.
constexpr auto kBarFade = std::chrono::milliseconds(350);

// Missing or empty data yields null, which lets the caller fall back from the full image to the
// thumbnail. Otherwise the bytes are copied into a shared, immutable buffer.
std::shared_ptr<const std::vector<std::uint8_t>> bytesOf(
    const std::optional<std::vector<std::uint8_t>>& data) {
  if (!data || data->empty()) return nullptr;
  return std::make_shared<const std::vector<std::uint8_t>>(*data);
}

ui::NavigationStyle formStyle() { return ui::NavigationStyle::kStyle2; }

}  // namespace

// The pad or phone subclass is chosen from the running device. The mission, if any, travels on to
// the edit screen that Next opens.
std::unique_ptr<PanoramaLocalDetailViewController> makeLocalDetailViewController(
    const app::Collaborators& c, store::Panorama* panorama,
    std::shared_ptr<RemoteMission> mission) {
  if (platform::Application::shared().isPad()) {
    return std::make_unique<PanoramaLocalDetailViewController_Pad>(c, panorama, std::move(mission));
  }
  return std::make_unique<PanoramaLocalDetailViewController_Phone>(c, panorama, std::move(mission));
}

std::unique_ptr<PanoramaLocalInfoViewController> makeLocalInfoViewController(
    const app::Collaborators& c, store::Panorama* panorama) {
  if (platform::Application::shared().isPad()) {
    return std::make_unique<PanoramaLocalInfoViewController_Pad>(c, panorama);
  }
  return std::make_unique<PanoramaLocalInfoViewController_Phone>(c, panorama);
}

// The sign-in screen gets the defaults, credentials manager and error manager from the
// collaborators. It is wrapped in its own navigation controller and shown as a form sheet.
void presentCredentials(ui::ViewController& presenter, const app::Collaborators& c,
                        WeakPtr<CredentialsViewControllerDelegate> delegate) {
  auto screen = std::make_unique<CredentialsViewController>();
  screen->setDelegate(std::move(delegate));
  screen->setApplicationDefaults(c.applicationDefaults);
  screen->setCredentialsManager(c.credentialsManager);
  screen->setErrorManager(c.errorManager);
  auto nav = std::make_unique<ui::NavigationController>(std::move(screen), formStyle());
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::kFormSheet);
  presenter.presentViewController(std::move(nav), true);
}

void saveEditContext(store::Context& edit, store::Context& main) {
  // The observer is registered before the save, so the did-save note from this save reaches the
  // main context. It is held in a local for this call only.
  auto merge = edit.notificationCenter().observe(
      store::kContextDidSaveNotification,
      [&main](const platform::Note& note) {
        main.mergeChangesFromContextDidSaveNotification(note);
      },
      &edit);
  // A failed save is only logged; the caller carries on as if it had succeeded.
  if (Status s = edit.save(); !s) {
    LOG(ERROR) << "Unresolved error: " << s.error().message;
  }
}

// --- Detail ---------------------------------------------------------------------------------

PanoramaLocalDetailViewController::PanoramaLocalDetailViewController(
    const app::Collaborators& c, store::Panorama* panorama, std::shared_ptr<RemoteMission> mission)
    : PanoramaActions(c), panorama_(panorama), mission_(std::move(mission)) {
  // A reward banner shown in a full-screen viewer's bar brings the faded bars back.
  if (store::Context* ctx = c.managedObjectContext) {
    // When full screen with the bars faded out (alpha 0), a banner brings them back through the
    // same toggle a tap uses.
    bannerObservation_ = ctx->notificationCenter().observe(
        app::kDidShowBannerNotification, [this](const platform::Note&) {
          auto* nav = navigationController();
          if (isFullScreen() && nav && nav->navigationBar()->alpha() == 0) toggleBarVisibility();
        });
  }
}

PanoramaLocalDetailViewController::~PanoramaLocalDetailViewController() {
  // This drops any main run loop tasks registered for this object before it is destroyed.
  platform::RunLoop::main().cancelTasksFor(this);
}

bool PanoramaLocalDetailViewController::isFullScreen() const {
  auto* nav = navigationController();
  return nav && nav->style() == ui::NavigationStyle::kStyle1;
}

void PanoramaLocalDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0));
  auto gl = std::make_unique<ui::GLView>(view()->bounds());
  if (panorama_) {
    const auto* image = panorama_->image();
    // The full image is preferred, with the thumbnail as fallback. An unknown horizontal field of
    // view counts as 360 degrees.
    auto still = image ? bytesOf(image->data()) : nullptr;
    if (!still && panorama_->thumbnail()) still = bytesOf(panorama_->thumbnail()->data());
    gl->setStillImage(std::move(still));
    gl->setHorizontalFovDegrees(panorama_->horizontalFov().value_or(360));
  }
  // The tap handler captures a weak handle, so a tap arriving after the screen is gone does
  // nothing.
  auto weak = weak_.get();
  gl->setTapHandler([weak] {
    if (auto* self = weak.get()) self->toggleBarVisibility();
  });
  gl->setIdentifier("viewer");
  glView_ = view()->add(std::move(gl));
  // Both setups ask isFullScreen, which needs the navigation controller this screen was pushed
  // into.
  configureNavigationBar();
  configureToolbar();
}

void PanoramaLocalDetailViewController::viewDidLayoutSubviews() {
  if (glView_) glView_->setFrame(view()->bounds());
}

// The title is always upper-cased. In the form the bar offers Cancel and Next; full screen it
// offers Done, plus a progress bar in place of the title when the state is -1 and some progress is
// recorded.
void PanoramaLocalDetailViewController::configureNavigationBar() {
  navigationItem().title = upper(panorama_ ? panorama_->title().value_or("") : "");
  if (!isFullScreen()) {
    navigationItem().leftBarButtonItem =
        ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
    navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
        L("Next"), [this] { next(); }, ui::ButtonStyle::kDone);
    navigationItem().backTitle = L("Back");
  } else {
    navigationItem().leftBarButtonItem = ui::BarButtonItem::button(
        L("Done"), [this] { done(); }, ui::ButtonStyle::kDone);
    if (panorama_ && panorama_->state() == -1 && panorama_->progress().value_or(0) > 0) {
      progressBar_ = std::make_shared<ui::ProgressView>(ui::Rect{0, 0, 160, 8});
      progressBar_->setProgress(*panorama_->progress());
      navigationItem().titleView = progressBar_;
    }
  }
  updateBars();
}

void PanoramaLocalDetailViewController::configureToolbar() {
  if (!isFullScreen() || !panorama_) return;
  auto* sync = collaborators().syncManager;
  // The effective state picks the publish button's image, tag and enabled flag. For example, state
  // 2 enables publish only if the publisher allows it, while states 5 and 6 turn the button into
  // unpublish. States -3 to -1 leave every button disabled, and any other state clears the publish
  // image.
  const std::int64_t state = service::PanoramaPublisher::effectiveState(*panorama_);
  std::string publishImage = "BarItem-Publish.png";
  int publishTag = kActionPublish;
  bool publishEnabled = false, shareEnabled = false;
  switch (state) {
    case 1:
    case 3:
    case 4:
      publishEnabled = shareEnabled = true;
      break;
    case 2:
      publishEnabled = sync && sync->publisher().publishEnabled(*panorama_);
      shareEnabled = true;
      break;
    case 5:
    case 6:
      publishImage = "BarItem-Unpublish.png";
      publishTag = kActionUnpublish;
      publishEnabled = shareEnabled = true;
      break;
    case -3:
    case -2:
    case -1:
      break;
    default:
      publishImage.clear();
      break;
  }
  auto weak = weak_.get();
  // Each button gets its own closure holding the weak handle and its tag, and performAction
  // receives that tag.
  auto action = [weak](int tag) {
    return [weak, tag] {
      if (auto* self = weak.get()) self->performAction(tag);
    };
  };
  auto publish = ui::BarButtonItem::imageButton(publishImage, publishTag, action(publishTag));
  publish.title = publishTag == kActionUnpublish ? L("Unpublish") : L("Publish");
  publish.enabled = publishEnabled;
  auto share = ui::BarButtonItem::imageButton("BarItem-Share-Subtitle.png", kActionShare,
                                              action(kActionShare));
  share.title = L("Share");
  share.enabled = shareEnabled;
  auto del =
      ui::BarButtonItem::imageButton("BarItem-Delete.png", kActionDelete, action(kActionDelete));
  del.title = L("Delete");
  setToolbarItems({publish, ui::BarButtonItem::flexibleSpace(), share,
                   ui::BarButtonItem::flexibleSpace(), del});
  // The toolbar is shown only in full-screen mode, since the early return above skips everything
  // else.
  if (auto* nav = navigationController()) nav->setToolbarHidden(false);
}

void PanoramaLocalDetailViewController::viewWillAppear(bool) {
  // The state observation exists only while the screen is visible: it is made here and dropped in
  // viewWillDisappear. loaded_ makes the pending share sheet open on the first appearance only.
  if (!isFullScreen() || !panorama_) return;
  if (store::Context* ctx = collaborators().managedObjectContext) {
    observation_ = ctx->notificationCenter().observe(
        store::kPanoramaDidChangeValueForKeyNotification,
        [this](const platform::Note& n) { panoramaChanged(n); }, panorama_);
  }
  if (!loaded_) {
    loaded_ = true;
    if (shareWhenFinished_) displayAction(kActionShare);
  }
}

void PanoramaLocalDetailViewController::viewWillDisappear(bool) { observation_.reset(); }

// A progress change while the state is -1 creates the bar lazily and updates it. A state change
// away from -1 removes the bar. Every state change rebuilds the toolbar, since its buttons depend
// on the state.
void PanoramaLocalDetailViewController::panoramaChanged(const platform::Note& note) {
  const std::string key = platform::json::stringForKeyPath(note.userInfo, "key");
  if (key == "progress" && panorama_->state() == -1) {
    if (!progressBar_) {
      progressBar_ = std::make_shared<ui::ProgressView>(ui::Rect{0, 0, 160, 8});
      navigationItem().titleView = progressBar_;
    }
    progressBar_->setProgress(panorama_->progress().value_or(0));
    updateBars();
  } else if (key == "state") {
    if (panorama_->state() != -1 && progressBar_) {
      progressBar_.reset();
      navigationItem().titleView.reset();
      updateBars();
    }
    configureToolbar();
  }
}

// Type 0 means the user simply finished with the detail.
void PanoramaLocalDetailViewController::done() {
  if (auto* d = delegate_.get()) d->panoramaDetailControllerDidFinishWithActionType(*this, 0);
}

void PanoramaLocalDetailViewController::next() {
  store::Context* main = collaborators().managedObjectContext;
  auto* nav = navigationController();
  if (!main || !panorama_ || !nav) return;
  // The new context shares the coordinator and notification center, and the panorama is fetched
  // into it by ID. Edits therefore stay apart from the main context until saveEditContext merges
  // them.
  auto ctx = std::make_unique<store::Context>(main->persistentStoreCoordinator(),
                                              main->notificationCenter());
  auto* copy = ctx->objectWithID<store::Panorama>(panorama_->objectID());
  auto screen = std::make_unique<PanoramaLocalEditViewController>(collaborators(), 2,
                                                                  std::move(ctx), copy, mission_);
  screen->setDelegate(weak_.get());
  nav->pushViewController(std::move(screen), true);
}

// There are three outcomes. A save merges the edits, then reports type 0 if the edit screen asked
// to dismiss. A dismiss without saving reports type 2. Anything else pops back to this screen.
void PanoramaLocalDetailViewController::panoramaLocalEditViewControllerDidFinish(
    PanoramaLocalEditViewController& edit, bool save, bool dismiss) {
  if (save) {
    if (store::Context* main = collaborators().managedObjectContext) {
      saveEditContext(edit.context(), *main);
    }
    if (dismiss) done();
  } else if (dismiss) {
    // The mission's submission is over (its score screen closed).
    if (auto* d = delegate_.get()) d->panoramaDetailControllerDidFinishWithActionType(*this, 2);
  } else if (auto* nav = navigationController()) {
    nav->popToViewController(this, true);
  }
}

void PanoramaLocalDetailViewController::toggleBarVisibility() {
  auto* nav = navigationController();
  if (!nav) return;
  // The navigation bar's alpha decides the direction, and the toolbar follows it. At alpha 1, both
  // fade to 0 over 350 ms; at 0, both return to 1.
  const bool visible = nav->navigationBar()->alpha() > 0;
  const double to = visible ? 0 : 1;
  nav->navigationBar()->animateAlpha(to, kBarFade);
  nav->toolbar()->animateAlpha(to, kBarFade);
}

void PanoramaLocalDetailViewController::presentCredentialsModally() {
  // The presenter is the navigation controller when there is one, otherwise this screen.
  // hideCredentialsViewControllerAutomatically dismisses from the same choice.
  ui::ViewController* presenter = navigationController();
  presentCredentials(presenter ? *presenter : *this, collaborators(), weak_.get());
}

void PanoramaLocalDetailViewController::hideCredentialsViewControllerAutomatically(bool success) {
  ui::ViewController* presenter = navigationController();
  (presenter ? presenter : this)->dismissViewControllerAnimated(true);
  // The login event is logged only when sign-in succeeded.
  if (success) platform::Analytics::shared().logEvent("LOGIN-SELECTED");
}

void PanoramaLocalDetailViewController::panoramaWasDeleted() {
  // Type 3 tells the delegate that the panorama was deleted.
  if (auto* d = delegate_.get()) d->panoramaDetailControllerDidFinishWithActionType(*this, 3);
}

// --- Info -----------------------------------------------------------------------------------

PanoramaLocalInfoViewController::PanoramaLocalInfoViewController(const app::Collaborators& c,
                                                                 store::Panorama* panorama)
    : PanoramaActions(c), panorama_(panorama) {}

// Run loop tasks are cancelled and the table is detached from this screen before the screen goes.
PanoramaLocalInfoViewController::~PanoramaLocalInfoViewController() {
  platform::RunLoop::main().cancelTasksFor(this);
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

void PanoramaLocalInfoViewController::viewDidLoad() {
  tableView_ =
      view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(L("Edit"), [this] { edit(); });
  // On the pad the actions move to a toolbar button and the left bar button is cleared. This
  // matches sections(), which leaves out the actions section on the pad.
  if (platform::Application::shared().isPad()) {
    auto share =
        ui::BarButtonItem::imageButton("BarItem-Share-Normal.png", 0, [this] { showActionList(); });
    share.title = L("Actions");
    navigationItem().leftBarButtonItem.reset();
    setToolbarItems({ui::BarButtonItem::flexibleSpace(), share});
  }
  reload();
}

void PanoramaLocalInfoViewController::viewDidLayoutSubviews() {
  if (tableView_) tableView_->setFrame(view()->bounds());
}

void PanoramaLocalInfoViewController::viewWillAppear(bool) {
  if (platform::Application::shared().isPad()) {
    if (auto* nav = navigationController()) nav->setToolbarHidden(false);
  }
  // The observation is made again on each appearance, and the table reloads only on state changes.
  if (store::Context* ctx = collaborators().managedObjectContext; ctx && panorama_) {
    observation_ = ctx->notificationCenter().observe(
        store::kPanoramaDidChangeValueForKeyNotification,
        [this](const platform::Note& n) {
          if (platform::json::stringForKeyPath(n.userInfo, "key") == "state") reload();
        },
        panorama_);
  }
}

void PanoramaLocalInfoViewController::viewWillDisappear(bool) {
  observation_.reset();
  if (auto* nav = navigationController()) nav->setToolbarHidden(true);
}

void PanoramaLocalInfoViewController::reload() {
  setTitle(upper(panorama_ ? panorama_->title().value_or("") : ""));
  if (tableView_) tableView_->reloadData();
}

// The first section is always present; the others need a panorama. Author needs a user, and
// actions appear only off the pad. For example, a phone and a panorama with a user give five
// sections; a pad and no user give three.
std::vector<PanoramaLocalInfoViewController::Section> PanoramaLocalInfoViewController::sections()
    const {
  std::vector<Section> s{Section::kFirst};
  if (!panorama_) return s;
  if (panorama_->user()) s.push_back(Section::kAuthor);
  s.push_back(Section::kPlace);
  s.push_back(Section::kTags);
  if (!platform::Application::shared().isPad()) s.push_back(Section::kActions);
  return s;
}

int PanoramaLocalInfoViewController::numberOfSections(ui::TableView&) {
  return static_cast<int>(sections().size());
}

// The first section holds thumbnail, title, description and created date. With no sync manager the
// actions section has no rows, so cellForRowAtIndexPath and didSelectRowAtIndexPath never reach
// the sync manager without one.
int PanoramaLocalInfoViewController::numberOfRowsInSection(ui::TableView&, int section) {
  switch (sections()[static_cast<std::size_t>(section)]) {
    case Section::kFirst:
      return 4;
    case Section::kAuthor:
      return 1;
    case Section::kPlace:
      return 1;
    case Section::kTags:
      return static_cast<int>(panorama_->tags().size());
    case Section::kActions: {
      auto* sync = collaborators().syncManager;
      return sync ? static_cast<int>(sync->publisher().availableActions(*panorama_).size()) : 0;
    }
  }
  return 0;
}

std::string PanoramaLocalInfoViewController::titleForHeaderInSection(ui::TableView&, int section) {
  switch (sections()[static_cast<std::size_t>(section)]) {
    case Section::kAuthor:
      return L("Author");
    case Section::kPlace:
      return L("Location");
    case Section::kTags:
      // With no tags the header stays empty, so an empty section shows no heading.
      return panorama_->tags().empty() ? std::string() : L("Tags");
    default:
      return {};
  }
}

double PanoramaLocalInfoViewController::heightForRowAtIndexPath(ui::TableView& table,
                                                                ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  // The thumbnail row is half the table width, capped at 200.
  if (s == Section::kFirst && p.row == 0) return std::min(200.0, table.frame().width / 2);
  if (s == Section::kFirst && p.row == 2) {
    // The description on as many lines as it needs (about 38 characters a line on a phone).
    const double chars = static_cast<double>(panorama_->desc().value_or("").size());
    // Characters per line come out as max(20, (width − 140) / 7.5), and the height as max(44, 20 +
    // 20 × lines). At width 425 that is 38 per line, so a 100-character description needs 3 lines
    // and gets 80. An empty one gets 44.
    const double perLine = std::max(20.0, (table.frame().width - 140) / 7.5);
    return std::max(44.0, 20 + 20 * std::ceil(chars / perLine));
  }
  return 44;
}

std::unique_ptr<ui::TableViewCell> PanoramaLocalInfoViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kValue1);
  // The cell is sized to the computed row height first, so the thumbnail view below can take the
  // cell's height.
  cell->setFrame({0, 0, table.frame().width, heightForRowAtIndexPath(table, p)});
  switch (s) {
    case Section::kFirst:
      if (p.row == 0) {
        auto* image = cell->contentView()->add(std::make_unique<ui::ImageView>(
            ui::Rect{0, 0, table.frame().width, cell->frame().height}));
        image->setContentMode(ui::ContentMode::kAspectFill);
        if (panorama_->thumbnail()) image->setImageData(bytesOf(panorama_->thumbnail()->data()));
        image->setIdentifier("thumbnail");
      } else if (p.row == 1) {
        cell->textLabel()->setText(L("Title"));
        cell->detailTextLabel()->setText(panorama_->title().value_or(""));
      } else if (p.row == 2) {
        cell->textLabel()->setText(L("Description"));
        cell->detailTextLabel()->setText(panorama_->desc().value_or(""));
        cell->detailTextLabel()->setNumberOfLines(0);
      } else {
        cell->textLabel()->setText(L("Created"));
        if (auto d = panorama_->dateCreated()) {
          cell->detailTextLabel()->setText(longDateString(*d));
        }
      }
      break;
    case Section::kAuthor:
      cell->textLabel()->setText(panorama_->user()->username().value_or(""));
      break;
    case Section::kPlace: {
      auto* place = panorama_->location();
      cell->textLabel()->setText(place && place->title() ? *place->title() : L("Unknown location"));
      break;
    }
    case Section::kTags: {
      std::vector<std::string> titles;
      for (auto* t : panorama_->tags()) titles.push_back(t->title().value_or(""));
      // Tag titles are sorted on every call, so the row order stays the same between calls and the
      // row indexes the sorted list.
      std::sort(titles.begin(), titles.end());
      cell->textLabel()->setText(titles[static_cast<std::size_t>(p.row)]);
      break;
    }
    case Section::kActions: {
      auto actions = collaborators().syncManager->publisher().availableActions(*panorama_);
      cell->textLabel()->setText(actions[static_cast<std::size_t>(p.row)].title);
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      break;
    }
  }
  cell->layoutSubviews();
  return cell;
}

void PanoramaLocalInfoViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  // Tapping the thumbnail opens the full-screen viewer on the phone only.
  if (s == Section::kFirst && p.row == 0 && !platform::Application::shared().isPad()) {
    openDetail();
  } else if (s == Section::kActions) {
    auto actions = collaborators().syncManager->publisher().availableActions(*panorama_);
    if (static_cast<std::size_t>(p.row) < actions.size()) {
      displayAction(actions[static_cast<std::size_t>(p.row)].tag);
    }
  }
}

void PanoramaLocalInfoViewController::showActionList() {
  // A second press while the list is open only closes it.
  if (actionList_ && actionList_->isVisible()) {
    actionList_->dismissWithClickedButtonIndex(actionList_->cancelButtonIndex());
    actionList_.reset();
    return;
  }
  auto* sync = collaborators().syncManager;
  if (!sync) return;
  auto actions = sync->publisher().availableActions(*panorama_);
  std::vector<std::string> titles;
  for (auto& a : actions) titles.push_back(a.title);
  titles.push_back(L("Cancel"));
  platform::Analytics::shared().logEvent("PANORAMA-LOCAL-INFO-TOOLBAR-BUTTON-SELECTED",
                                         {{"action-sender", "Share"}});
  // A sheet of its own: its choice names an action, whose own sheet then opens.
  struct Chooser : ui::AlertViewDelegate {
    WeakPtr<PanoramaLocalInfoViewController> info;
    std::vector<store::ActionDescriptor> actions;
    // Cancel sits at index actions.size(), so that index and negative ones choose nothing. The
    // helper deletes itself after any choice.
    void alertViewDidDismissWithButtonIndex(ui::AlertView&, int i) override {
      auto* self = info.get();
      if (self && i >= 0 && static_cast<std::size_t>(i) < actions.size()) {
        self->displayAction(actions[static_cast<std::size_t>(i)].tag);
      }
      delete this;
    }
    WeakFactory<Chooser> weak{this};
  };
  // The helper is separate from this screen; only a weak handle links it back, so a dismissal
  // after the screen is gone opens nothing.
  auto* chooser = new Chooser;
  chooser->info = weak_.get();
  chooser->actions = actions;
  actionList_ = ui::AlertView::createActionSheet("", chooser->weak.get(), titles,
                                                 static_cast<int>(actions.size()));
  actionList_->show();
}

void PanoramaLocalInfoViewController::openDetail() {
  auto* tbc = collaborators().tbc;
  if (!tbc) return;
  // The detail is shown full screen through the kStyle1 navigation controller, cross-dissolving in
  // from the tab bar.
  auto detail =
      std::make_unique<PanoramaLocalDetailViewController_Phone>(collaborators(), panorama_);
  detail->setDelegate(weak_.get());
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(detail), ui::NavigationStyle::kStyle1);
  nav->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  tbc->presentViewController(std::move(nav), true);
  platform::Analytics::shared().logEvent("PANORAMA-LOCAL-DETAIL-DISPLAYED",
                                         {{"action-origin", "Panorama local info"}});
}

void PanoramaLocalInfoViewController::panoramaDetailControllerDidFinishWithActionType(
    PanoramaLocalDetailViewController&, int type) {
  auto* tbc = collaborators().tbc;
  // A deletion dismisses the detail and then pops to the list's root, which destroys this screen,
  // so the pop comes last. Type 0 only dismisses, and other types are ignored here.
  if (type == 3) {
    auto* nav = navigationController();
    if (tbc) tbc->dismissViewControllerAnimated(true);
    if (nav) nav->popToRootViewControllerAnimated(false);  // destroys this screen: last
  } else if (type == 0 && tbc) {
    tbc->dismissViewControllerAnimated(true);
  }
}

void PanoramaLocalInfoViewController::edit() {
  store::Context* main = collaborators().managedObjectContext;
  auto* tbc = collaborators().tbc;
  if (!main || !panorama_ || !tbc) return;
  // As with the detail's Next, the edit works on a copy in a fresh context. It is shown as a form
  // sheet from the tab bar.
  auto ctx = std::make_unique<store::Context>(main->persistentStoreCoordinator(),
                                              main->notificationCenter());
  auto* copy = ctx->objectWithID<store::Panorama>(panorama_->objectID());
  auto screen =
      std::make_unique<PanoramaLocalEditViewController>(collaborators(), 1, std::move(ctx), copy);
  screen->setDelegate(weak_.get());
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(screen), ui::NavigationStyle::kStyle2);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::kFormSheet);
  tbc->presentViewController(std::move(nav), true);
}

void PanoramaLocalInfoViewController::panoramaLocalEditViewControllerDidFinish(
    PanoramaLocalEditViewController& edit, bool save, bool) {
  // A save merges the edits, then reloads the title and rows to show them. The editor is dismissed
  // whether or not it saved.
  if (save && collaborators().managedObjectContext) {
    saveEditContext(edit.context(), *collaborators().managedObjectContext);
    reload();
  }
  if (auto* tbc = collaborators().tbc) tbc->dismissViewControllerAnimated(true);
}

void PanoramaLocalInfoViewController::presentCredentialsModally() {
  // The info screen leaves presenting sign-in to its delegate.
  if (auto* d = delegate_.get()) d->presentCredentialsModally();
}

void PanoramaLocalInfoViewController::panoramaWasDeleted() {
  // Type 2 tells the info screen's delegate that the panorama was deleted.
  if (auto* d = delegate_.get()) d->panoramaInfoControllerDidFinishWithActionType(*this, 2);
}

}  // namespace kv::screens
