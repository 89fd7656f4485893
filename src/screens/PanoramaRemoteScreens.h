// The screens that browse the panoramas published on the service:
// - PanoramaRemoteListViewController: the gallery tab's root, a pageable list under one of five
//   filters (featured, popular, most recent, nearby while a position is known, favourites once
//   signed in), chosen in a panel that slides up from the bottom (a popover under the button on
//   a tablet).
// - PanoramaRemoteSortedListViewController: an author's panoramas, those near a place, those with
//   a tag; reached from the information screen.
// - PanoramaRemoteDetailViewController: our viewer page for one panorama (opened through the web
//   page path), a favourite button and the share sheet.
// - PanoramaRemoteInfoViewController: the panorama's details and the lists they lead to.
// - UserFavoriteListViewController: the users who marked a panorama as a favourite.
//
// Records are the service's PanoramaCache objects, held in memory only and shared between the
// screens that show them (a favourite change on the detail is seen by the list). Request handlers
// hold the screens weakly. Lists load 10 records a page; "Load more" appends the next page.
//
// Main thread. Every screen is owned by its navigation controller or its presenter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Collaborators.h"
#include "app/RootScreens.h"
#include "platform/NotificationCenter.h"
#include "screens/CredentialsViewController.h"
#include "service/api/PanoramaCache.h"
#include "ui/AlertView.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::screens {

using RemotePanoramas = std::vector<std::shared_ptr<service::PanoramaCache>>;

// The share choices of the remote screens ("Twitter", "Facebook", "Email"): the application's
// Sharing composers, or the handler a test installs instead.
struct RemoteShare {
  enum Channel { kTwitter = 0, kFacebook = 1, kEmail = 2 };
  using Handler = std::function<void(Channel channel, const service::PanoramaCache& panorama,
                                     ui::ViewController& from, const std::string& origin)>;
  static void setHandler(Handler handler);
  static void share(Channel channel, const service::PanoramaCache& panorama,
                    ui::ViewController& from, const std::string& origin);
};

// One page after another of published panoramas for a list screen: the records shown, the
// request's offset and limit, whether a page is loading and whether more may follow.
class RemotePanoramaPager {
 public:
  static constexpr int kPageSize = 10;
  using Request = std::function<void(const nlohmann::json& attributes,
                                     service::PanoramaCache::ListSuccess success,
                                     service::ItemCache::Failure failure)>;

  const RemotePanoramas& panoramas() const { return panoramas_; }
  int offset() const { return offset_; }
  int limit() const { return limit_; }
  bool isLoading() const { return loading_; }
  // The last page came back full, so "Load more" may find more.
  bool mayHaveMore() const { return mayHaveMore_; }
  void clear() {
    panoramas_.clear();
    mayHaveMore_ = false;
  }
  // Records a caller already has (a page in flight is dropped when it comes).
  void setPanoramas(RemotePanoramas panoramas) {
    panoramas_ = std::move(panoramas);
    mayHaveMore_ = false;
    loading_ = false;
    ++generation_;
  }

  // A fresh first page (`more` false) or the next one appended to what is shown. `params` are
  // the request's own parameters; "offset" and "limit" are added. `done` runs after either
  // outcome (the screens reload their table); a failure keeps the rows and goes to `errors`.
  void load(bool more, const std::string& path, nlohmann::json params, const Request& request,
            service::ErrorManager* errors, std::function<void()> done);

 private:
  RemotePanoramas panoramas_;
  int offset_ = 0;
  int limit_ = kPageSize;
  bool loading_ = false;
  bool mayHaveMore_ = false;
  std::uint64_t generation_ = 0;  // a fresh load makes a late page of the previous one stale
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The table of a remote list: one row per record (title, author, thumbnail from the image
// cache, a detail-disclosure button) and a last "Load more" row while more may follow.
class RemotePanoramaTable : public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  explicit RemotePanoramaTable(RemotePanoramaPager& pager) : pager_(pager) {}
  ~RemotePanoramaTable() override;
  std::function<void(std::size_t index)> onOpen;
  std::function<void(std::size_t index)> onInfo;
  std::function<void()> onLoadMore;

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 64; }
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void accessoryButtonTappedForRowWithIndexPath(ui::TableView& table, ui::IndexPath p) override;

 private:
  RemotePanoramaPager& pager_;
  std::vector<std::uint64_t> tickets_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class PanoramaRemoteListViewController : public app::RootScreen,
                                         public CredentialsViewControllerDelegate {
 public:
  struct Filter {
    int id;
    std::string title;
  };
  PanoramaRemoteListViewController();
  ~PanoramaRemoteListViewController() override;

  // The seed of the featured filter (the user-defaults value drawn at launch).
  void setFeaturedSeed(std::function<std::int64_t()> seed) { featuredSeed_ = std::move(seed); }
  // The centre sign-in and sign-out are announced on (loaded records are then marked dirty).
  void setNotificationCenter(platform::NotificationCenter& notes);

  // The filters in order; Nearby only while a position is known.
  std::vector<Filter> filters() const;
  int filterIndex() const { return filterIndex_; }
  int filterIdentifier() const;
  std::string filterTitle() const;
  std::string filterPath() const;
  nlohmann::json filterParams() const;
  std::string placeholderText() const;

  void loadPanoramas();
  void loadMorePanoramas();
  // The first page (replacing the rows) or the next one.
  void loadPage(bool more);
  void refresh();
  // Shows records the caller already has instead of a page of the service.
  void showPanoramas(RemotePanoramas panoramas);
  // The filter panel: shown or hidden; choosing a row of it.
  void toggleFilter();
  bool isFilterPanelShown() const { return filterPanel_ != nullptr; }
  void pickerDidSelectRow(int row);
  void reloadFilters();
  // Every loaded record asks for its favourite information again (after sign-in or out).
  void invalidateCachedObjects();

  const RemotePanoramaPager& pager() const { return pager_; }
  ui::TableView* tableView() const { return table_; }
  ui::Label* placeholder() const { return placeholder_; }

  void openDetail(std::size_t index);
  void openInfo(std::size_t index);

  void hideCredentialsViewControllerAutomatically(bool success) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;

 private:
  void configureNavigationBar();
  void panoramasLoadingDidEnd();
  void logEvent();
  bool signedIn() const;

  RemotePanoramaPager pager_;
  RemotePanoramaTable source_{pager_};
  std::function<std::int64_t()> featuredSeed_;
  int filterIndex_ = 0;
  ui::TableView* table_ = nullptr;
  ui::Label* placeholder_ = nullptr;
  ui::View* filterPanel_ = nullptr;
  std::vector<platform::Subscription> observers_;
  WeakFactory<PanoramaRemoteListViewController> weak_{this};  // keep last
};
class PanoramaRemoteListViewController_Phone : public PanoramaRemoteListViewController {};
class PanoramaRemoteListViewController_Pad : public PanoramaRemoteListViewController {};

class PanoramaRemoteSortedListViewController : public ui::ViewController {
 public:
  enum Type { kAuthor = 0, kLocation = 1, kTag = 2 };
  PanoramaRemoteSortedListViewController(const app::Collaborators& c, Type type,
                                         nlohmann::json sortDescriptorInfo);
  ~PanoramaRemoteSortedListViewController() override;

  std::string sortPath() const;
  nlohmann::json sortParams() const;
  std::string actionOrigin() const;
  void loadPanoramas();
  void loadMorePanoramas();
  // The first page (replacing the rows) or the next one.
  void loadPage(bool more);
  const RemotePanoramaPager& pager() const { return pager_; }
  ui::TableView* tableView() const { return table_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  app::Collaborators c_;
  Type type_;
  nlohmann::json info_;
  RemotePanoramaPager pager_;
  RemotePanoramaTable source_{pager_};
  ui::TableView* table_ = nullptr;
  WeakFactory<PanoramaRemoteSortedListViewController> weak_{this};  // keep last
};

// What the detail and information screens share: the favourite toggle (sign-in first), the
// share sheet and the favourite information fetched again for a dirty record.
class RemotePanoramaScreen : public ui::ViewController,
                             public CredentialsViewControllerDelegate,
                             public ui::AlertViewDelegate {
 public:
  RemotePanoramaScreen(const app::Collaborators& c, std::shared_ptr<service::PanoramaCache> p);
  ~RemotePanoramaScreen() override;
  service::PanoramaCache& panorama() const { return *panorama_; }
  const app::Collaborators& collaborators() const { return c_; }

  void likePanorama();
  void unlikePanorama();
  void toggleLike();
  void share();
  ui::AlertView* shareSheet() const { return sheet_.get(); }

  void hideCredentialsViewControllerAutomatically(bool success) override;
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void viewWillAppear(bool animated) override;

 protected:
  // Rebuild what shows the favourite state.
  virtual void favoriteDidChange() = 0;
  // "PANORAMA-REMOTE-DETAIL" or "PANORAMA-REMOTE-INFO".
  virtual std::string eventPrefix() const = 0;
  virtual std::string shareOrigin() const = 0;
  virtual std::string shareEvent() const = 0;
  WeakPtr<RemotePanoramaScreen> weakScreen() { return weak_.get(); }

 private:
  void changeFavorite(bool like);
  app::Collaborators c_;
  bool favoriteBusy_ = false;  // a like or unlike is on its way: further taps wait for it
  std::shared_ptr<service::PanoramaCache> panorama_;
  std::shared_ptr<ui::AlertView> sheet_;
  WeakFactory<ui::AlertViewDelegate> weakDelegate_{this};
  WeakFactory<RemotePanoramaScreen> weak_{this};  // keep last
};

// A tap on the viewer fades the navigation bar and the toolbar out over 0.35 s, the next one
// fades them back in; a reward banner shown meanwhile brings them back too.
class PanoramaRemoteDetailViewController : public RemotePanoramaScreen {
 public:
  PanoramaRemoteDetailViewController(const app::Collaborators& c,
                                     std::shared_ptr<service::PanoramaCache> p);
  ui::WebView* webView() const { return web_; }
  void toggleBarVisibility();
  void barFadeInTransition();
  void barFadeOutTransition();
  void done();

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;

 protected:
  void favoriteDidChange() override { configureToolbar(); }
  std::string eventPrefix() const override { return "PANORAMA-REMOTE-DETAIL"; }
  std::string shareOrigin() const override { return "Panorama remote detail"; }
  std::string shareEvent() const override {
    return "PANORAMA-REMOTE-DETAIL-TOOLBAR-BUTTON-SELECTED";
  }

 private:
  void configureToolbar();
  void loadPanorama();
  ui::WebView* web_ = nullptr;
  bool loaded_ = false;
  platform::Subscription bannerObservation_;
};

class PanoramaRemoteInfoViewController : public RemotePanoramaScreen,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate {
 public:
  PanoramaRemoteInfoViewController(const app::Collaborators& c,
                                   std::shared_ptr<service::PanoramaCache> p);
  const std::string& locationTitle() const { return locationTitle_; }
  ui::TableView* tableView() const { return table_; }

  void fetchLocationDescription();
  void showPanoramaDetail();
  void showFavoriteUsers();
  void showSortedList(PanoramaRemoteSortedListViewController::Type type, nlohmann::json info);

  int numberOfSections(ui::TableView& table) override;
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  std::string titleForHeaderInSection(ui::TableView& table, int section) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 protected:
  void favoriteDidChange() override;
  std::string eventPrefix() const override { return "PANORAMA-REMOTE-INFO"; }
  std::string shareOrigin() const override { return "Panorama remote info"; }
  std::string shareEvent() const override { return "PANORAMA-REMOTE-INFO-ACTION-BUTTON-SELECTED"; }

 private:
  enum Section { kFirst, kActions, kAuthor, kLocation, kTags };
  std::vector<Section> sections() const;
  std::string locationTitle_;
  ui::TableView* table_ = nullptr;
  std::uint64_t thumbnailTicket_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> thumbnail_;
};

class UserFavoriteListViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
 public:
  UserFavoriteListViewController(const app::Collaborators& c,
                                 std::shared_ptr<service::PanoramaCache> p);
  const std::vector<service::UserCache>& users() const { return users_; }
  std::int64_t total() const { return total_; }
  void loadUsers(bool more);
  ui::TableView* tableView() const { return table_; }

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  void configureTableHeader();
  app::Collaborators c_;
  std::shared_ptr<service::PanoramaCache> panorama_;
  std::vector<service::UserCache> users_;
  std::int64_t total_ = 0;
  bool reloading_ = false;
  ui::TableView* table_ = nullptr;
  ui::Label* header_ = nullptr;
  WeakFactory<UserFavoriteListViewController> weak_{this};  // keep last
};

// Opens a published panorama's detail over the tab container (explore's pins, the lists, the
// congratulation screen's related panoramas) and logs where it came from.
void openRemotePanoramaDetail(const app::Collaborators& c,
                              std::shared_ptr<service::PanoramaCache> panorama,
                              const std::string& origin);
// The information screen, pushed onto `nav`.
void pushRemotePanoramaInfo(const app::Collaborators& c, ui::NavigationController* nav,
                            std::shared_ptr<service::PanoramaCache> panorama,
                            const std::string& origin);
// "%i person liked this pano" / "%i persons liked this pano".
std::string likedText(std::size_t count);

}  // namespace kv::screens
