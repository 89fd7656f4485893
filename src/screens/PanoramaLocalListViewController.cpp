/*
 * Shows the current user's local panoramas, or only those with state below 5 when built as the
 * unpublished list, through a fetched-results controller on the application's store context. Each
 * row shows either an upload progress strip or a publish status, plus a swipe menu whose buttons
 * report back through cellDidTouchAction. Credential notifications refetch the list, becoming
 * active syncs, and state or progress changes rebuild the matching visible cells. Fetched-results
 * callbacks apply row inserts and deletes in one batch. The placeholder and the delegate's count
 * are then refreshed after a coalescing delay while on screen, and any refresh still pending when
 * the screen disappears runs then.
 */
#include "screens/PanoramaLocalListViewController.h"

#include <utility>

#include "accounts/CredentialsManager.h"
#include "app/TabBarController.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "screens/PanoramaActionImages.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/ScreenText.h"
#include "service/api/ServiceNotifications.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaThumbnail.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;
namespace {

// The delay before asking the delegate to present credentials. The task is posted with this as its
// owner, so every cancelTasksFor(this) also drops it: the delayed reload, viewDidDisappear and the
// destructor.
constexpr auto kCredentialsDelay = std::chrono::milliseconds(750);
// When the cache reaches this size it is emptied whole, not trimmed. For example, the 257th
// distinct panorama clears all 256 entries and then caches itself.
constexpr std::size_t kThumbnailCacheLimit = 256;
// The tags mark the views configureCell adds to a cell's content view. They are removed by tag
// before new ones are added, so reconfiguring the same cell never stacks strips or labels.
constexpr int kProgressTag = 41;
constexpr int kStatusTag = 42;
constexpr int kStatusIconTag = 43;

// A function-local static, so the localized text is looked up once, on first use.
const std::string& allPanoramasText() {
  static const std::string text =
      L("You haven't created any panoramas yet.\nTap on the camera icon at the bottom of the "
        "screen and follow the instructions to create your first one!");
  return text;
}

}  // namespace

// Fallback order: the panorama's title, then its location's title, then its creation date in long
// form, then "Untitled panorama". An empty title counts as missing, the same as an absent one.
std::string panoramaDisplayTitle(const store::Panorama& p) {
  if (auto t = p.title(); t && !t->empty()) return *t;
  if (auto* place = p.location()) {
    if (auto t = place->title(); t && !t->empty()) return *t;
  }
  if (auto d = p.dateCreated()) {
    return longDateString(*d);
  }
  return L("Untitled panorama");
}

// Every observation captures this directly. The subscriptions are kept in subscriptions_ for the
// controller's lifetime.
PanoramaLocalListViewController::PanoramaLocalListViewController(const app::Collaborators& c,
                                                                 bool unpublishedOnly)
    : PanoramaActions(c), unpublished_(unpublishedOnly) {
  // The application's notification centre is the one its store context posts on.
  auto& notes = c.managedObjectContext ? c.managedObjectContext->notificationCenter()
                                       : platform::NotificationCenter::defaultCenter();
  // Login, registration and logout all refetch, because the list request is built from
  // currentUser().
  for (const char* name : {service::kLoginCredentialsSucceededNotification,
                           service::kRegisterCredentialsSucceededNotification,
                           service::kLogoutCredentialsSucceededNotification}) {
    subscriptions_.push_back(
        notes.observe(name, [this](const platform::Note&) { fetchPanoramas(); }));
  }
  subscriptions_.push_back(notes.observe(platform::kApplicationDidBecomeActiveNotification,
                                         [this](const platform::Note&) { syncPanoramas(); }));
  subscriptions_.push_back(notes.observe(store::kPanoramaDidChangeValueForKeyNotification,
                                         [this](const platform::Note& n) { panoramaChanged(n); }));
}

// Drops delayed tasks owned by this and detaches the table, so no data-source or delegate call
// reaches a destroyed controller.
PanoramaLocalListViewController::~PanoramaLocalListViewController() {
  platform::RunLoop::main().cancelTasksFor(this);
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

store::FetchedResultsController* PanoramaLocalListViewController::listController() const {
  return list_.get();
}

// Builds a fresh vector on every call, so index lookups see the current order. It is empty before
// the first fetch or without a context.
std::vector<store::Panorama*> PanoramaLocalListViewController::panoramas() const {
  std::vector<store::Panorama*> out;
  if (auto* frc = listController()) {
    for (auto* o : frc->fetchedObjects()) out.push_back(static_cast<store::Panorama*>(o));
  }
  return out;
}

std::size_t PanoramaLocalListViewController::rowCount() const {
  return list_ ? list_->fetchedObjects().size() : 0;
}

// Returns null for any row past the fetched objects; callers skip such rows.
store::Panorama* PanoramaLocalListViewController::panoramaAt(std::size_t row) const {
  if (!list_ || row >= list_->fetchedObjects().size()) return nullptr;
  return static_cast<store::Panorama*>(list_->fetchedObjects()[row]);
}

const store::User* PanoramaLocalListViewController::currentUser() const {
  return collaborators().applicationDefaults ? collaborators().applicationDefaults->currentUser()
                                             : nullptr;
}

// Checks whether the gallery holds any panorama at all, ignoring the unpublished filter, and loads
// at most one row. A failed fetch counts as none.
bool PanoramaLocalListViewController::hasAnyPanorama() const {
  store::Context* ctx = collaborators().managedObjectContext;
  if (!ctx) return false;
  auto request = store::Queries::localGalleryRequest(currentUser());
  request.fetchLimit = 1;
  auto found = ctx->executeFetchRequest(request);
  return found && !found->empty();
}

// The unpublished list adds state < 5 to the gallery predicate: state 3 is listed, states 5 and 6
// are not. It dereferences the gallery request's predicate, so that request must carry one.
store::FetchRequest localListRequest(const store::User* user, bool unpublished) {
  auto request = store::Queries::localGalleryRequest(user);
  if (unpublished) request.predicate = *request.predicate && store::Key("state") < std::int64_t{5};
  return request;
}

// Clears the thumbnail cache and the old controller first, so nothing keeps data from the previous
// user's list. Without a context the list stays empty and neither the table nor the placeholder is
// refreshed. A failed fetch is only logged; the delegate, the table reload and loadPanoramas still
// run.
void PanoramaLocalListViewController::fetchPanoramas() {
  thumbnails_.clear();
  list_.reset();
  store::Context* ctx = collaborators().managedObjectContext;
  if (!ctx) return;
  list_ = std::make_unique<store::FetchedResultsController>(
      *ctx, localListRequest(currentUser(), unpublished_));
  if (Status s = list_->performFetch(); !s) {
    LOG(ERROR) << "Unresolved error: " << s.error().message;
  }
  list_->setDelegate(this);
  if (tableView_) tableView_->reloadData();
  loadPanoramas();
}

// Picks the placeholder text. The default asks the user to create a first panorama. The
// unpublished list with zero rows, while the gallery has some panorama, says there are no
// unpublished ones. The placeholder is hidden whenever any row exists, and the delegate gets the
// row count and the list's title.
void PanoramaLocalListViewController::loadPanoramas() {
  // panoramasLoadingDidEnd
  const int rows = static_cast<int>(rowCount());
  std::string text = allPanoramasText();
  if (unpublished_ && rows == 0 && hasAnyPanorama()) {
    text =
        L("You don't have any unpublished panoramas at the moment.\n Keep publishing and "
          "getting points!");
  }
  if (placeholder_) {
    placeholder_->setText(text);
    placeholder_->setHidden(rows > 0);
  }
  if (delegate_) {
    delegate_->localListDidLoad(rows, unpublished_ ? L("Local only") : L("Panoramas"));
  }
}

// A zero delay reloads the table at once. In every case loadPanoramas runs from a posted task, and
// posting first cancels this controller's earlier tasks. So three changes within 500 ms give a
// single loadPanoramas, 500 ms after the last one. reloadPending_ marks a task as waiting, for
// viewDidDisappear.
void PanoramaLocalListViewController::loadPanoramasWithDelay(std::chrono::milliseconds delay) {
  if (delay.count() == 0 && tableView_) tableView_->reloadData();
  platform::RunLoop::main().cancelTasksFor(this);
  reloadPending_ = true;
  auto weak = weak_.get();
  platform::RunLoop::main().postDelayed(
      delay,
      [weak] {
        if (auto* self = weak.get()) {
          self->reloadPending_ = false;
          self->loadPanoramas();
        }
      },
      this);
}

void PanoramaLocalListViewController::syncPanoramas() {
  if (auto* sync = collaborators().syncManager) sync->syncPanoramasState();
}

// The placeholder is created before fetchPanoramas so that loadPanoramas can set its text. The
// fetch is skipped when a notification has already built the list.
void PanoramaLocalListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(1));
  tableView_ = view()->add(std::make_unique<ui::TableView>(view()->bounds()));
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  auto label = std::make_unique<ui::Label>();
  label->setFont(ui::Font::condensedBold(15));
  label->setTextColor(ui::Color::white(0.45));
  label->setAlignment(ui::TextAlignment::kCenter);
  label->setNumberOfLines(0);
  label->setIdentifier("placeholder");
  placeholder_ = view()->add(std::move(label));
  viewDidLayoutSubviews();
  if (!list_) fetchPanoramas();
  tableView_->reloadData();
  loadPanoramas();
}

// The placeholder is inset 24 on each side and is at most 200 high. A 320×480 view gives {24, 0,
// 272, 200}; a view narrower than 48 gives width 0.
void PanoramaLocalListViewController::viewDidLayoutSubviews() {
  if (!tableView_) return;
  const ui::Rect b = view()->bounds();
  tableView_->setFrame(b);
  placeholder_->setFrame({24, 0, std::max(0.0, b.width - 48), std::min(b.height, 200.0)});
}

// onScreen_ is set first, so content changes from now on get the 500 ms delay.
void PanoramaLocalListViewController::viewDidAppear(bool) {
  onScreen_ = true;
  animateBumpIfNeeded();
  syncPanoramas();
  presentCredentialsModallyIfNeeded();
}

void PanoramaLocalListViewController::viewWillDisappear(bool) {
  if (tableView_) tableView_->closeRevealedRow();
}

void PanoramaLocalListViewController::viewDidDisappear(bool) {
  onScreen_ = false;
  platform::RunLoop::main().cancelTasksFor(this);
  // A change that came in while on screen waited to be drawn with the next ones; the counts in
  // the profile's header stay in sight, so it is not dropped.
  if (std::exchange(reloadPending_, false)) loadPanoramas();
}

int PanoramaLocalListViewController::numberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(rowCount());
}

// Rebuilds the whole look of a cell, both for a new cell and for a visible cell after a state or
// progress change. It reads the panorama only, never the row index.
void PanoramaLocalListViewController::configureCell(ui::TableViewCell& cell, store::Panorama& p) {
  auto* sync = collaborators().syncManager;
  cell.textLabel()->setText(panoramaDisplayTitle(p));
  cell.textLabel()->setFont(ui::Font::condensedBold(17));
  cell.imageView()->setContentMode(ui::ContentMode::kAspectFill);
  if (auto* thumb = p.thumbnail(); thumb && thumb->data()) {
    // One shared copy per panorama, so that the host decodes it once while it is cached.
    auto it = thumbnails_.find(&p);
    if (it == thumbnails_.end()) {
      // Emptying the whole map here keeps it at or below kThumbnailCacheLimit entries.
      if (thumbnails_.size() >= kThumbnailCacheLimit) thumbnails_.clear();
      it = thumbnails_
               .emplace(&p, std::make_shared<const std::vector<std::uint8_t>>(*thumb->data()))
               .first;
    }
    const auto& shared = it->second;
    cell.imageView()->setImageData(shared);
  } else {
    cell.imageView()->setImageName("Placeholder-Panorama.png");
  }
  cell.setAccessoryType(ui::CellAccessory::kDetailDisclosureButton);
  cell.layoutSubviews();

  ui::View* content = cell.contentView();
  // The label's frame is read after layoutSubviews, so its laid-out x and width place the added
  // views. The title is pinned to y 8 and height 24, and the added views sit below it at y 34 to
  // 40.
  const ui::Rect t = cell.textLabel()->frame();
  cell.textLabel()->setFrame({t.x, 8, t.width, 24});
  for (int tag : {kProgressTag, kStatusTag, kStatusIconTag}) {
    if (ui::View* v = content->viewWithTag(tag)) content->removeSubview(v);
  }
  const std::int64_t state = service::PanoramaPublisher::effectiveState(p);
  // The two values -2 and -1 from effectiveState show the progress strip; every other state shows
  // the status icon and text.
  if (state == -2 || state == -1) {
    // Progress strip: a text, a bar and a cancel button.
    const double progress = p.progress().value_or(0);
    auto strip = std::make_unique<ui::View>(ui::Rect{t.x, 34, t.width, 34});
    strip->setTag(kProgressTag);
    auto* text = strip->add(std::make_unique<ui::Label>(
        ui::Rect{0, 0, t.width - 36, 16},
        progress > 0 ? L("Uploading...") : (sync ? sync->queuedPanoramaText() : "")));
    text->setFont(ui::Font::system(12));
    text->setTextColor(ui::Color::white(0.4));
    // The text and the bar are 36 narrower than the title, leaving room for the 28-wide cancel
    // button at width − 30.
    auto* bar = strip->add(std::make_unique<ui::ProgressView>(ui::Rect{0, 20, t.width - 36, 6}));
    bar->setProgress(progress);
    auto* cancel = strip->add(std::make_unique<ui::Button>(ui::Rect{t.width - 30, 2, 28, 28}));
    cancel->setImage(ui::ControlState::kNormal, "Cancel-Upload.png");
    cancel->setIdentifier("cancelUpload");
    auto weak = weak_.get();
    // The raw panorama pointer is captured along with a weak handle. The tap does nothing once the
    // controller is gone or when there is no sync manager.
    store::Panorama* pano = &p;
    cancel->addTarget(ui::ControlEvent::kTouchUpInside, [weak, pano](ui::Control&) {
      if (auto* self = weak.get(); self && self->collaborators().syncManager) {
        self->collaborators().syncManager->cancelUploadingPanorama(pano);
      }
    });
    content->addSubview(std::move(strip));
  } else {
    const auto image = service::PanoramaPublisher::statusImage(p);
    double x = t.x;
    if (image) {
      auto icon = std::make_unique<ui::ImageView>(ui::Rect{x, 40, 18, 18});
      icon->setImageName(*image);
      icon->setContentMode(ui::ContentMode::kAspectFit);
      icon->setTag(kStatusIconTag);
      // State 6 cycles through the 15 frames Published-Pulse-1.png to Published-Pulse-15.png, with
      // 1.0 as the animation argument.
      if (state == 6) {
        std::vector<std::string> pulse;
        for (int i = 1; i <= 15; ++i)
          pulse.push_back("Published-Pulse-" + std::to_string(i) + ".png");
        icon->setAnimationImages(std::move(pulse), 1.0);
      }
      content->addSubview(std::move(icon));
      // With an icon, the text starts 24 further right and its width shrinks by the same amount,
      // so it still ends at the title's right edge.
      x += 24;
    }
    auto status =
        std::make_unique<ui::Label>(ui::Rect{x, 36, t.width - (x - t.x), 26},
                                    service::PanoramaPublisher::statusText(p).value_or(""));
    status->setFont(ui::Font::condensedBold(14));
    status->setTextColor(ui::Color::white(0.45));
    status->setTag(kStatusTag);
    content->addSubview(std::move(status));
  }

  // The swipe menu: publish or unpublish, share, delete, with the descriptors' images and tags.
  std::vector<std::unique_ptr<ui::Button>> buttons;
  // Without a sync manager no buttons are made, and the cell gets an empty swipe menu.
  const auto* publisher = sync ? &sync->publisher() : nullptr;
  auto make = [&](std::string title, std::string normal, std::string highlighted, int tag,
                  bool enabled) {
    auto b = std::make_unique<ui::Button>(ui::Rect{}, std::move(title));
    b->setStyle(ui::ButtonStyle::kDark);
    b->setImage(ui::ControlState::kNormal, std::move(normal));
    b->setImage(ui::ControlState::kHighlighted, std::move(highlighted));
    b->setTag(tag);
    b->setIdentifier("action" + std::to_string(tag));
    // A disabled action keeps its look but reports nothing (the row's actionEnabled).
    auto weak = weak_.get();
    // The object ID is captured rather than the row, because rows move. On a tap the current list
    // is searched for it. If a row above was deleted, the old row 3 reports as row 2; if the
    // panorama is gone, nothing happens.
    const auto id = p.objectID();
    b->addTarget(ui::ControlEvent::kTouchUpInside, [weak, id, tag, enabled](ui::Control&) {
      auto* self = weak.get();
      if (!self || !enabled) return;
      const auto rows = self->panoramas();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]->objectID() == id) return self->cellDidTouchAction(i, tag);
      }
    });
    buttons.push_back(std::move(b));
  };
  // Buttons are added in the order publish, share, delete. Publish and share follow the
  // publisher's enabled checks; delete is always enabled.
  if (publisher) {
    const auto state = service::PanoramaPublisher::publishState(p);
    const bool publishEnabled = publisher->publishEnabled(p);
    make(service::PanoramaPublisher::publishTitle(p),
         publishButtonImage(state, publishEnabled, false),
         publishButtonImage(state, publishEnabled, true), service::PanoramaPublisher::publishTag(p),
         publishEnabled);
    const bool shareEnabled = service::PanoramaPublisher::shareEnabled(p);
    make(service::PanoramaPublisher::shareTitle(), shareButtonImage(shareEnabled, false),
         shareButtonImage(shareEnabled, true), service::kShareTag, shareEnabled);
    make(service::PanoramaPublisher::deleteTitle(), deleteButtonImage(false),
         deleteButtonImage(true), service::kDeleteTag, true);
  }
  cell.setSwipeButtons(std::move(buttons));
}

std::unique_ptr<ui::TableViewCell> PanoramaLocalListViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  // Each call makes a new cell, kRowHeight high. A negative row is clamped to 0, and a row past
  // the list leaves the cell unconfigured.
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, "LocalPanoramaCell");
  cell->setFrame({0, 0, table.frame().width, kRowHeight});
  if (store::Panorama* panorama = panoramaAt(static_cast<std::size_t>(std::max(0, p.row)))) {
    configureCell(*cell, *panorama);
  }
  return cell;
}

// Only the state and progress keys matter. The panorama is matched by pointer against visible rows
// only. A revealed swipe menu is reopened, because configureCell replaces its buttons.
void PanoramaLocalListViewController::panoramaChanged(const platform::Note& note) {
  if (!tableView_) return;
  const std::string key = platform::json::stringForKeyPath(note.userInfo, "key");
  if (key != "state" && key != "progress") return;
  for (ui::IndexPath p : tableView_->indexPathsForVisibleRows()) {
    store::Panorama* panorama = panoramaAt(static_cast<std::size_t>(p.row));
    if (!panorama || panorama != note.object) continue;
    if (ui::TableViewCell* cell = tableView_->cellForRowAtIndexPath(p)) {
      const bool revealed = cell->isRevealed();
      configureCell(*cell, *panorama);
      if (revealed) cell->setRevealed(true);
    }
  }
}

// Does nothing for a row past the list or without a tab bar controller. Otherwise the tab bar
// controller presents the detail modally with a cross dissolve, and this controller hears when it
// finishes.
void PanoramaLocalListViewController::openDetail(std::size_t index, bool shareWhenFinished) {
  const auto rows = panoramas();
  if (index >= rows.size() || !collaborators().tbc) return;
  auto detail = makeLocalDetailViewController(collaborators(), rows[index]);
  detail->setShareWhenFinished(shareWhenFinished);
  detail->setDelegate(weak_.get());
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(detail), ui::NavigationStyle::kStyle1);
  nav->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  collaborators().tbc->presentViewController(std::move(nav), true);
  platform::Analytics::shared().logEvent("PANORAMA-LOCAL-DETAIL-DISPLAYED",
                                         {{"action-origin", actionOrigin()}});
}

void PanoramaLocalListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  openDetail(static_cast<std::size_t>(p.row), false);
}

// Pushes onto navController_ when one is set, else onto this controller's own navigation
// controller; with neither, nothing is shown.
void PanoramaLocalListViewController::accessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                                               ui::IndexPath p) {
  const auto rows = panoramas();
  if (static_cast<std::size_t>(p.row) >= rows.size()) return;
  ui::NavigationController* nav = navController_ ? navController_ : navigationController();
  if (!nav) return;
  auto info = makeLocalInfoViewController(collaborators(), rows[static_cast<std::size_t>(p.row)]);
  info->setDelegate(weak_.get());
  nav->pushViewController(std::move(info), true);
  platform::Analytics::shared().logEvent("PANORAMA-LOCAL-INFO-DISPLAYED",
                                         {{"action-origin", actionOrigin()}});
}

// The first swipe records that the contextual menu has been seen, which stops animateBumpIfNeeded.
void PanoramaLocalListViewController::didRevealRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  updateBumpState();
  platform::Analytics::shared().logEvent("CONTEXTUAL-MENU-SWIPED",
                                         {{"action-origin", actionOrigin()}});
}

// The row and action type are saved for actionPanorama, sheetAnchor and
// credentialsViewControllerDidHide.
void PanoramaLocalListViewController::cellDidTouchAction(std::size_t row, int actionType) {
  if (tableView_) tableView_->closeRevealedRow();
  lastSelectedIndexPath_ = ui::IndexPath{0, static_cast<int>(row)};
  lastActionType_ = actionType;
  displayAction(actionType);
}

// Resolved against the current list on each call, so the result is null if that row no longer
// exists.
store::Panorama* PanoramaLocalListViewController::actionPanorama() {
  if (!lastSelectedIndexPath_) return nullptr;
  const auto rows = panoramas();
  const auto i = static_cast<std::size_t>(lastSelectedIndexPath_->row);
  return i < rows.size() ? rows[i] : nullptr;
}

// Converts the row to window coordinates: table origin plus row origin, minus the scroll offset. A
// table at y 64, a row at y 200 and an offset of 120 give y 144.
std::optional<ui::Rect> PanoramaLocalListViewController::sheetAnchor() {
  if (!lastSelectedIndexPath_ || !tableView_) return std::nullopt;
  ui::Rect r = tableView_->rectForRowAtIndexPath(*lastSelectedIndexPath_);
  const ui::Rect t = tableView_->frameInWindow();
  return ui::Rect{t.x + r.x, t.y + r.y - tableView_->contentOffset(), r.width, r.height};
}

void PanoramaLocalListViewController::presentCredentialsModally() {
  if (delegate_) delegate_->presentCredentialsModally();
}

// The one-shot flag is cleared before posting, so a later appearance posts nothing. The cancel
// here also drops a pending delayed reload, whose reloadPending_ stays set.
void PanoramaLocalListViewController::presentCredentialsModallyIfNeeded() {
  auto* sync = collaborators().syncManager;
  if (!sync || !sync->presentCredentialsModallyIfNeeded()) return;
  sync->setPresentCredentialsModallyIfNeeded(false);
  auto weak = weak_.get();
  platform::RunLoop::main().cancelTasksFor(this);
  platform::RunLoop::main().postDelayed(
      kCredentialsDelay,
      [weak] {
        if (auto* self = weak.get()) self->presentCredentialsModally();
      },
      this);
}

// Runs only while on screen and after an action was chosen. It repeats the last action type, or,
// when that is negative, the row's publish action.
void PanoramaLocalListViewController::credentialsViewControllerDidHide() {
  if (!lastSelectedIndexPath_ || !onScreen_) return;
  // Offer again the action chosen before signing in.
  const auto rows = panoramas();
  const auto i = static_cast<std::size_t>(lastSelectedIndexPath_->row);
  if (i >= rows.size()) return;
  displayAction(lastActionType_ >= 0 ? lastActionType_
                                     : service::PanoramaPublisher::publishTag(*rows[i]));
}

// Opens the detail of the panorama whose panoramaId equals "image_id". If none matches, nothing
// happens.
void PanoramaLocalListViewController::presentLocalPanoramaViewControllerAnimated(
    bool, const nlohmann::json& userInfo) {
  const std::int64_t id = platform::json::integerForKeyPath(userInfo, "image_id");
  const auto rows = panoramas();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->panoramaId() == id) {
      openDetail(i, platform::json::boolForKeyPath(userInfo, "shareWhenFinished"));
      return;
    }
  }
}

// Only visible rows within the list are passed to the publisher's show.
void PanoramaLocalListViewController::clearLocalPanoramasNotifiedState() {
  auto* sync = collaborators().syncManager;
  if (!sync || !tableView_) return;
  const auto rows = panoramas();
  for (ui::IndexPath p : tableView_->indexPathsForVisibleRows()) {
    if (static_cast<std::size_t>(p.row) < rows.size()) {
      sync->publisher().show(*rows[static_cast<std::size_t>(p.row)]);
    }
  }
}

void PanoramaLocalListViewController::updateLocalPanoramaStateReadyForPanorama(
    store::Panorama* panorama) {
  if (panorama && collaborators().syncManager) {
    collaborators().syncManager->publisher().markReady(*panorama);
  }
}

// The user's flag and the application defaults' flag are set separately, each followed by a
// context save whose result is ignored.
void PanoramaLocalListViewController::updateBumpState() {
  auto* defaults = collaborators().applicationDefaults;
  if (!defaults) return;
  store::Context* ctx = collaborators().managedObjectContext;
  if (auto* user = defaults->currentUser(); user && !user->isContextualMenuAccessed()) {
    user->setIsContextualMenuAccessed(true);
    if (ctx) (void)ctx->save();
  }
  if (!defaults->isContextualMenuAccessed()) {
    defaults->setIsContextualMenuAccessed(true);
    if (ctx) (void)ctx->save();
  }
}

// The hint runs only while neither flag is set, and only on the first visible cell.
void PanoramaLocalListViewController::animateBumpIfNeeded() {
  auto* defaults = collaborators().applicationDefaults;
  if (!defaults || !tableView_ || defaults->isContextualMenuAccessed()) return;
  if (auto* user = defaults->currentUser(); user && user->isContextualMenuAccessed()) return;
  auto cells = tableView_->visibleCells();
  if (!cells.empty()) cells.front()->bump();
}

void PanoramaLocalListViewController::panoramaDetailControllerDidFinishWithActionType(
    PanoramaLocalDetailViewController&, int type) {
  // Only action types 0 and 3 dismiss what the tab bar controller presented.
  if ((type == 0 || type == 3) && collaborators().tbc) {
    collaborators().tbc->dismissViewControllerAnimated(true);
  }
}

void PanoramaLocalListViewController::panoramaInfoControllerDidFinishWithActionType(
    PanoramaLocalInfoViewController&, int type) {
  ui::NavigationController* nav = navController_ ? navController_ : navigationController();
  // Only action type 2 pops back to the list's root.
  if (type == 2 && nav) nav->popToRootViewControllerAnimated(true);
}

void PanoramaLocalListViewController::controllerWillChangeContent(
    store::FetchedResultsController&) {
  if (tableView_) tableView_->beginUpdates();
  // The placeholder stays hidden through a batch of changes until loadPanoramas sets it again.
  if (placeholder_) placeholder_->setHidden(true);
}

void PanoramaLocalListViewController::controllerDidChangeObject(
    store::FetchedResultsController&, store::ManagedObject*, std::optional<std::size_t> oldIndex,
    store::FetchedResultsChangeType type, std::optional<std::size_t> newIndex) {
  if (!tableView_) return;
  // Only an insert with a new index and a delete with an old index change rows, always in section
  // 0.
  if (type == store::FetchedResultsChangeType::kInsert && newIndex) {
    tableView_->insertRowsAtIndexPaths({{0, static_cast<int>(*newIndex)}});
  } else if (type == store::FetchedResultsChangeType::kDelete && oldIndex) {
    tableView_->deleteRowsAtIndexPaths({{0, static_cast<int>(*oldIndex)}});
  }
}

void PanoramaLocalListViewController::controllerDidChangeContent(store::FetchedResultsController&) {
  // Closes the batch opened in controllerWillChangeContent, then refreshes the counts after 500 ms
  // while on screen, or without waiting otherwise.
  if (tableView_) tableView_->endUpdates();
  loadPanoramasWithDelay(onScreen_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(0));
}

}  // namespace kv::screens
