// AppDelegate: the spine of the application. The host hands it every process-level event
// (launch, background, termination, push registration and delivery, opened URLs). It owns the
// store stack, the settings record and one instance of each shared manager, builds the tab
// container with its five root screens, and handles the first launch.
//
// Every property below is created on first read by its getter, which wires it; the first reader
// decides the moment of creation, and nothing is created twice. Launch (reading the tab
// container) creates, in this order: the location manager (hence the context, coordinator and
// model), the settings record, the credentials manager, the error manager, the game manager and
// the sync manager (which creates the application manager while it is wired).
//
// Lives on the main thread; owned by the host for the life of the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounts/CredentialsManager.h"
#include "app/ApplicationManager.h"
#include "app/GameManager.h"
#include "app/LocationManager.h"
#include "app/TabBarController.h"
#include "app/WelcomeViewController.h"
#include "location/GazetteerGeocoder.h"
#include "platform/Config.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "service/api/ErrorManager.h"
#include "service/publishing/PushHandler.h"
#include "service/publishing/Reachability.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "app/AppVersion.h"
#include "app/PanoramaFiles.h"
#include "store/Context.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Window.h"

namespace kv::screens {
class Sharing;
}

namespace kv::app {

// What the host gives the application: where its files are, its configuration and the platform
// services it runs on. References outlive the delegate.
struct AppEnvironment {
  platform::Paths paths;
  platform::Config config;
  platform::RunLoop& mainLoop;
  platform::NotificationCenter& notes;
  platform::UserDefaults& userDefaults;
  // The store file; empty means paths.documents / "KVR.sqlite". ":memory:" for tests.
  std::filesystem::path storePath;
  std::string version = kApplicationVersion;  // the bundle's short version string
  // Ends the process after a fatal store failure (default: print the message, exit status 1).
  std::function<void(const std::string& message)> terminate;
  // The Internet reachability monitor of the sync manager; null: a route check of the service.
  std::function<std::unique_ptr<service::Reachability>(platform::NotificationCenter&)>
      makeReachability;
  // The location manager's source; null: chosen from the machine and the configuration
  // (location::chooseLocationSource).
  std::function<std::unique_ptr<platform::LocationSource>()> makeLocationSource;
};

class AppDelegate : public TabBarControllerDelegate, public WelcomeViewControllerDelegate {
 public:
  explicit AppDelegate(AppEnvironment env);
  ~AppDelegate() override;
  // Where the keychain keeps its items besides its own encrypted files (the session's Secret
  // Service), asked once when the keychain opens; unset, or a null store: the files only, so
  // tests never reach a real keyring. Set by the host before launch.
  void setSecretStoreMaker(std::function<std::unique_ptr<platform::SecretStore>()> maker) {
    makeSecretStore_ = std::move(maker);
  }

  // Platform events.
  bool didFinishLaunchingWithOptions(const nlohmann::json& launchOptions = nullptr);
  void applicationWillResignActive() {}
  void applicationDidEnterBackground() { saveContext(); }
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate() { saveContext(); }
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token);
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& error);
  void didReceiveRemoteNotification(const nlohmann::json& userInfo);
  bool openURL(const std::string& url, const std::string& sourceApplication);

  // Lazily created collaborators.
  ui::Window* window() const { return window_.get(); }
  TabBarController* tabBarController();
  store::PersistentStoreCoordinator* persistentStoreCoordinator();
  store::Context* managedObjectContext();
  store::ApplicationDefaults* applicationDefaults();
  ApplicationManager* applicationManager();
  GameManager* gameManager();
  LocationManager* locationManager();
  accounts::CredentialsManager* credentialsManager();
  service::ErrorManager* errorManager();
  service::SyncManager* syncManager();
  service::PushHandler* pushHandler();
  // The way out to Twitter, Facebook, e-mail and Foursquare (created at launch).
  screens::Sharing* sharing() const { return sharing_.get(); }

  void saveContext();
  void updateLanguagePreferrences();
  void registerForRemoteNotifications();
  void welcomeAfterLaunch();

  // WelcomeViewControllerDelegate
  void dismissWelcomeViewControllerAnimated(bool animated) override;
  void dismissWelcomeViewControllerWithCamera() override;
  // TabBarControllerDelegate
  void tabBarControllerDidSelectViewController(TabBarController* container,
                                               ui::NavigationController* selected,
                                               int index) override;

  // The order in which the lazily created collaborators came to be (for diagnostics and tests).
  const std::vector<std::string>& creationOrder() const { return creationOrder_; }
  const AppEnvironment& environment() const { return env_; }
  platform::NotificationCenter& notificationCenter() const { return env_.notes; }

 private:
  void initializeCurrentLocaleObserver();
  void initializeTabBarController();
  void initializeSharing();
  void initializeCrashReporting();
  void fatal(const std::string& message);

  AppEnvironment env_;
  std::unique_ptr<ui::Window> window_;
  std::unique_ptr<store::PersistentStoreCoordinator> coordinator_;
  std::unique_ptr<store::Context> context_;
  std::unique_ptr<PanoramaFileCleaner> panoramaFileCleaner_;  // removes a deleted panorama's files
  store::ApplicationDefaults* applicationDefaults_ = nullptr;  // owned by context_
  std::unique_ptr<location::GazetteerGeocoder> geocoder_;  // the shared reverse geocoder
  std::unique_ptr<LocationManager> locationManager_;
  std::unique_ptr<platform::Keychain> keychain_;
  std::function<std::unique_ptr<platform::SecretStore>()> makeSecretStore_;
  std::unique_ptr<accounts::CredentialsManager> credentialsManager_;
  std::unique_ptr<service::CredentialsProvider> credentialsProvider_;
  std::unique_ptr<service::ErrorManager> errorManager_;
  std::unique_ptr<service::SyncManager> syncManager_;
  std::unique_ptr<service::PushHandler> pushHandler_;
  std::unique_ptr<GameManager> gameManager_;
  std::unique_ptr<ApplicationManager> applicationManager_;
  std::unique_ptr<TabBarController> tabBarController_;
  std::unique_ptr<screens::Sharing> sharing_;
  platform::Subscription localeObserver_;
  std::vector<std::string> creationOrder_;
  WeakFactory<AppDelegate> weak_{this};  // keep last
};

}  // namespace kv::app
