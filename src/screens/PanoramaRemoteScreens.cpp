/*
 * Implements the remote gallery: paged lists of service panoramas, their detail and information
 * screens, and the list of users who liked one. `RemotePanoramaPager` asks the service for pages
 * by offset and limit and keeps the records, and `RemotePanoramaTable` draws them with a trailing
 * load-more row and cached thumbnails. The table reports taps back to its owning list through its
 * `onOpen`, `onInfo` and `onLoadMore` callbacks. The gallery list picks path and parameters from
 * the chosen filter, and the sorted lists pick them from an author, place or tag. Detail and
 * information screens share `RemotePanoramaScreen` for favourites, the share sheet and sign-in,
 * and they hold the same record, so a change made on one shows on the other.
 */
#include "screens/PanoramaRemoteScreens.h"

#include <algorithm>

#include "accounts/CredentialsManager.h"
#include "app/AppKeys.h"
#include "app/TabBarController.h"
#include "location/LocationManager.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/ScreenText.h"
#include "screens/Sharing.h"
#include "service/api/ErrorManager.h"
#include "service/api/ServiceNotifications.h"
#include "sharing/ShareTexts.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/TextOperations.h"
#include "ui/DoubleTap.h"
#include "ui/NavigationController.h"
#include "ui/RefreshTableView.h"
#include "viewing/ImageCacher.h"

namespace kv::screens {

using platform::L;

namespace {

// A function-local static, so there is one handler per process, built on first use. `setHandler`
// replaces it and `share` consults it before the default path.
RemoteShare::Handler& shareHandler() {
  static RemoteShare::Handler handler;
  return handler;
}

// Yields credentials only when a manager exists and reports them available, else nullopt. Service
// calls receive that nullopt unchanged, and `changeFavorite` reads it as signed out.
std::optional<service::Credentials> credentialsOf(const app::Collaborators& c) {
  if (!c.credentialsManager || !c.credentialsManager->credentialsAvailable()) return std::nullopt;
  return c.credentialsManager->credentials();
}

bool isPad() { return platform::Application::shared().isPad(); }

// The lists' pull-to-refresh table; `onPull` reloads the first page.
std::unique_ptr<ui::RefreshTableView> refreshTable(ui::Rect frame, std::function<void()> onPull) {
  // The pull gesture runs `onPull`; callers pass a weakly bound closure so a pull after the screen
  // is gone does nothing.
  auto table = std::make_unique<ui::RefreshTableView>(frame);
  table->setRefreshHandler(std::move(onPull));
  return table;
}
void beginRefreshing(ui::TableView* table) {
  // The dynamic_cast makes this a no-op for a plain table or nullptr, so callers need not know
  // which kind they hold.
  if (auto* t = dynamic_cast<ui::RefreshTableView*>(table)) t->beginRefreshing();
}
void endRefreshing(ui::TableView* table) {
  if (auto* t = dynamic_cast<ui::RefreshTableView*>(table)) {
    // Hands the main run loop's current wall time to the table as it stops refreshing.
    t->endRefreshing(platform::RunLoop::main().clock().wallNow());
  }
}

// Zero lines lets the text wrap to any number of lines; the identifier lets the label be looked up
// by name.
std::unique_ptr<ui::Label> placeholderLabel() {
  auto label = std::make_unique<ui::Label>();
  label->setFont(ui::Font::condensedBold(15));
  label->setTextColor(ui::Color::white(0.45));
  label->setAlignment(ui::TextAlignment::kCenter);
  label->setNumberOfLines(0);
  label->setIdentifier("placeholder");
  return label;
}

// A thumbnail from the shared image cache: at once when held, else loaded and handed to `onLoad`
// (which is dropped when `alive` is gone). Returns the load's ticket, or 0.
std::uint64_t loadThumbnail(const std::optional<std::string>& url,
                            const std::function<void(viewing::ImageBytes)>& show,
                            const std::shared_ptr<int>& alive) {
  // A missing or empty address starts no load and returns ticket 0; `show` is never called, so the
  // cell keeps its placeholder image.
  if (!url || url->empty()) return 0;
  auto& cacher = viewing::ImageCacher::sharedCacher();
  // A cache hit calls `show` before returning, on the caller's stack, and returns ticket 0 because
  // there is nothing to cancel.
  if (auto bytes = cacher.cachedImageForKey(*url)) {
    show(bytes);
    return 0;
  }
  // Only a weak reference goes into the callback, so the load does not keep the owner's token
  // alive. Once the owner drops its shared_ptr the result is ignored.
  std::weak_ptr<int> weakAlive = alive;
  return cacher.loadImageWithUrlString(
      *url, /*persist=*/true, [weakAlive, show](const viewing::ImageCacher::LoadResult& result) {
        // A failed load is dropped silently; `show` runs only with bytes.
        if (weakAlive.expired() || !result.ok()) return;
        show(result.value());
      });
}

}  // namespace

// An empty handler makes `shareHandler()` test false, which sends `share` back to the default
// `Sharing` path.
void RemoteShare::setHandler(Handler handler) { shareHandler() = std::move(handler); }

void RemoteShare::share(Channel channel, const service::PanoramaCache& panorama,
                        ui::ViewController& from, const std::string& origin) {
  // Indexed by channel: 0 Twitter, 1 Facebook, 2 Email. This is the same order as the first three
  // buttons of the share sheet built in `RemotePanoramaScreen::share`.
  static const char* const kNames[] = {"Twitter", "Facebook", "Email"};
  platform::CrashReporter::shared().leaveBreadcrumb(std::string("share on ") + kNames[channel]);
  // An installed handler takes over entirely; the default path below runs only when none is set.
  if (shareHandler()) {
    shareHandler()(channel, panorama, from, origin);
    return;
  }
  // When no shared `Sharing` exists, nothing happens beyond the breadcrumb. The channel number is
  // passed through unchanged, and a missing handle becomes an empty string.
  if (Sharing* sharing = Sharing::shared()) {
    sharing->share(static_cast<Sharing::Channel>(channel),
                   {panorama.handle.value_or(""), panorama.facebookThumbnailUrlString,
                    sharing::ShareContext::kRemotePanorama, origin});
  }
}

// Singular text for 0 and 1, plural from 2 up. For example, 3 gives "3 persons liked this pano".
// If a translation lacks "%i", the text comes back unchanged.
std::string likedText(std::size_t count) {
  std::string text = count < 2 ? L("%i person liked this pano") : L("%i persons liked this pano");
  const auto at = text.find("%i");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}

// ---- Pager -------------------------------------------------------------------------------------

void RemotePanoramaPager::load(bool more, const std::string& path, nlohmann::json params,
                               const Request& request, service::ErrorManager* errors,
                               std::function<void()> done) {
  // The limit is reset on every load. The offset is the number of records already held for a
  // "more" load, so with 40 held the next page asks from offset 40, and a first-page load asks
  // from 0.
  limit_ = kPageSize;
  offset_ = more ? static_cast<int>(panoramas_.size()) : 0;
  // A null or non-object value is replaced by an empty object so the offset and limit keys can be
  // set on it.
  if (!params.is_object()) params = nlohmann::json::object();
  params["offset"] = offset_;
  params["limit"] = limit_;
  loading_ = true;
  // Each load bumps the generation, and its callbacks act only while that generation is still the
  // latest and the pager is alive. A first-page load started during a "more" load therefore makes
  // the older answer vanish unseen.
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<int> alive = alive_;
  auto stillWanted = [this, alive, generation] {
    return !alive.expired() && generation == generation_;
  };
  request(
      {{"path", path}, {"params", params}},
      [this, more, stillWanted, done](RemotePanoramas received, std::int64_t) {
        if (!stillWanted()) return;
        loading_ = false;
        // More pages are assumed only when a full page came back. A short page hides the load-more
        // row; an exactly full last page keeps it, and the next load then returns nothing.
        mayHaveMore_ = static_cast<int>(received.size()) >= limit_;
        if (more) {
          // Pages are appended as they come, repeats included.
          panoramas_.insert(panoramas_.end(), received.begin(), received.end());
        } else {
          // A first-page load replaces everything held, so rows of the previous filter or page set
          // disappear.
          panoramas_ = std::move(received);
        }
        // `done` runs whether or not the table will show rows; the owning list uses it to redraw
        // and stop the refresh indicator.
        if (done) done();
      },
      [this, stillWanted, errors, done](const service::ErrorCache& error) {
        if (!stillWanted()) return;
        // On failure the records already held stay as they were; only the loading flag is cleared.
        loading_ = false;
        if (done) done();
        // `done` runs before the error manager sees the error, so the table has stopped refreshing
        // by the time any error is shown.
        if (errors) errors->handleError(error);
      });
}

// ---- Table -------------------------------------------------------------------------------------

RemotePanoramaTable::~RemotePanoramaTable() {
  // Cancels the image loads whose tickets are still kept, so none of their results arrive for a
  // dead table.
  auto& cacher = viewing::ImageCacher::sharedCacher();
  for (auto t : tickets_) cacher.cancelLoad(t);
}

int RemotePanoramaTable::numberOfRowsInSection(ui::TableView&, int) {
  const int rows = static_cast<int>(pager_.panoramas().size());
  // One extra row follows the records while the pager expects more; for example, 20 records and
  // more expected give 21 rows.
  return rows + (pager_.mayHaveMore() ? 1 : 0);
}

std::unique_ptr<ui::TableViewCell> RemotePanoramaTable::cellForRowAtIndexPath(ui::TableView& table,
                                                                              ui::IndexPath p) {
  const auto& rows = pager_.panoramas();
  // A row past the records is the load-more row. Its text reflects the loading state at the moment
  // the cell was built, so callers reload the table when loading starts and ends.
  if (p.row >= static_cast<int>(rows.size())) {
    auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "LoadMoreCell");
    cell->textLabel()->setText(pager_.isLoading() ? L("Loading...") : L("Load more"));
    cell->textLabel()->setAlignment(ui::TextAlignment::kCenter);
    return cell;
  }
  // The rows hold shared_ptrs; the same object is handed to detail and information screens when a
  // row is opened.
  const auto& panorama = *rows[static_cast<std::size_t>(p.row)];
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kSubtitle, "PanoramaCell");
  cell->textLabel()->setText(panorama.title.value_or(""));
  cell->detailTextLabel()->setText(panorama.author ? panorama.author->username.value_or("") : "");
  cell->setAccessoryType(ui::CellAccessory::kDetailDisclosureButton);
  cell->imageView()->setImageName("Placeholder-Panorama.png");
  auto weakTable = table.weakView();
  const ui::IndexPath at = p;
  std::weak_ptr<service::PanoramaCache> weakRecord = rows[static_cast<std::size_t>(p.row)];
  auto* image = cell->imageView();
  // While `loadThumbnail` runs, a cache hit sets the image straight onto this new cell, which is
  // not yet in the table. Once the flag is cleared, results are routed through the table instead.
  bool synchronous = true;
  const auto ticket = loadThumbnail(
      panorama.thumbnailUrlString,
      [&synchronous, image, weakTable, at, weakRecord, this](viewing::ImageBytes bytes) {
        if (synchronous) {
          image->setImageData(std::move(bytes));
          return;
        }
        // Later: the row may have scrolled away or been reused for another record.
        auto* t = static_cast<ui::TableView*>(weakTable.get());
        if (!t) return;
        const auto& now = pager_.panoramas();
        // The row must still exist and hold the very record the load was for. After a refresh or a
        // filter change the same row number may show a different panorama, and this check keeps
        // that row from getting the wrong image.
        if (at.row >= static_cast<int>(now.size()) ||
            now[static_cast<std::size_t>(at.row)] != weakRecord.lock())
          return;
        // Only a cell currently built for that row is updated; a row scrolled off screen gets its
        // image from the cache the next time it is built.
        if (auto* c = t->cellForRowAtIndexPath(at)) c->imageView()->setImageData(std::move(bytes));
      },
      alive_);
  synchronous = false;
  // Only real loads are recorded; cache hits and empty addresses return 0.
  if (ticket) tickets_.push_back(ticket);
  // The ticket list is bounded. Past 256 entries the oldest 128 are forgotten without being
  // cancelled, so 257 entries become 129, and the destructor cancels only the recent ones.
  if (tickets_.size() > 256) tickets_.erase(tickets_.begin(), tickets_.begin() + 128);
  return cell;
}

void RemotePanoramaTable::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  const auto count = pager_.panoramas().size();
  // A record row opens the panorama. The load-more row starts the next page unless a load is
  // already running, so repeated taps start one request.
  if (p.row < static_cast<int>(count)) {
    if (onOpen) onOpen(static_cast<std::size_t>(p.row));
  } else if (!pager_.isLoading() && onLoadMore) {
    onLoadMore();
  }
}

void RemotePanoramaTable::accessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                                   ui::IndexPath p) {
  // The load-more row has no info button, and a tap reported for it is ignored.
  if (p.row < static_cast<int>(pager_.panoramas().size()) && onInfo) {
    onInfo(static_cast<std::size_t>(p.row));
  }
}

// ---- Opening a panorama -------------------------------------------------------------------------

void openRemotePanoramaDetail(const app::Collaborators& c,
                              std::shared_ptr<service::PanoramaCache> panorama,
                              const std::string& origin) {
  // Nothing opens without a record or a tab container to present from. The detail is wrapped in
  // its own navigation stack so its toolbar and Done button have a home.
  if (!panorama || !c.tbc) return;
  auto detail = std::make_unique<PanoramaRemoteDetailViewController>(c, std::move(panorama));
  auto nav =
      std::make_unique<ui::NavigationController>(std::move(detail), ui::NavigationStyle::kStyle1);
  nav->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  c.tbc->presentViewController(std::move(nav), true);
  // The analytics event names where the panorama was opened from, such as "Gallery" or a sorted
  // list's origin.
  platform::Analytics::shared().logEvent("PANORAMA-REMOTE-DETAIL-DISPLAYED",
                                         {{"action-origin", origin}});
}

void pushRemotePanoramaInfo(const app::Collaborators& c, ui::NavigationController* nav,
                            std::shared_ptr<service::PanoramaCache> panorama,
                            const std::string& origin) {
  // The information screen needs a navigation stack to be pushed onto; without one, nothing
  // happens and no event is logged.
  if (!panorama || !nav) return;
  nav->pushViewController(
      std::make_unique<PanoramaRemoteInfoViewController>(c, std::move(panorama)), true);
  platform::Analytics::shared().logEvent("PANORAMA-REMOTE-INFO-DISPLAYED",
                                         {{"action-origin", origin}});
}

// ---- Remote list -------------------------------------------------------------------------------

PanoramaRemoteListViewController::PanoramaRemoteListViewController() {
  // The table source knows nothing about screens; these closures route its taps and load-more
  // requests back to this list.
  setTitle(upper(L("Gallery")));
  source_.onOpen = [this](std::size_t i) { openDetail(i); };
  source_.onInfo = [this](std::size_t i) { openInfo(i); };
  source_.onLoadMore = [this] { loadMorePanoramas(); };
}

PanoramaRemoteListViewController::~PanoramaRemoteListViewController() {
  // The filter panel may live in the tab container's view, which outlives this list, so it is
  // removed explicitly.
  if (filterPanel_) filterPanel_->removeFromSuperview();
  if (table_) {
    // The table keeps pointers to `source_`, a member that dies with this controller, so they are
    // cleared first.
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void PanoramaRemoteListViewController::setNotificationCenter(platform::NotificationCenter& notes) {
  // Earlier subscriptions are dropped first, so calling this again does not observe twice.
  // Sign-in, registration and sign-out each mark the held records dirty, which makes their screens
  // fetch fresh details when they next appear.
  observers_.clear();
  for (const char* name : {service::kLoginCredentialsSucceededNotification,
                           service::kRegisterCredentialsSucceededNotification,
                           service::kLogoutCredentialsSucceededNotification}) {
    observers_.push_back(
        notes.observe(name, [this](const platform::Note&) { invalidateCachedObjects(); }));
  }
}

bool PanoramaRemoteListViewController::signedIn() const {
  return collaborators().credentialsManager &&
         collaborators().credentialsManager->credentialsAvailable();
}

std::vector<PanoramaRemoteListViewController::Filter> PanoramaRemoteListViewController::filters()
    const {
  // Filter identifiers are fixed while their rows are not. Nearby appears only with a location, so
  // Favorites is row 4 with a location and row 3 without.
  std::vector<Filter> out{{0, L("Featured")}, {1, L("Popular")}, {2, L("Most recent")}};
  if (collaborators().locationManager && collaborators().locationManager->locationAvailable()) {
    out.push_back({3, L("Nearby")});
  }
  out.push_back({4, L("Favorites")});
  return out;
}

int PanoramaRemoteListViewController::filterIdentifier() const {
  const auto f = filters();
  // An index past the current filters falls back to identifier 0, Featured.
  return filterIndex_ < static_cast<int>(f.size()) ? f[static_cast<std::size_t>(filterIndex_)].id
                                                   : 0;
}

std::string PanoramaRemoteListViewController::filterTitle() const {
  const auto f = filters();
  return filterIndex_ < static_cast<int>(f.size()) ? f[static_cast<std::size_t>(filterIndex_)].title
                                                   : f.front().title;
}

std::string PanoramaRemoteListViewController::filterPath() const {
  // Nearby and Favorites have their own service paths, and every other filter shares the generic
  // filter path.
  switch (filterIdentifier()) {
    case 3:
      return "panoramas/location";
    case 4:
      return "panoramas/favorites";
    default:
      return "panoramas/filter";
  }
}

nlohmann::json PanoramaRemoteListViewController::filterParams() const {
  const int id = filterIdentifier();
  switch (id) {
    case 0:
      // Featured sends the seed from the `featuredSeed_` callable when set, else 0.
      return {{"filter_id", 0}, {"seed", featuredSeed_ ? featuredSeed_() : 0}};
    case 1:
    case 2:
      return {{"filter_id", id}};
    case 3: {
      auto* l = collaborators().locationManager;
      // Nearby sends the current coordinates, or 0,0 when there is no location manager.
      return {{"lat", l ? l->latitude() : 0.0}, {"lng", l ? l->longitude() : 0.0}};
    }
    default:
      return nlohmann::json::object();
  }
}

std::string PanoramaRemoteListViewController::placeholderText() const {
  // Favorites gets an explanation of how to fill the list; every other filter gets the generic
  // empty text.
  if (filterIdentifier() == 4) {
    return L(
        "This is your list of favorites, and is still empty.\nYou can add panoramas to this list "
        "by tapping on the star at the top of the screen when you are seeing them.");
  }
  return L("No panoramas available.");
}

void PanoramaRemoteListViewController::loadPanoramas() {
  // The placeholder is hidden while loading so the empty text does not flash before results
  // arrive.
  if (placeholder_) placeholder_->setHidden(true);
  beginRefreshing(table_);
  // The navigation bar is rebuilt so its filter button shows the title of the filter being loaded.
  configureNavigationBar();
  loadPage(false);
}

void PanoramaRemoteListViewController::loadMorePanoramas() {
  // A request already in flight blocks another, so repeated taps on the load-more row start one
  // request.
  if (pager_.isLoading()) return;
  loadPage(true);
  platform::Analytics::shared().logEvent("GALLERY-LOAD-MORE-PANORAMAS",
                                         {{"action-origin", "Gallery"}});
}

void PanoramaRemoteListViewController::loadPage(bool more) {
  auto weak = weak_.get();
  // The pager calls the request closure with a {"path", "params"} object, and the closure adds the
  // credentials current at that moment. Completion is bound weakly, so a list closed mid-request
  // ignores the answer.
  pager_.load(
      more, filterPath(), filterParams(),
      [this](const nlohmann::json& a, auto s, auto f) {
        service::PanoramaCache::panoramaListWithFilterAttributes(a, credentialsOf(collaborators()),
                                                                 std::move(s), std::move(f));
      },
      collaborators().errorManager,
      [weak] {
        if (auto* self = weak.get()) self->panoramasLoadingDidEnd();
      });
  // The reload right after starting redraws the load-more row as "Loading...".
  if (table_) table_->reloadData();
}

void PanoramaRemoteListViewController::refresh() { loadPanoramas(); }

// Installs a given list without a request, then finishes as a load would: table redrawn, refresh
// stopped, placeholder updated.
void PanoramaRemoteListViewController::showPanoramas(RemotePanoramas panoramas) {
  pager_.setPanoramas(std::move(panoramas));
  panoramasLoadingDidEnd();
}

void PanoramaRemoteListViewController::panoramasLoadingDidEnd() {
  // Before the view is loaded there is no table or placeholder to update.
  if (!table_) return;
  table_->reloadData();
  endRefreshing(table_);
  placeholder_->setText(placeholderText());
  // The placeholder shows only when the load left no records; its text follows the current filter.
  placeholder_->setHidden(!pager_.panoramas().empty());
}

void PanoramaRemoteListViewController::configureNavigationBar() {
  navigationItem().title = upper(L("Gallery"));
  navigationItem().backTitle = L("Back");
  // The bar button is labelled with the current filter's title and opens or closes the filter
  // panel.
  auto item = ui::BarButtonItem::button(filterTitle(), [this] { toggleFilter(); });
  item.image = "BarItem-Filter-Normal.png";
  navigationItem().rightBarButtonItem = item;
  updateBars();
}

void PanoramaRemoteListViewController::toggleFilter() {
  // A second call closes the open panel; the host view owns the panel, so dropping the pointer is
  // all that remains.
  if (filterPanel_) {
    filterPanel_->removeFromSuperview();
    filterPanel_ = nullptr;
    return;
  }
  // The panel: one row per filter, the chosen one marked. Phone: at the bottom of the window's
  // content, over the tab strip; tablet: a popover under the filter button.
  ui::View* host = collaborators().tbc && collaborators().tbc->isViewLoaded()
                       ? collaborators().tbc->view()
                       : view();
  const auto all = filters();
  const double rowHeight = 44;
  // Each filter gets a 44-point row, plus 16 points of padding in all. For example, five filters
  // give 5 × 44 + 16 = 236.
  const double height = rowHeight * static_cast<double>(all.size()) + 16;
  const ui::Rect hb = host->bounds();
  // On a tablet the panel is 320 wide, 8 points from the host's right edge and 64 from its top. On
  // a phone it spans the host's full width at its bottom.
  ui::Rect frame = isPad() ? ui::Rect{hb.width - 320 - 8, 64, 320, height}
                           : ui::Rect{0, hb.height - height, hb.width, height};
  auto panel = std::make_unique<ui::View>(frame);
  panel->setBackgroundColor(ui::Color::white(0.12, 0.96));
  panel->setIdentifier("filterPanel");
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Buttons are inset 16 points at the sides and start 8 points down. Each is 4 points shorter
    // than its row, which leaves a gap between buttons.
    auto b = std::make_unique<ui::Button>(
        ui::Rect{16, 8 + rowHeight * static_cast<double>(i), frame.width - 32, rowHeight - 4},
        all[i].title);
    b->setStyle(ui::ButtonStyle::kPlain);
    b->setFont(ui::Font::condensedBold(18));
    // Only the chosen filter's button is selected, and it is coloured amber.
    b->setSelected(static_cast<int>(i) == filterIndex_);
    b->setTitleColor(static_cast<int>(i) == filterIndex_ ? ui::Color::rgb(255, 196, 0)
                                                         : ui::Color::white(1));
    const int row = static_cast<int>(i);
    // The row index is captured by value, so each button selects its own row even after the loop
    // moves on.
    b->addTarget(ui::ControlEvent::kTouchUpInside,
                 [this, row](ui::Control&) { pickerDidSelectRow(row); });
    panel->add(std::move(b));
  }
  // The host view owns the panel; `filterPanel_` is only a pointer used to close it.
  filterPanel_ = host->add(std::move(panel));
}

void PanoramaRemoteListViewController::pickerDidSelectRow(int row) {
  const auto all = filters();
  // Indexes outside the current filters are ignored.
  if (row < 0 || row >= static_cast<int>(all.size())) return;
  // Picking the filter already chosen only closes the panel; nothing reloads.
  if (row == filterIndex_) {
    if (filterPanel_) toggleFilter();
    return;
  }
  // Favorites needs an account. The panel closes and the sign-in screen appears with the chosen
  // filter unchanged; a successful sign-in then selects Favorites.
  if (all[static_cast<std::size_t>(row)].id == 4 && !signedIn()) {
    // The picker stays on the current filter; signing in chooses Favorites.
    if (filterPanel_) toggleFilter();
    if (collaborators().tbc) {
      presentCredentials(*collaborators().tbc, collaborators(),
                         WeakPtr<CredentialsViewControllerDelegate>(weak_.get()));
    }
    return;
  }
  // The old records are cleared before loading so the new filter's first page is not shown under
  // the old rows.
  filterIndex_ = row;
  if (table_) table_->scrollToTop();
  pager_.clear();
  loadPanoramas();
  if (filterPanel_) toggleFilter();
  logEvent();
}

void PanoramaRemoteListViewController::logEvent() {
  // Indexed by filter identifier, not row, so Favorites logs its own event whether or not Nearby
  // is listed.
  static const char* const kEvents[] = {
      "GALLERY-FILTER-FEATURED-SELECTED", "GALLERY-FILTER-POPULAR-SELECTED",
      "GALLERY-FILTER-MOST-RECENT-SELECTED", "GALLERY-FILTER-NEARBY-SELECTED",
      "GALLERY-FILTER-FAVORITES-SELECTED"};
  const int id = filterIdentifier();
  if (id >= 0 && id <= 4) platform::Analytics::shared().logEvent(kEvents[id]);
}

void PanoramaRemoteListViewController::hideCredentialsViewControllerAutomatically(bool success) {
  // The sign-in screen was presented from the tab container, so it is dismissed from there.
  if (collaborators().tbc) collaborators().tbc->dismissViewControllerAnimated(true);
  if (!success) return;
  const auto all = filters();
  // After sign-in, Favorites is looked up by identifier because its row depends on whether Nearby
  // is listed.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].id == 4) pickerDidSelectRow(static_cast<int>(i));
  }
  platform::Analytics::shared().logEvent("LOGIN-SELECTED");
}

void PanoramaRemoteListViewController::reloadFilters() {
  // Called before each appearance, because sign-in or location may have changed while the list was
  // off screen.
  const int id = filterIdentifier();
  const bool locationAvailable =
      collaborators().locationManager && collaborators().locationManager->locationAvailable();
  // The row of a filter moves when Nearby comes or goes: keep the chosen identifier.
  const auto all = filters();
  // The chosen identifier is found again in the current rows. If it is missing, the index stays 0.
  int index = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].id == id) index = static_cast<int>(i);
  }
  // Falls back when Favorites lost its account, Nearby lost its location, or the identifier is
  // missing. For example, Nearby chosen at row 3 then location lost gives rows 0,1,2,4, so 3 is
  // missing and Featured is loaded again from scratch.
  const bool fallBack =
      (id == 4 && !signedIn()) || (id == 3 && !locationAvailable) || (index == 0 && id != 0);
  filterIndex_ = index;
  if (fallBack) {
    filterIndex_ = 0;
    pager_.clear();
    loadPanoramas();
  }
  configureNavigationBar();
}

void PanoramaRemoteListViewController::invalidateCachedObjects() {
  // Each held record is marked dirty, so the next detail or information screen showing it fetches
  // fresh details before use.
  for (const auto& p : pager_.panoramas()) p->isDirty = true;
}

void PanoramaRemoteListViewController::openDetail(std::size_t index) {
  // Indexes past the held records are ignored, which covers the load-more row.
  if (index >= pager_.panoramas().size()) return;
  openRemotePanoramaDetail(collaborators(), pager_.panoramas()[index], "Gallery");
}

void PanoramaRemoteListViewController::openInfo(std::size_t index) {
  if (index >= pager_.panoramas().size()) return;
  pushRemotePanoramaInfo(collaborators(), navigationController(), pager_.panoramas()[index],
                         "Gallery");
}

void PanoramaRemoteListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  auto weak = weak_.get();
  // The pull closure is bound weakly because the table can outlive this controller in its view
  // tree.
  table_ = view()->add(refreshTable(view()->bounds(), [weak] {
    if (auto* self = weak.get()) self->refresh();
  }));
  table_->setDataSource(&source_);
  table_->setDelegate(&source_);
  table_->reloadData();
  placeholder_ = view()->add(placeholderLabel());
  placeholder_->setTextColor(ui::Color::white(0.75));
  placeholder_->setHidden(true);
  // Frames are set at once, before the first load, so the table and placeholder start at their
  // final size.
  viewDidLayoutSubviews();
  loadPanoramas();
}

void PanoramaRemoteListViewController::viewDidLayoutSubviews() {
  if (!table_) return;
  const ui::Rect b = view()->bounds();
  table_->setFrame(b);
  // The placeholder sits 24 points in from each side and 40 down. Its height is capped at 160, and
  // its width never goes below 0.
  placeholder_->setFrame({24, 40, std::max(0.0, b.width - 48), std::min(b.height, 160.0)});
}

void PanoramaRemoteListViewController::viewWillAppear(bool) {
  // Filters are checked only once the view, and with it the table, exists.
  if (table_) reloadFilters();
}

// ---- Sorted list -------------------------------------------------------------------------------

PanoramaRemoteSortedListViewController::PanoramaRemoteSortedListViewController(
    const app::Collaborators& c, Type type, nlohmann::json info)
    : c_(c), type_(type), info_(std::move(info)) {
  // Author and tag lists put the given title into a format. For example, tag "beach" gives "Tagged
  // beach" before upper-casing. The location list shows the title as given.
  const std::string t = info_.value("title", "");
  std::string title = t;
  if (type_ == kAuthor) title = L("By %@");
  if (type_ == kTag) title = L("Tagged %@");
  if (const auto at = title.find("%@"); at != std::string::npos && type_ != kLocation) {
    title.replace(at, 2, t);
  }
  setTitle(upper(title));
  navigationItem().backTitle = L("Back");
  // Both callbacks check the index, so the load-more row opens nothing, and each logs this list's
  // own origin.
  source_.onOpen = [this](std::size_t i) {
    if (i < pager_.panoramas().size())
      openRemotePanoramaDetail(c_, pager_.panoramas()[i], actionOrigin());
  };
  source_.onInfo = [this](std::size_t i) {
    if (i < pager_.panoramas().size())
      pushRemotePanoramaInfo(c_, navigationController(), pager_.panoramas()[i], actionOrigin());
  };
  source_.onLoadMore = [this] { loadMorePanoramas(); };
}

PanoramaRemoteSortedListViewController::~PanoramaRemoteSortedListViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

std::string PanoramaRemoteSortedListViewController::sortPath() const {
  switch (type_) {
    case kAuthor:
      // The author's handle is URL-encoded into the path; a tag is encoded into the path's query
      // string.
      return "users/" + store::urlEncoded(info_.value("handle", "")) + "/panoramas";
    case kLocation:
      return "panoramas/location";
    case kTag:
      return "panoramas/tag?tag=" + store::urlEncoded(info_.value("title", ""));
  }
  return {};
}

nlohmann::json PanoramaRemoteSortedListViewController::sortParams() const {
  if (type_ == kLocation) {
    // Only the location list sends parameters: the coordinates from `info_`, defaulting to 0.
    return {{"lat", info_.value("lat", 0.0)}, {"lng", info_.value("lng", 0.0)}};
  }
  return nlohmann::json::object();
}

std::string PanoramaRemoteSortedListViewController::actionOrigin() const {
  // The origin name is taken from this table by the list's type value.
  static const char* const kOrigins[] = {"Author", "Location", "Tags"};
  return std::string("Sorted list - ") + kOrigins[type_];
}

void PanoramaRemoteSortedListViewController::loadPanoramas() {
  beginRefreshing(table_);
  loadPage(false);
}

void PanoramaRemoteSortedListViewController::loadMorePanoramas() {
  if (pager_.isLoading()) return;
  loadPage(true);
  platform::Analytics::shared().logEvent("GALLERY-LOAD-MORE-PANORAMAS",
                                         {{"action-origin", actionOrigin()}});
  // Unlike the gallery's `loadPage`, this one does not reload itself, so the reload here redraws
  // the load-more row as loading.
  if (table_) table_->reloadData();
}

void PanoramaRemoteSortedListViewController::loadPage(bool more) {
  auto weak = weak_.get();
  pager_.load(
      more, sortPath(), sortParams(),
      [this](const nlohmann::json& a, auto s, auto f) {
        service::PanoramaCache::sortedPanoramaListWithAttributes(a, credentialsOf(c_), std::move(s),
                                                                 std::move(f));
      },
      c_.errorManager,
      [weak] {
        // Completion redraws and stops the refresh only while the list and its table still exist.
        if (auto* self = weak.get(); self && self->table_) {
          self->table_->reloadData();
          endRefreshing(self->table_);
        }
      });
}

void PanoramaRemoteSortedListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.2));
  auto weak = weak_.get();
  table_ = view()->add(refreshTable(view()->bounds(), [weak] {
    if (auto* self = weak.get()) self->loadPanoramas();
  }));
  table_->setDataSource(&source_);
  table_->setDelegate(&source_);
  table_->reloadData();
  // The first page loads as soon as the table exists.
  loadPanoramas();
}

void PanoramaRemoteSortedListViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

// ---- Detail and information: what they share ----------------------------------------------------

RemotePanoramaScreen::RemotePanoramaScreen(const app::Collaborators& c,
                                           std::shared_ptr<service::PanoramaCache> p)
    : c_(c), panorama_(std::move(p)) {}

RemotePanoramaScreen::~RemotePanoramaScreen() {
  // Index -1 takes the path that `alertViewDidDismissWithButtonIndex` ignores, so closing the
  // screen never shares.
  if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(-1);
}

void RemotePanoramaScreen::viewWillAppear(bool) {
  // Details are fetched only for records marked dirty by a sign-in change; once they arrive, the
  // screen's favourite display is refreshed.
  if (!panorama_->isDirty) return;
  auto weak = weak_.get();
  panorama_->fetchPanoramaInfoWithCredentials(credentialsOf(c_), [weak] {
    if (auto* self = weak.get()) self->favoriteDidChange();
  });
}

void RemotePanoramaScreen::likePanorama() { changeFavorite(true); }
void RemotePanoramaScreen::unlikePanorama() { changeFavorite(false); }

void RemotePanoramaScreen::toggleLike() {
  // The choice follows the record's current state, so a tap always asks for the opposite.
  if (panorama_->isFavorite) {
    unlikePanorama();
  } else {
    likePanorama();
  }
  // Only the information screen logs the tap here; the detail's favourite button calls like or
  // unlike directly.
  if (eventPrefix() == "PANORAMA-REMOTE-INFO") {
    platform::Analytics::shared().logEvent(shareEvent(), {{"action-sender", "Favorite"}});
  }
}

void RemotePanoramaScreen::changeFavorite(bool like) {
  const auto credentials = credentialsOf(c_);
  // Without an account the sign-in screen is shown over the topmost presented screen, starting
  // from the tab container when there is one, and no request is made.
  if (!credentials) {
    ui::ViewController* presenter = c_.tbc ? static_cast<ui::ViewController*>(c_.tbc) : this;
    while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
    presentCredentials(*presenter, c_, WeakPtr<CredentialsViewControllerDelegate>(weak_.get()));
    return;
  }
  // While one favourite request is running, further taps are ignored until its completion clears
  // the flag.
  if (favoriteBusy_) return;
  favoriteBusy_ = true;
  // Closes any open share sheet first, so both do not act at once.
  if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(-1);
  if (like) {
    // The large star for a second over the screen.
    auto* hud = ui::ProgressHUD::showHUDAddedTo(view(), "", ui::ProgressHUD::Mode::kCustomView);
    hud->setCustomImage("Favorite-Large.png");
    hud->hide(std::chrono::milliseconds(1000));
  }
  auto weak = weak_.get();
  const std::string prefix = eventPrefix();
  // The analytics events are logged even if the screen is gone. The busy flag and the refresh
  // touch the screen only while it is alive; the prefix is copied so the block does not need the
  // screen.
  auto block = [weak, like, prefix] {
    platform::Analytics::shared().logEvent(like ? "PANORAMA-LIKE" : "PANORAMA-UNLIKE");
    platform::Analytics::shared().logEvent(prefix + (like ? "-LIKE" : "-UNLIKE"));
    if (auto* self = weak.get()) {
      self->favoriteBusy_ = false;
      self->favoriteDidChange();
    }
  };
  if (like) {
    panorama_->likePanoramaWithCredentials(credentials, block);
  } else {
    panorama_->unlikePanoramaWithCredentials(credentials, block);
  }
}

void RemotePanoramaScreen::share() {
  // Tapping Share while the sheet is open closes it as Cancel instead of opening a second one.
  if (sheet_ && sheet_->isVisible()) {
    sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex());
    return;
  }
  sheet_ = ui::AlertView::createActionSheet(
      L("Share"), weakDelegate_.get(), {L("Twitter"), L("Facebook"), L("Email"), L("Cancel")}, 3);
  // On a tablet the sheet is anchored to this view's frame in the window.
  if (isPad() && isViewLoaded()) sheet_->setAnchor(view()->frameInWindow());
  platform::Analytics::shared().logEvent(shareEvent(), {{"action-sender", "Share"}});
  sheet_->show();
}

void RemotePanoramaScreen::alertViewDidDismissWithButtonIndex(ui::AlertView&, int buttonIndex) {
  // Only the three channel buttons share; Cancel and the -1 used when the screen closes do
  // nothing.
  if (buttonIndex < 0 || buttonIndex > 2) return;
  RemoteShare::share(static_cast<RemoteShare::Channel>(buttonIndex), *panorama_, *this,
                     shareOrigin());
}

void RemotePanoramaScreen::hideCredentialsViewControllerAutomatically(bool success) {
  // The search starts at the tab container when there is one, since screens are presented from it.
  ui::ViewController* presenter = c_.tbc ? static_cast<ui::ViewController*>(c_.tbc) : this;
  // The sign-in screen sits over the topmost screen; dismiss that one only.
  ui::ViewController* top = presenter;
  // The walk stops at the controller presenting the topmost screen. For example, tab container →
  // detail stack → sign-in stops at the detail stack, whose dismissal removes only the sign-in
  // screen.
  while (top->presentedViewController() &&
         top->presentedViewController()->presentedViewController())
    top = top->presentedViewController();
  top->dismissViewControllerAnimated(true);
  if (success) platform::Analytics::shared().logEvent("LOGIN-SELECTED");
}

// ---- Detail ------------------------------------------------------------------------------------

namespace {

// Duration of both fades of the navigation bar and toolbar.
constexpr auto kBarFade = std::chrono::milliseconds(350);

// The viewer's web view: a tap toggles the screen's bars; the page it opened outside the
// application opens again on a double tap.
class ViewerWebView : public ui::WebView, public ui::DoubleTapTarget {
 public:
  ViewerWebView(ui::Rect frame, std::function<void()> onTap)
      : ui::WebView(frame), onTap_(std::move(onTap)) {}
  // A single tap is consumed to show or hide the bars, so the web page never sees it.
  bool handleTap(ui::Point) override {
    if (onTap_) onTap_();
    return true;
  }
  // A double tap is passed on as the web view's own tap.
  bool handleDoubleTap(ui::Point p) override { return ui::WebView::handleTap(p); }

 private:
  std::function<void()> onTap_;
};

}  // namespace

PanoramaRemoteDetailViewController::PanoramaRemoteDetailViewController(
    const app::Collaborators& c, std::shared_ptr<service::PanoramaCache> p)
    : RemotePanoramaScreen(c, std::move(p)) {
  // A reward banner shown over the bar (the tab container tells) brings faded bars back.
  if (c.tbc) {
    // The observation is kept as a member, so it ends with the screen.
    bannerObservation_ = c.tbc->notificationCenter().observe(
        app::kDidShowBannerNotification, [this](const platform::Note&) { barFadeInTransition(); });
  }
}

void PanoramaRemoteDetailViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0));
  navigationItem().title = upper(panorama().title.value_or(""));
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { done(); }, ui::ButtonStyle::kDone);
  auto weak = weakScreen();
  // The tap closure holds the screen weakly, because the web view lives in the screen's view tree.
  web_ = view()->add(std::make_unique<ViewerWebView>(view()->bounds(), [weak] {
    if (auto* self = static_cast<PanoramaRemoteDetailViewController*>(weak.get())) {
      self->toggleBarVisibility();
    }
  }));
  web_->setIdentifier("remoteViewer");
  // The viewer starts invisible and fades in once the page has been requested.
  web_->setAlpha(0);
  configureToolbar();
}

void PanoramaRemoteDetailViewController::viewDidLayoutSubviews() {
  if (web_) web_->setFrame(view()->bounds());
}

void PanoramaRemoteDetailViewController::viewDidAppear(bool) {
  // The page loads on the first appearance only; returning from a pushed or presented screen does
  // not reload it.
  if (loaded_) return;
  loaded_ = true;
  loadPanorama();
}

void PanoramaRemoteDetailViewController::loadPanorama() {
  auto* hud = ui::ProgressHUD::showHUDAddedTo(view(), L("Loading..."));
  // The loading panel gets a minimum size of 150 on a tablet; 0 elsewhere sets no minimum.
  hud->setMinSize(isPad() ? 150 : 0);
  // The service's page for the panorama: our viewer with this panorama's viewer document (the
  // desktop's web view is the browser). The full image only when the page is unknown.
  std::string url = panorama().urlString.value_or("");
  const auto& handle = panorama().handle;
  // A non-empty handle with `Sharing` available gives the service page; otherwise the record's own
  // address is used, possibly empty.
  if (Sharing* sharing = Sharing::shared(); sharing && handle && !handle->empty()) {
    url = sharing::pageUrl(sharing->environment().config.webUrl, *handle);
  }
  web_->loadRequest(url);
  // The panel hides as soon as the request has been issued, not when the page finishes.
  hud->hide();
  // When the viewer did not open, the view appears at once: no fade, no `showPanorama`, no toolbar
  // rebuild.
  if (!web_->didOpen()) {
    web_->setAlpha(1);  // no viewer: the address and why it did not open stay on screen
    return;
  }
  panorama().showPanorama();
  // After a 350 ms fade the toolbar is rebuilt, since the record, such as its favourite state, may
  // have changed meanwhile.
  web_->animateAlpha(1, std::chrono::milliseconds(350), [weak = weakScreen()] {
    if (auto* self = static_cast<PanoramaRemoteDetailViewController*>(weak.get())) {
      self->configureToolbar();
    }
  });
}

void PanoramaRemoteDetailViewController::configureToolbar() {
  navigationItem().title = upper(panorama().title.value_or(""));
  // The favourite state is read once, so the button's image, title and action all match the state
  // shown when the toolbar was built.
  const bool favorite = panorama().isFavorite;
  auto shareItem =
      ui::BarButtonItem::imageButton("BarItem-Share-Subtitle.png", 1, [this] { share(); });
  shareItem.title = L("Share");
  auto favoriteItem = ui::BarButtonItem::imageButton(
      favorite ? "BarItem-Favorite-Selected.png" : "BarItem-Favorite-Normal.png", 2,
      [this, favorite] { favorite ? unlikePanorama() : likePanorama(); });
  favoriteItem.title = favorite ? L("Unfavorite") : L("Favorite");
  setToolbarItems({ui::BarButtonItem::flexibleSpace(), shareItem,
                   ui::BarButtonItem::flexibleSpace(), favoriteItem,
                   ui::BarButtonItem::flexibleSpace()});
  // The toolbar is shown only after its items are set.
  if (auto* nav = navigationController()) nav->setToolbarHidden(false);
}

void PanoramaRemoteDetailViewController::toggleBarVisibility() {
  auto* nav = navigationController();
  if (!nav) return;
  // Any non-zero bar alpha counts as visible, so a tap during a fade-in fades the bars out.
  if (nav->navigationBar()->alpha() != 0) {
    barFadeOutTransition();
  } else {
    barFadeInTransition();
  }
}

void PanoramaRemoteDetailViewController::barFadeOutTransition() {
  if (auto* nav = navigationController()) {
    nav->navigationBar()->animateAlpha(0, kBarFade);
    nav->toolbar()->animateAlpha(0, kBarFade);
  }
}

void PanoramaRemoteDetailViewController::barFadeInTransition() {
  if (auto* nav = navigationController()) {
    nav->navigationBar()->animateAlpha(1, kBarFade);
    nav->toolbar()->animateAlpha(1, kBarFade);
  }
}

void PanoramaRemoteDetailViewController::done() {
  // The detail was presented inside its own navigation stack, so the presenter of that stack
  // dismisses it. Without a stack, its own presenter does.
  if (auto* presenter = navigationController() ? navigationController()->presentingViewController()
                                               : presentingViewController()) {
    presenter->dismissViewControllerAnimated(true);
  }
}

// ---- Information -------------------------------------------------------------------------------

PanoramaRemoteInfoViewController::PanoramaRemoteInfoViewController(
    const app::Collaborators& c, std::shared_ptr<service::PanoramaCache> p)
    : RemotePanoramaScreen(c, std::move(p)), locationTitle_(L("Loading location...")) {}

std::vector<PanoramaRemoteInfoViewController::Section> PanoramaRemoteInfoViewController::sections()
    const {
  // Section indexes come from this vector, so the Tags section exists only when the record has
  // tags.
  std::vector<Section> s{kFirst, kActions, kAuthor, kLocation};
  if (!panorama().tags.empty()) s.push_back(kTags);
  return s;
}

void PanoramaRemoteInfoViewController::viewDidLoad() {
  navigationItem().backTitle = L("Back");
  if (isPad()) {
    // On a tablet Share sits in the navigation bar, and the actions section shrinks to the
    // favourite row.
    auto item = ui::BarButtonItem::imageButton("BarItem-Share-Normal.png", 0, [this] { share(); });
    item.title = L("Share");
    navigationItem().rightBarButtonItem = item;
  }
  setTitle(upper(panorama().title.value_or("")));
  view()->setBackgroundColor(ui::Color::white(0.93));
  table_ = view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  auto weak = weakScreen();
  // The ticket is kept, and the thumbnail redraws the table when it arrives.
  thumbnailTicket_ = loadThumbnail(
      panorama().thumbnailUrlString,
      [weak](viewing::ImageBytes bytes) {
        if (auto* self = static_cast<PanoramaRemoteInfoViewController*>(weak.get())) {
          self->thumbnail_ = std::move(bytes);
          if (self->table_) self->table_->reloadData();
        }
      },
      std::make_shared<int>(0));
  fetchLocationDescription();
}

void PanoramaRemoteInfoViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

void PanoramaRemoteInfoViewController::fetchLocationDescription() {
  // The record's place title is cleared before refetching. The table shows "Loading location..."
  // until the answer comes.
  panorama().location.title.reset();
  auto weak = weakScreen();
  // One closure serves both outcomes: it takes the place title from the record, redraws, then
  // reports any error.
  auto finish = [weak](const service::ServiceError* error) {
    auto* self = static_cast<PanoramaRemoteInfoViewController*>(weak.get());
    if (!self) return;
    self->locationTitle_ = self->panorama().location.displayLocationTitle();
    if (self->table_) self->table_->reloadData();
    if (error && self->collaborators().errorManager) {
      self->collaborators().errorManager->handleError(*error);
    }
  };
  // Success is routed as `finish(nullptr)`, so no error is reported.
  panorama().fetchAndUpdateLocationDescriptionWithCredentials(
      credentialsOf(collaborators()), [finish] { finish(nullptr); }, finish);
}

void PanoramaRemoteInfoViewController::favoriteDidChange() {
  if (table_) table_->reloadData();
}

int PanoramaRemoteInfoViewController::numberOfSections(ui::TableView&) {
  return static_cast<int>(sections().size());
}

int PanoramaRemoteInfoViewController::numberOfRowsInSection(ui::TableView&, int section) {
  switch (sections()[static_cast<std::size_t>(section)]) {
    case kFirst:
      // The first section shows thumbnail, title and description, plus a fourth row for who liked
      // it when that list is not empty.
      return 3 + (panorama().favoriteUsers.empty() ? 0 : 1);
    case kActions:
      // A phone shows Share and favourite rows; a tablet shows only the favourite row.
      return isPad() ? 1 : 2;
    case kAuthor:
    case kLocation:
      return 1;
    case kTags:
      return static_cast<int>(panorama().tags.size());
  }
  return 0;
}

std::string PanoramaRemoteInfoViewController::titleForHeaderInSection(ui::TableView&, int section) {
  switch (sections()[static_cast<std::size_t>(section)]) {
    case kAuthor:
      return L("Author");
    case kLocation:
      return L("Location");
    case kTags:
      return L("Tags");
    default:
      return {};
  }
}

double PanoramaRemoteInfoViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  // The thumbnail row is 180 points tall, holding a 160-point image with 10-point margins.
  if (s == kFirst && p.row == 0) return 180;
  if (s == kFirst && p.row == 2) {
    // The description height assumes 40 characters per line. For example, 100 characters give 3
    // lines and 78 points; an empty text gives 1 line and 34 points, lifted to the 44-point
    // minimum.
    const auto lines = 1 + panorama().desc.value_or("").size() / 40;
    return std::max(44.0, 22.0 * static_cast<double>(lines) + 12);
  }
  return 44;
}

std::unique_ptr<ui::TableViewCell> PanoramaRemoteInfoViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kValue1);
  auto& r = panorama();
  switch (s) {
    case kFirst:
      if (p.row == 0) {
        auto* image = cell->contentView()->add(std::make_unique<ui::ImageView>(
            ui::Rect{10, 10, std::max(0.0, table.bounds().width - 40), 160}));
        image->setImageName("Placeholder-Panorama.png");
        // The loaded thumbnail replaces the placeholder image when present.
        if (thumbnail_) image->setImageData(thumbnail_);
        image->setIdentifier("thumbnail");
      } else if (p.row == 1) {
        cell->textLabel()->setText(L("Title"));
        cell->detailTextLabel()->setText(r.title.value_or(""));
      } else if (p.row == 2) {
        cell->textLabel()->setText(L("Description"));
        cell->detailTextLabel()->setText(r.desc.value_or(""));
        cell->detailTextLabel()->setNumberOfLines(0);
      } else {
        cell->textLabel()->setText(likedText(r.favoriteUsers.size()));
        cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      }
      break;
    case kActions: {
      // On a tablet the row is shifted by one, so its only row reads as the favourite row.
      const int row = isPad() ? p.row + 1 : p.row;
      cell->textLabel()->setText(row == 0       ? L("Share")
                                 : r.isFavorite ? L("Remove from favorites")
                                                : L("Add to favorites"));
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      break;
    }
    case kAuthor:
      cell->textLabel()->setText(r.author ? r.author->username.value_or("") : "");
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      break;
    case kLocation:
      cell->textLabel()->setText(locationTitle_);
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      break;
    case kTags:
      cell->textLabel()->setText(r.tags[static_cast<std::size_t>(p.row)]);
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      break;
  }
  return cell;
}

void PanoramaRemoteInfoViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  const Section s = sections()[static_cast<std::size_t>(p.section)];
  auto& r = panorama();
  switch (s) {
    case kFirst:
      // Only the thumbnail and liked rows act; the title and description rows do nothing.
      if (p.row == 0) showPanoramaDetail();
      if (p.row == 3) showFavoriteUsers();
      break;
    case kActions:
      // Row 0 shares on a phone only; every other actions row, including the tablet's single row,
      // toggles the favourite.
      if (!isPad() && p.row == 0) {
        share();
      } else {
        toggleLike();
      }
      break;
    case kAuthor:
      if (r.author) {
        showSortedList(PanoramaRemoteSortedListViewController::kAuthor,
                       {{"title", r.author->username.value_or("")},
                        {"handle", r.author->handle.value_or("")}});
      }
      break;
    case kLocation:
      // The location list gets the title shown in the table and the record's coordinates.
      showSortedList(PanoramaRemoteSortedListViewController::kLocation,
                     {{"title", locationTitle_},
                      {"lat", r.location.coordinate.latitude},
                      {"lng", r.location.coordinate.longitude}});
      break;
    case kTags:
      showSortedList(PanoramaRemoteSortedListViewController::kTag,
                     {{"title", r.tags[static_cast<std::size_t>(p.row)]}});
      break;
  }
}

void PanoramaRemoteInfoViewController::showPanoramaDetail() {
  // The detail shares this record, so a favourite change there shows here.
  auto self = std::static_pointer_cast<service::PanoramaCache>(panorama().shared_from_this());
  openRemotePanoramaDetail(collaborators(), self, "Panorama remote info");
}

void PanoramaRemoteInfoViewController::showFavoriteUsers() {
  auto self = std::static_pointer_cast<service::PanoramaCache>(panorama().shared_from_this());
  if (auto* nav = navigationController()) {
    // The liked-by list gets the same shared record, which it uses for the panorama's identifier
    // and favourite users.
    nav->pushViewController(std::make_unique<UserFavoriteListViewController>(collaborators(), self),
                            true);
  }
}

void PanoramaRemoteInfoViewController::showSortedList(
    PanoramaRemoteSortedListViewController::Type type, nlohmann::json info) {
  if (auto* nav = navigationController()) {
    nav->pushViewController(std::make_unique<PanoramaRemoteSortedListViewController>(
                                collaborators(), type, std::move(info)),
                            true);
  }
}

// ---- Favourite users ---------------------------------------------------------------------------

UserFavoriteListViewController::UserFavoriteListViewController(
    const app::Collaborators& c, std::shared_ptr<service::PanoramaCache> p)
    : c_(c), panorama_(std::move(p)) {
  setTitle(upper(L("Favorite users")));
  navigationItem().backTitle = L("Back");
}

void UserFavoriteListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0.93));
  auto weak = weak_.get();
  auto table = refreshTable(view()->bounds(), [weak] {
    if (auto* self = weak.get()) self->loadUsers(false);
  });
  table_ = view()->add(std::move(table));
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->reloadData();
  loadUsers(false);
}

void UserFavoriteListViewController::viewDidLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

void UserFavoriteListViewController::loadUsers(bool more) {
  // One load at a time, first page or more; a pull or tap during a load is ignored.
  if (reloading_) return;
  reloading_ = true;
  // The refresh indicator shows for first-page loads only.
  if (!more) beginRefreshing(table_);
  // A "more" load asks from the number of users held; a first-page load asks from 0 and replaces
  // them.
  const int offset = more ? static_cast<int>(users_.size()) : 0;
  auto weak = weak_.get();
  service::UserCache::userListWithAttributes(
      {{"panoramaId", panorama_->panoramaId},
       {"params", {{"offset", offset}, {"limit", RemotePanoramaPager::kPageSize}}}},
      [weak, more](std::vector<service::UserCache> users, std::int64_t total) {
        auto* self = weak.get();
        if (!self) return;
        // The service's total drives both the header and whether a load-more row is shown.
        self->total_ = total;
        if (more) {
          self->users_.insert(self->users_.end(), users.begin(), users.end());
        } else {
          self->users_ = std::move(users);
        }
        self->reloading_ = false;
        // The table redraws before the header is rebuilt, on success and on failure alike.
        self->table_->reloadData();
        endRefreshing(self->table_);
        self->configureTableHeader();
      },
      [weak](const service::ErrorCache& error) {
        auto* self = weak.get();
        if (!self) return;
        self->reloading_ = false;
        self->table_->reloadData();
        endRefreshing(self->table_);
        self->configureTableHeader();
        if (self->c_.errorManager) self->c_.errorManager->handleError(error);
      });
}

void UserFavoriteListViewController::configureTableHeader() {
  // The singular text while the record knows fewer than two users; the number is the total.
  std::string text;
  if (total_ > 0) {
    text = panorama_->favoriteUsers.size() < 2 ? L("%i person liked this pano")
                                               : L("%i persons liked this pano");
    text.replace(text.find("%i"), 2, std::to_string(total_));
  }
  // The header is 0 points tall when there is no text, so an empty list shows no gap; otherwise it
  // is 40.
  auto header = std::make_unique<ui::Label>(
      ui::Rect{0, 0, view()->bounds().width, text.empty() ? 0.0 : 40.0}, text);
  header->setAlignment(ui::TextAlignment::kCenter);
  header->setFont(ui::Font::condensedBold(15));
  header->setIdentifier("likedHeader");
  // The table owns the label; `header_` only points at it.
  header_ = header.get();
  table_->setTableHeaderView(std::move(header));
}

int UserFavoriteListViewController::numberOfRowsInSection(ui::TableView&, int) {
  const auto n = static_cast<std::int64_t>(users_.size());
  // A load-more row follows while the users held differ from the total. For example, 20 held of 35
  // give 21 rows, and 35 of 35 give 35.
  return static_cast<int>(n) + (total_ != n ? 1 : 0);
}

std::unique_ptr<ui::TableViewCell> UserFavoriteListViewController::cellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath p) {
  if (p.row >= static_cast<int>(users_.size())) {
    auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "FavoriteCell");
    cell->textLabel()->setText(L("Load more"));
    return cell;
  }
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "FavoriteCell");
  cell->textLabel()->setText(users_[static_cast<std::size_t>(p.row)].username.value_or(""));
  cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
  return cell;
}

void UserFavoriteListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  // The load-more row fetches the next page instead of opening a user.
  if (p.row >= static_cast<int>(users_.size())) {
    loadUsers(true);
    return;
  }
  const auto& u = users_[static_cast<std::size_t>(p.row)];
  if (auto* nav = navigationController()) {
    // A user opens the author list of that user's panoramas, titled with the username.
    nav->pushViewController(
        std::make_unique<PanoramaRemoteSortedListViewController>(
            c_, PanoramaRemoteSortedListViewController::kAuthor,
            nlohmann::json{{"title", u.username.value_or("")}, {"handle", u.handle.value_or("")}}),
        true);
  }
}

}  // namespace kv::screens
