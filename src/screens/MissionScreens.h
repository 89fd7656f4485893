// The missions and score screens:
// - MissionRemoteListViewController: the missions tab, the service's missions near the user, with
//   the alerts of a missing position and the encouraging header while the user has completed none.
// - MissionRemoteDetailViewController: one mission, its place, shooting a new panorama for it,
//   and the user's own panoramas shot close enough (each opens its detail for the mission).
// - ServiceMission: a service mission as the panorama screens submit to it (RemoteMission).
// - ScoreRemoteViewController: the congratulation after a submission (ranking, share, related
//   panoramas of the service).
// - ScoreLocalViewController and MissionLocalListViewController: the profile's ranking and the
//   user's completed missions, following the store.
//
// Main thread. Screens are owned by their navigation controllers (or the profile, for its lists).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Collaborators.h"
#include "app/RootScreens.h"
#include "missions/MissionListController.h"
#include "platform/NotificationCenter.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "screens/RemoteMission.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "ui/AlertView.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::store {
class Mission;
}

namespace kv::store {
class Mission;
}

namespace kv::screens {

// Opens the camera for a mission (the shooting screens install it); without one the detail says
// that shooting is not available here.
struct MissionShooting {
  using Hook = std::function<void(const app::Collaborators& c,
                                  std::shared_ptr<service::MissionCache> mission)>;
  static void setHook(Hook hook);
  static const Hook& hook();
};

class ServiceMission : public RemoteMission {
 public:
  ServiceMission(const app::Collaborators& c, std::shared_ptr<service::MissionCache> mission)
      : c_(c), mission_(std::move(mission)) {}
  std::int64_t missionId() const override { return mission_->missionId; }
  std::string title() const override { return mission_->title.value_or(""); }
  void submitMissionWithPanorama(store::Panorama& panorama, const service::Credentials& credentials,
                                 Success success, Failure failure) override;
  store::Mission* recordCompletedMission(store::Context& context, store::Panorama& panorama,
                                         std::int64_t missionId) const override;
  std::unique_ptr<ui::ViewController> makeScoreScreen(const MissionSubmissionResult& result,
                                                      ScoreScreenDelegate& delegate) override;

 private:
  app::Collaborators c_;
  std::shared_ptr<service::MissionCache> mission_;
  store::Panorama* submitted_ = nullptr;  // the last submission's panorama (its related list)
};

class MissionRemoteListViewController : public app::RootScreen,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate {
 public:
  MissionRemoteListViewController();
  ~MissionRemoteListViewController() override;
  // The mission radius in metres (the user-defaults value the service updates).
  void setRadius(std::function<double()> radius) { radius_ = std::move(radius); }

  void loadMissions();
  missions::MissionListController* listController() const { return list_.get(); }
  ui::TableView* tableView() const { return table_; }
  void openMission(std::size_t index);

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;

 private:
  void listDidChange();
  std::function<double()> radius_;
  std::unique_ptr<missions::MissionListController> list_;
  ui::TableView* table_ = nullptr;
  bool appeared_ = false;
  WeakFactory<MissionRemoteListViewController> weak_{this};  // keep last
};

class MissionRemoteDetailViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate,
                                          public PanoramaDetailDelegate,
                                          public CredentialsViewControllerDelegate {
 public:
  MissionRemoteDetailViewController(const app::Collaborators& c,
                                    std::shared_ptr<service::MissionCache> mission,
                                    double radiusMeters);
  ~MissionRemoteDetailViewController() override;
  const std::vector<store::Panorama*>& eligible() const { return eligible_; }
  void reloadEligible();
  void shoot();
  // Foursquare check-in at the mission's place (its own venue when it has one).
  void checkin();
  void choosePanorama(std::size_t index);

  // The panoramas the user has submitted for this mission (a fourth section when there are any).
  const std::vector<store::Panorama*>& submitted() const { return submitted_; }
  ui::TableView* tableView() const { return table_; }
  void openSubmitted(std::size_t index);

  int numberOfSections(ui::TableView&) override { return submitted_.empty() ? 3 : 4; }
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  std::string titleForHeaderInSection(ui::TableView& table, int section) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void panoramaDetailControllerDidFinishWithActionType(PanoramaLocalDetailViewController& detail,
                                                       int type) override;
  void hideCredentialsViewControllerAutomatically(bool success) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;

 private:
  app::Collaborators c_;
  std::shared_ptr<service::MissionCache> mission_;
  double radius_;
  std::vector<store::Panorama*> eligible_;
  std::vector<store::Panorama*> submitted_;
  ui::TableView* table_ = nullptr;
  WeakFactory<PanoramaDetailDelegate> weakDetailDelegate_{this};
  WeakFactory<MissionRemoteDetailViewController> weak_{this};  // keep last
};

// The score cell of both score screens: the ranking in large type and its description.
std::unique_ptr<ui::TableViewCell> makeScoreCell(std::int64_t score, double width);

class ScoreRemoteViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public ui::AlertViewDelegate {
 public:
  ScoreRemoteViewController(const app::Collaborators& c, std::int64_t score,
                            store::Panorama* panorama, std::string missionTitle,
                            ScoreScreenDelegate& delegate);
  std::int64_t score() const { return score_; }
  const std::vector<std::shared_ptr<service::PanoramaCache>>& related() const { return related_; }
  // The Share row: "Twitter", "Facebook", "Email" with the mission's texts.
  void share();
  void alertViewDidDismissWithButtonIndex(ui::AlertView& sheet, int buttonIndex) override;

  int numberOfSections(ui::TableView&) override { return 3; }
  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  std::string titleForHeaderInSection(ui::TableView& table, int section) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  app::Collaborators c_;
  std::int64_t score_;
  std::optional<std::int64_t> panoramaId_;
  std::optional<std::string> handle_, facebookThumbnail_;  // the submitted panorama's page
  std::string missionTitle_;
  ScoreScreenDelegate& delegate_;
  std::vector<std::shared_ptr<service::PanoramaCache>> related_;
  ui::TableView* table_ = nullptr;
  std::shared_ptr<ui::AlertView> sheet_;
  WeakFactory<ui::AlertViewDelegate> weakSheet_{this};
  WeakFactory<ScoreRemoteViewController> weak_{this};  // keep last
};

// The profile's ranking: the signed-in user's score (fetched each time it shows), or the
// invitation to sign in.
class ScoreLocalViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
 public:
  explicit ScoreLocalViewController(const app::Collaborators& c);
  ~ScoreLocalViewController() override;
  void setProfileButton(ui::Button* b) { button_ = b; }
  void fetchScore();
  std::int64_t shownScore() const;
  ui::Label* placeholder() const { return placeholder_; }
  ui::TableView* tableView() const { return table_; }

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 150; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;

 private:
  void refresh();
  bool signedIn() const;
  app::Collaborators c_;
  ui::Button* button_ = nullptr;
  ui::TableView* table_ = nullptr;
  ui::Label* placeholder_ = nullptr;
  std::vector<platform::Subscription> subscriptions_;
  WeakFactory<ScoreLocalViewController> weak_{this};  // keep last
};

// The profile's completed missions of the signed-in user, newest first, live.
// The user's completed missions (profile tab). A row opens the mission's detail with the
// panoramas submitted for it; a swipe reveals Share (the page of the last panorama submitted,
// with the mission's texts; only when it has been published) and Delete (after a confirmation;
// the device forgets the mission, the service keeps it).
class MissionLocalListViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public store::FetchedResultsControllerDelegate,
                                       public ui::AlertViewDelegate {
 public:
  explicit MissionLocalListViewController(const app::Collaborators& c);
  ~MissionLocalListViewController() override;
  void setProfileButton(ui::Button* b) { button_ = b; }
  // The profile's navigation controller, onto which a mission's detail is pushed.
  void setNavController(ui::NavigationController* nav) { nav_ = nav; }
  void fetchMissions();
  std::size_t count() const { return list_ ? list_->fetchedObjects().size() : 0; }
  store::Mission* missionAt(std::size_t index) const;
  ui::Label* placeholder() const { return placeholder_; }
  ui::TableView* tableView() const { return table_; }

  void openMission(std::size_t index);
  // The row actions: the "Share" sheet, or the delete confirmation.
  void shareMission(std::size_t index);
  void deleteMission(std::size_t index);
  ui::AlertView* sheet() const { return sheet_.get(); }

  int numberOfRowsInSection(ui::TableView& table, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table,
                                                           ui::IndexPath p) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 56; }
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void controllerDidChangeContent(store::FetchedResultsController&) override { refresh(); }
  void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int buttonIndex) override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

 private:
  enum class Pending { kNone, kShare, kDelete };
  void refresh();
  app::Collaborators c_;
  std::shared_ptr<ui::AlertView> sheet_;
  Pending pending_ = Pending::kNone;
  std::optional<store::ObjectID> pendingMission_;  // the row the open sheet is about
  ui::NavigationController* nav_ = nullptr;
  ui::Button* button_ = nullptr;
  std::unique_ptr<store::FetchedResultsController> list_;
  ui::TableView* table_ = nullptr;
  ui::Label* placeholder_ = nullptr;
  std::vector<platform::Subscription> subscriptions_;
  WeakFactory<ui::AlertViewDelegate> weakSheet_{this};
  WeakFactory<MissionLocalListViewController> weak_{this};  // keep last
};

}  // namespace kv::screens
