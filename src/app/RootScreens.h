// The five root screens of the tab container, as far as the application shell needs them: each
// accepts the collaborators the shell injects (see AppDelegate::tabBarController) and answers the
// operations the tab container routes to it. The full screens (remote gallery, explore, camera,
// missions, profile) grow from these classes in their own subsystems.
// Live on the main thread; owned by their navigation controllers.
#pragma once

#include <nlohmann/json.hpp>

#include "ui/ViewController.h"

namespace kv::store {
class ApplicationDefaults;
class Context;
class Panorama;
}  // namespace kv::store

namespace kv::accounts {
class CredentialsManager;
}
namespace kv::service {
class ErrorManager;
class SyncManager;
}  // namespace kv::service

namespace kv::location {
class LocationManager;
}
namespace kv::missions {
class GameManager;
}

namespace kv::app {

class ApplicationManager;
using GameManager = missions::GameManager;
using LocationManager = location::LocationManager;
class TabBarController;

// Collaborators the shell hands to its root screens. Pointers are not owned; they outlive the
// screens (the application delegate keeps them for the life of the process).
struct Collaborators {
  LocationManager* locationManager = nullptr;
  TabBarController* tbc = nullptr;
  store::ApplicationDefaults* applicationDefaults = nullptr;
  accounts::CredentialsManager* credentialsManager = nullptr;
  service::ErrorManager* errorManager = nullptr;
  store::Context* managedObjectContext = nullptr;
  GameManager* gameManager = nullptr;
  service::SyncManager* syncManager = nullptr;
  ApplicationManager* applicationManager = nullptr;
};

class RootScreen : public ui::ViewController {
 public:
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

class PanoramaRemoteListViewController : public RootScreen {};
class PanoramaRemoteListViewController_Phone : public PanoramaRemoteListViewController {};
class PanoramaRemoteListViewController_Pad : public PanoramaRemoteListViewController {};

class ExploreViewController : public RootScreen {};
class ExploreViewController_Phone : public ExploreViewController {};
class ExploreViewController_Pad : public ExploreViewController {};

class MissionRemoteListViewController : public RootScreen {};

class CameraViewController : public RootScreen {
 public:
  // Presents the shooting screen (headless: counted, for the shell's tests).
  virtual void presentCameraViewControllerAnimated(bool animated);
  int cameraPresentations() const { return cameraPresentations_; }

 private:
  int cameraPresentations_ = 0;
};

class ProfileViewController : public RootScreen {
 public:
  enum class ListType { kLocalPanoramas = 0, kPublished = 1, kFavorites = 2, kMissions = 3 };

  ListType listType() const { return listType_; }
  virtual void setListType(ListType t) { listType_ = t; }
  bool isShowingLocalPanoramaList() const { return listType_ == ListType::kLocalPanoramas; }

  virtual void clearLocalPanoramasNotifiedState() {}
  virtual void presentLocalPanoramaViewControllerAnimated(bool /*animated*/,
                                                          const nlohmann::json& /*userInfo*/) {}
  virtual void presentCredentialsModally(TabBarController* /*container*/) {}
  // A push said the panorama is published and ready: state 6, progress 0, saved.
  virtual void updateLocalPanoramaStateReadyForPanorama(store::Panorama* panorama);

 private:
  ListType listType_ = ListType::kLocalPanoramas;
};

}  // namespace kv::app
