// The five root screens of the tab container, as far as the application shell needs them: each
// accepts the collaborators the shell injects (see AppDelegate::tabBarController) and answers the
// operations the tab container routes to it. The full screens (remote gallery, explore, camera,
// missions, profile) grow from these classes in their own subsystems.
// Live on the main thread; owned by their navigation controllers.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

#include "app/Collaborators.h"
#include "platform/NotificationCenter.h"
#include "screens/CredentialsViewController.h"
#include "screens/ExploreScreen.h"
#include "screens/PanoramaLocalListViewController.h"
#include "screens/RemoteMission.h"
#include "screens/SettingsViewController.h"
#include "ui/ViewController.h"

namespace kv::screens {
class MissionLocalListViewController;
class ScoreLocalViewController;
}  // namespace kv::screens

namespace kv::app {

class TabBarController;

class RootScreen : public ui::ViewController {
 public:
  // What an empty root screen says until its subsystem fills it.
  void viewDidLoad() override;
  void setLocationManager(LocationManager* m) { c_.locationManager = m; }
  void setTbc(TabBarController* t) { c_.tbc = t; }
  void setApplicationDefaults(store::ApplicationDefaults* d) { c_.applicationDefaults = d; }
  void setCredentialsManager(accounts::CredentialsManager* m) { c_.credentialsManager = m; }
  void setErrorManager(service::ErrorManager* m) { c_.errorManager = m; }
  void setManagedObjectContext(store::Context* c) { c_.managedObjectContext = c; }
  void setGameManager(GameManager* m) { c_.gameManager = m; }
  void setSyncManager(service::SyncManager* m) { c_.syncManager = m; }
  void setApplicationManager(ApplicationManager* m) { c_.applicationManager = m; }
  const Collaborators& collaborators() const { return c_; }

 private:
  Collaborators c_;
};

class PanoramaRemoteListViewController : public RootScreen {
 public:
  PanoramaRemoteListViewController() { setTitle("PANORAMAS"); }
};
class PanoramaRemoteListViewController_Phone : public PanoramaRemoteListViewController {};
class PanoramaRemoteListViewController_Pad : public PanoramaRemoteListViewController {};

// The explore tab: the map and list of published panoramas and missions (screens::ExploreScreen),
// its pins and rows opening the items' screens on this tab's navigation controller.
class ExploreViewController : public RootScreen {
 public:
  ExploreViewController();
  ~ExploreViewController() override;
  // Where the map's tiles come from ({z}/{x}/{y} template) and the folder they are kept in; without
  // it the map draws its grid only.
  void setMapTiles(std::string urlTemplate, std::filesystem::path cachesDirectory);
  // The feed request in place of the service's explore feed (the screenshot tour, tests); may be
  // set after the view has loaded.
  void setExploreFeed(explore::ExploreFeed feed) { feed_ = std::move(feed); }
  // The mission radius in metres for the mission screens its pins open (as the missions tab's).
  void setMissionRadius(std::function<double()> radius) { missionRadius_ = std::move(radius); }
  // Made with the view.
  screens::ExploreScreen* screen() const { return screen_.get(); }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;

 private:
  struct Sources;
  std::string tileUrlTemplate_;
  std::filesystem::path tileCaches_;
  explore::ExploreFeed feed_;
  std::function<double()> missionRadius_;
  std::unique_ptr<Sources> sources_;
  std::unique_ptr<screens::ExploreScreen> screen_;
};
class ExploreViewController_Phone : public ExploreViewController {};
class ExploreViewController_Pad : public ExploreViewController {};

class MissionRemoteListViewController : public RootScreen {
 public:
  MissionRemoteListViewController() { setTitle("MISSIONS"); }
};

class CameraViewController : public RootScreen {
 public:
  // Makes the shooting screen (in its modal navigation controller) on the process's capture
  // rig; `mission` null for a free panorama. Installed by the host that has a rig.
  using ShootingScreenFactory = std::function<std::unique_ptr<ui::ViewController>(
      const Collaborators&, std::shared_ptr<screens::RemoteMission> mission)>;
  static void setShootingScreenFactory(ShootingScreenFactory factory);

  // Presents the shooting screen from the tab container (without a factory: only counted, for
  // the shell's tests).
  virtual void presentCameraViewControllerAnimated(bool animated);
  // The same for a mission; nothing happens without one.
  void presentCameraViewControllerWithMission(std::shared_ptr<screens::RemoteMission> mission,
                                              bool animated);
  int cameraPresentations() const { return cameraPresentations_; }

 private:
  int cameraPresentations_ = 0;
};

// The profile tab: a header with one button per list (the local gallery, the panoramas not yet
// published, the completed missions, the ranking) over the chosen list; the user's name as its
// title; the settings. Presents sign-in for the lists, the tab container and a rejected login.
class ProfileViewController : public RootScreen,
                              public screens::PanoramaLocalListDelegate,
                              public screens::CredentialsViewControllerDelegate {
 public:
  enum class ListType {
    kLocalPanoramas = 0,
    kLocalUnpublished = 1,
    kMissions = 2,
    kScore = 3,
  };
  static constexpr double kHeaderHeight = 64;

  ProfileViewController() { setTitle("PROFILE"); }
  ~ProfileViewController() override;

  void setSettingsEnvironment(screens::SettingsEnvironment env) { settingsEnv_ = std::move(env); }
  // Observes sign-in, sign-out and rejected credentials on `notes`.
  void setNotificationCenter(platform::NotificationCenter& notes);

  ListType listType() const { return listType_; }
  virtual void setListType(ListType t);
  // A header button's tap: the list, the badge cleared, the event.
  void listTypeChanged(ListType t);
  void presentSettings();
  // The list on show (any of the four).
  ui::ViewController* activeList();
  screens::MissionLocalListViewController* missionList();
  screens::ScoreLocalViewController* scoreList();
  bool isShowingLocalPanoramaList() const { return listType_ == ListType::kLocalPanoramas; }
  // The list on show (created on first use).
  screens::PanoramaLocalListViewController* localList();

  virtual void clearLocalPanoramasNotifiedState();
  virtual void presentLocalPanoramaViewControllerAnimated(bool animated,
                                                          const nlohmann::json& userInfo);
  virtual void presentCredentialsModally(TabBarController* container);
  // A push said the panorama is published and ready: state 6, progress 0, saved.
  virtual void updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama);

  // PanoramaLocalListDelegate
  void localListDidLoad(int count, const std::string& subtitle) override;
  void presentCredentialsModally() override;
  // CredentialsViewControllerDelegate
  void hideCredentialsViewControllerAutomatically(bool success) override;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  screens::PanoramaLocalListViewController* listFor(ListType t);
  void showList();
  // The unpublished count on its button while that list has not been opened.
  void countUnpublished();
  void configureNavigationBar();

  ListType listType_ = ListType::kLocalPanoramas;
  std::unique_ptr<screens::PanoramaLocalListViewController> all_;
  std::unique_ptr<screens::PanoramaLocalListViewController> unpublished_;
  std::unique_ptr<ui::ViewController> missions_;  // a MissionLocalListViewController
  std::unique_ptr<ui::ViewController> score_;     // a ScoreLocalViewController
  ui::Button* allButton_ = nullptr;
  ui::Button* unpublishedButton_ = nullptr;
  ui::Button* missionsButton_ = nullptr;
  ui::Button* scoreButton_ = nullptr;
  screens::SettingsEnvironment settingsEnv_;
  std::vector<platform::Subscription> subscriptions_;
  WeakFactory<ProfileViewController> weak_{this};  // keep last
};

}  // namespace kv::app
