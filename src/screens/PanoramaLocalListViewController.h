// PanoramaLocalListViewController: the local gallery, one of the two lists on the profile tab:
// every panorama of the current user and those without owner, newest first (the unpublished
// variant: those not yet published). A row shows the thumbnail, the title or place, the
// publishing status or the upload progress with a cancel button, and hides a menu (publish or
// unpublish, share, delete) that a swipe reveals. A tap opens the panorama full screen; the
// row's info button opens the information screen. The list follows the store live: rows come
// and go as panoramas are saved, and a row redraws when its panorama's state or progress
// changes.
//
// Lives on the main thread; owned by the profile screen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/NotificationCenter.h"
#include "screens/PanoramaActions.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "store/FetchedResultsController.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::ui {
class NavigationController;
}
namespace kv::store {
class User;
}

namespace kv::screens {

class PanoramaLocalListDelegate {
 public:
  virtual ~PanoramaLocalListDelegate() = default;
  // Count and subtitle of the list's header button ("Panoramas" / "Local only").
  virtual void localListDidLoad(int /*count*/, const std::string& /*subtitle*/) {}
  virtual void presentCredentialsModally() {}
};

class PanoramaLocalListViewController : public ui::ViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public store::FetchedResultsControllerDelegate,
                                        public PanoramaActions,
                                        public PanoramaDetailDelegate,
                                        public PanoramaInfoDelegate {
 public:
  static constexpr double kRowHeight = 74;

  PanoramaLocalListViewController(const app::Collaborators& c, bool unpublishedOnly);
  ~PanoramaLocalListViewController() override;

  void setDelegate(PanoramaLocalListDelegate* d) { delegate_ = d; }
  // The profile's navigation stack, onto which the information screen is pushed.
  void setNavController(ui::NavigationController* nav) { navController_ = nav; }
  bool isUnpublishedList() const { return unpublished_; }

  void fetchPanoramas();
  void loadPanoramas();
  void loadPanoramasWithDelay(std::chrono::milliseconds delay);
  void syncPanoramas();
  void presentCredentialsModallyIfNeeded();
  void credentialsViewControllerDidHide();
  void presentLocalPanoramaViewControllerAnimated(bool animated, const nlohmann::json& userInfo);
  void clearLocalPanoramasNotifiedState();
  void updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama);
  // Opens the detail screen of the row (as a tap does), optionally sharing when loaded.
  void openDetail(std::size_t index, bool shareWhenFinished);

  std::vector<store::Panorama*> panoramas() const;
  std::size_t rowCount() const;
  // The panorama of a row, or nullptr outside the list.
  store::Panorama* panoramaAt(std::size_t row) const;
  ui::TableView* tableView() const { return tableView_; }
  ui::Label* placeholder() const { return placeholder_; }

  // Table
  int numberOfRowsInSection(ui::TableView&, int) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void accessoryButtonTappedForRowWithIndexPath(ui::TableView&, ui::IndexPath) override;
  void didRevealRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  // Results of the screens it opens
  void panoramaDetailControllerDidFinishWithActionType(PanoramaLocalDetailViewController&,
                                                       int type) override;
  void panoramaInfoControllerDidFinishWithActionType(PanoramaLocalInfoViewController&,
                                                     int type) override;
  // Fetched results
  void controllerWillChangeContent(store::FetchedResultsController&) override;
  void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject*,
                                 std::optional<std::size_t>, store::FetchedResultsChangeType,
                                 std::optional<std::size_t>) override;
  void controllerDidChangeContent(store::FetchedResultsController&) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // PanoramaActions
  store::Panorama* actionPanorama() override;
  void presentCredentialsModally() override;
  std::string sheetEventName() const override { return "CONTEXTUAL-BUTTON-SELECTED"; }
  std::string actionOrigin() const override {
    return unpublished_ ? "Profile - Unpublished" : "Profile - Panoramas";
  }
  bool isList() const override { return true; }
  std::optional<ui::Rect> sheetAnchor() override;
  void actionDidFinish() override { lastSelectedIndexPath_.reset(); }
  WeakPtr<ui::AlertViewDelegate> weakActions() override { return weak_.get(); }

 private:
  void configureCell(ui::TableViewCell& cell, store::Panorama& p);
  void panoramaChanged(const platform::Note& note);
  void cellDidTouchAction(std::size_t row, int actionType);
  void updateBumpState();
  void animateBumpIfNeeded();
  store::FetchedResultsController* listController() const;
  const store::User* currentUser() const;
  // Whether the user has any panorama at all (one row read, not the whole gallery).
  bool hasAnyPanorama() const;

  bool unpublished_;
  bool reloadPending_ = false;  // a delayed loadPanoramas() is posted
  PanoramaLocalListDelegate* delegate_ = nullptr;
  ui::NavigationController* navController_ = nullptr;
  std::unique_ptr<store::FetchedResultsController> list_;
  ui::TableView* tableView_ = nullptr;
  ui::Label* placeholder_ = nullptr;
  std::optional<ui::IndexPath> lastSelectedIndexPath_;
  int lastActionType_ = -1;
  // Thumbnail bytes shared by the rows of one panorama (bounded).
  std::unordered_map<const store::Panorama*, std::shared_ptr<const std::vector<std::uint8_t>>>
      thumbnails_;
  std::vector<platform::Subscription> subscriptions_;
  bool onScreen_ = false;
  WeakFactory<PanoramaLocalListViewController> weak_{this};  // keep last
};

class PanoramaLocalListViewController_Phone : public PanoramaLocalListViewController {
 public:
  explicit PanoramaLocalListViewController_Phone(const app::Collaborators& c)
      : PanoramaLocalListViewController(c, false) {}
};
class PanoramaLocalListViewController_Pad : public PanoramaLocalListViewController {
 public:
  explicit PanoramaLocalListViewController_Pad(const app::Collaborators& c)
      : PanoramaLocalListViewController(c, false) {}
};
class PanoramaLocalUnpublishedListViewController : public PanoramaLocalListViewController {
 public:
  explicit PanoramaLocalUnpublishedListViewController(const app::Collaborators& c)
      : PanoramaLocalListViewController(c, true) {}
};

// What a local list shows: the user's panoramas, newest first; with `unpublished` only those not
// published yet (state below 5).
store::FetchRequest localListRequest(const store::User* user, bool unpublished);

// The one-line text a row shows for a panorama: its title, else its place, else its date.
std::string panoramaDisplayTitle(const store::Panorama& panorama);

}  // namespace kv::screens
