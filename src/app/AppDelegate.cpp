#include "app/AppDelegate.h"

#include <cstdio>
#include <cstdlib>

#include "app/AppKeys.h"
#include "explore/MapTiles.h"
#include "location/LocationSources.h"
#include "location/PredefinedPlaces.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Log.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaRemoteScreens.h"
#include "screens/Sharing.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"
#include "viewing/ImageCacher.h"

namespace kv::app {
namespace {

constexpr char kLaunchRegularEvent[] = "APPLICATION-LAUNCH-REGULAR";

// The sync manager's and push handler's view of the credentials manager.
class CredentialsProviderAdapter : public service::CredentialsProvider {
 public:
  explicit CredentialsProviderAdapter(accounts::CredentialsManager& m) : manager_(m) {}
  bool credentialsAvailable() const override { return manager_.credentialsAvailable(); }
  std::optional<service::Credentials> credentials() const override {
    return manager_.credentials();
  }

 private:
  accounts::CredentialsManager& manager_;
};

bool isPad() { return platform::Application::shared().isPad(); }

template <typename Phone, typename Pad, typename Base>
std::unique_ptr<Base> byIdiom() {
  if (isPad()) return std::make_unique<Pad>();
  return std::make_unique<Phone>();
}

}  // namespace

AppDelegate::AppDelegate(AppEnvironment env) : env_(std::move(env)) {
  if (env_.storePath.empty()) env_.storePath = env_.paths.documents / store::kStoreFileName;
  if (!env_.terminate) {
    env_.terminate = [](const std::string& message) {
      std::fprintf(stderr, "kelvora: %s\n", message.c_str());
      std::exit(1);
    };
  }
  // Place names come from the offline gazetteer, unless a geocoder is installed already (tests).
  if (!service::ReverseGeocoder::shared()) {
    geocoder_ = std::make_unique<location::GazetteerGeocoder>(env_.mainLoop);
    service::ReverseGeocoder::setShared(geocoder_.get());
  }
}

AppDelegate::~AppDelegate() {
  // Screens and managers hold pointers into the context: tear down from the top.
  tabBarController_.reset();
  sharing_.reset();
  pushHandler_.reset();
  syncManager_.reset();
  credentialsProvider_.reset();
  credentialsManager_.reset();
  errorManager_.reset();
  keychain_.reset();
  locationManager_.reset();
  gameManager_.reset();
  applicationManager_.reset();
  context_.reset();
  panoramaFileCleaner_.reset();
  coordinator_.reset();
  if (geocoder_ && service::ReverseGeocoder::shared() == geocoder_.get()) {
    service::ReverseGeocoder::setShared(nullptr);
  }
}

void AppDelegate::fatal(const std::string& message) {
  LOG(ERROR) << message;
  env_.terminate(message);
}

store::PersistentStoreCoordinator* AppDelegate::persistentStoreCoordinator() {
  if (!coordinator_) {
    creationOrder_.push_back("managedObjectModel");
    auto opened = store::PersistentStoreCoordinator::open(env_.storePath);
    if (!opened) {
      // The store cannot be opened or migrated: no fallback store, no file removed.
      fatal("Unresolved error " + opened.error().message + ", {path = \"" +
            env_.storePath.string() + "\"}");
      return nullptr;
    }
    coordinator_ = std::move(*opened);
    creationOrder_.push_back("persistentStoreCoordinator");
  }
  return coordinator_.get();
}

store::Context* AppDelegate::managedObjectContext() {
  if (!context_) {
    store::PersistentStoreCoordinator* coordinator = persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    context_ = std::make_unique<store::Context>(*coordinator, env_.notes);
    panoramaFileCleaner_ = std::make_unique<PanoramaFileCleaner>(env_.notes, env_.paths.documents);
    creationOrder_.push_back("managedObjectContext");
  }
  return context_.get();
}

store::ApplicationDefaults* AppDelegate::applicationDefaults() {
  if (!applicationDefaults_) {
    store::Context* context = managedObjectContext();
    if (!context) return nullptr;
    auto found = store::Queries::settingsRecord(*context);
    if (!found) {
      LOG(ERROR) << "Unresolved error while fetching " << found.error().message << " {}";
    } else {
      applicationDefaults_ = *found;
    }
    if (!applicationDefaults_) {
      applicationDefaults_ = store::ApplicationDefaults::createNewManagedObjectInContext(*context);
    }
    creationOrder_.push_back("applicationDefaults");
  }
  return applicationDefaults_;
}

ApplicationManager* AppDelegate::applicationManager() {
  if (!applicationManager_) {
    applicationManager_ = std::make_unique<ApplicationManager>(env_.mainLoop);
    creationOrder_.push_back("applicationManager");
  }
  return applicationManager_.get();
}

GameManager* AppDelegate::gameManager() {
  if (!gameManager_) {
    gameManager_ = std::make_unique<GameManager>(env_.notes);
    gameManager_->setApplicationDefaults(applicationDefaults());
    creationOrder_.push_back("gameManager");
  }
  return gameManager_.get();
}

LocationManager* AppDelegate::locationManager() {
  if (!locationManager_) {
    store::Context* context = managedObjectContext();
    if (!context) return nullptr;
    LocationManager::Collaborators c;
    c.context = context;
    c.notes = &env_.notes;
    c.userDefaults = &env_.userDefaults;
    c.source = env_.makeLocationSource ? env_.makeLocationSource()
                                       : location::chooseLocationSource(env_.config, env_.mainLoop);
    c.predefinedPlaces = location::loadPredefinedPlaces();
    c.loop = &env_.mainLoop;
    locationManager_ = std::make_unique<LocationManager>(std::move(c));
    creationOrder_.push_back("locationManager");
  }
  return locationManager_.get();
}

accounts::CredentialsManager* AppDelegate::credentialsManager() {
  if (!credentialsManager_) {
    keychain_ = std::make_unique<platform::Keychain>(
        env_.paths.library / "Keychain", makeSecretStore_ ? makeSecretStore_() : nullptr);
    credentialsManager_ = std::make_unique<accounts::CredentialsManager>(*keychain_, env_.notes);
    credentialsManager_->setApplicationDefaults(applicationDefaults());
    credentialsProvider_ = std::make_unique<CredentialsProviderAdapter>(*credentialsManager_);
    creationOrder_.push_back("credentialsManager");
  }
  return credentialsManager_.get();
}

service::ErrorManager* AppDelegate::errorManager() {
  if (!errorManager_) {
    errorManager_ = std::make_unique<service::ErrorManager>(env_.notes);
    creationOrder_.push_back("errorManager");
  }
  return errorManager_.get();
}

service::SyncManager* AppDelegate::syncManager() {
  if (!syncManager_) {
    store::Context* context = managedObjectContext();
    if (!context) return nullptr;
    std::unique_ptr<service::Reachability> reachability;
    if (env_.makeReachability) reachability = env_.makeReachability(env_.notes);
    syncManager_ = std::make_unique<service::SyncManager>(*context, env_.userDefaults, env_.notes,
                                                          std::move(reachability), env_.mainLoop);
    creationOrder_.push_back("syncManager");
    syncManager_->setApplicationDefaults(applicationDefaults());
    syncManager_->setApplicationManager(applicationManager());
    credentialsManager();
    syncManager_->setCredentialsManager(credentialsProvider_.get());
    syncManager_->setErrorManager(errorManager());
    syncManager_->setGameManager(gameManager());
  }
  return syncManager_.get();
}

service::PushHandler* AppDelegate::pushHandler() {
  if (!pushHandler_) {
    pushHandler_ = std::make_unique<service::PushHandler>(env_.userDefaults);
    credentialsManager();
    pushHandler_->setCredentialsManager(credentialsProvider_.get());
    pushHandler_->setApplicationDefaults(applicationDefaults());
    pushHandler_->setTabContainer(tabBarController()->weakTabContainer());
  }
  return pushHandler_.get();
}

TabBarController* AppDelegate::tabBarController() {
  if (tabBarController_) return tabBarController_.get();
  if (isPad()) {
    tabBarController_ = std::make_unique<TabBarController_Pad>(env_.notes, env_.mainLoop);
  } else {
    tabBarController_ = std::make_unique<TabBarController_Phone>(env_.notes, env_.mainLoop);
  }
  tabBarController_->setDelegate(weak_.get());

  auto remoteList = byIdiom<screens::PanoramaRemoteListViewController_Phone,
                            screens::PanoramaRemoteListViewController_Pad,
                            screens::PanoramaRemoteListViewController>();
  remoteList->setNotificationCenter(env_.notes);
  remoteList->setFeaturedSeed([&defaults = env_.userDefaults] {
    return defaults.integerForKey(store::kDefaultsFeaturedSeedKey);
  });
  viewing::ImageCacher::setSharedCachesDirectory(env_.paths.caches);
  std::unique_ptr<RootScreen> remote = std::move(remoteList);
  std::unique_ptr<RootScreen> explore =
      byIdiom<ExploreViewController_Phone, ExploreViewController_Pad, RootScreen>();
  const auto missionRadius = [&defaults = env_.userDefaults] {
    return defaults.hasKey(store::kDefaultsLocationRadiusKey)
               ? defaults.doubleForKey(store::kDefaultsLocationRadiusKey)
               : store::kDefaultLocationRadiusMeters;
  };
  static_cast<ExploreViewController*>(explore.get())
      ->setMapTiles(explore::mapTileUrlTemplate(env_.config, env_.paths.config / "config.json"),
                    env_.paths.caches);
  static_cast<ExploreViewController*>(explore.get())->setMissionRadius(missionRadius);
  auto camera = std::make_unique<CameraViewController>();
  auto missions = std::make_unique<screens::MissionRemoteListViewController>();
  missions->setRadius(missionRadius);
  auto profile = std::make_unique<ProfileViewController>();
  profile->setNotificationCenter(env_.notes);
  profile->setSettingsEnvironment({env_.config.webUrl, env_.version, &env_.userDefaults});
  RootScreen* all[] = {remote.get(), explore.get(), camera.get(), missions.get(), profile.get()};

  // Injection table: every screen gets the first five; the remote list not the next three; only
  // the camera the application manager. Reading the getters here creates the managers in the
  // launch order.
  for (RootScreen* s : all) {
    s->setLocationManager(locationManager());
    s->setTbc(tabBarController_.get());
    s->setApplicationDefaults(applicationDefaults());
    s->setCredentialsManager(credentialsManager());
    s->setErrorManager(errorManager());
  }
  for (RootScreen* s : all) {
    if (s != remote.get()) {
      s->setManagedObjectContext(managedObjectContext());
      s->setGameManager(gameManager());
      s->setSyncManager(syncManager());
    }
  }
  camera->setApplicationManager(applicationManager());

  std::vector<TabRecord> tabs;
  auto add = [&tabs](std::unique_ptr<ui::ViewController> root, bool modal, const char* image) {
    tabs.push_back({std::make_unique<ui::NavigationController>(std::move(root)), modal, image});
  };
  add(std::move(remote), false, "TabBar-Gallery");
  add(std::move(explore), false, "TabBar-Explore");
  add(std::move(camera), true, "TabBar-Camera");
  add(std::move(missions), false, "TabBar-Missions");
  add(std::move(profile), false, "TabBar-Profile");
  tabBarController_->setViewControllers(std::move(tabs));
  creationOrder_.push_back("tabBarController");
  return tabBarController_.get();
}

bool AppDelegate::didFinishLaunchingWithOptions(const nlohmann::json& launchOptions) {
  // 1-4: the window, its root (building the container, the store stack and the managers), its
  // background and visibility.
  window_ = std::make_unique<ui::Window>(ui::screenBounds());
  window_->setRootViewController(tabBarController());
  window_->setBackgroundColor(ui::Color::white(0.25));
  // 5: user-defaults values (draws a new featured seed; first-install event).
  store::ApplicationDefaults::initializeApplicationDefaults(env_.userDefaults,
                                                            platform::Analytics::shared());
  // 6: the appearance of bars and controls belongs to the drawing host; the headless host has
  // nothing to install.
  // 7-10.
  initializeCurrentLocaleObserver();
  initializeTabBarController();
  initializeSharing();
  registerForRemoteNotifications();
  initializeCrashReporting();
  // 11: first launch of this installation.
  store::ApplicationDefaults* defaults = applicationDefaults();
  if (defaults && defaults->firstTimeLaunch()) {
    defaults->setFirstTimeLaunch(false);
    platform::Application::shared().setIconBadgeNumber(0);
    welcomeAfterLaunch();
    saveContext();
  }
  // 12: usage analytics, on every launch.
  auto& analytics = platform::Analytics::shared();
  analytics.setAppVersion(env_.version);
  analytics.startSession(env_.config.analyticsKey);
  analytics.logEvent(kLaunchRegularEvent);
  // 13: a launch caused by a remote notification handles it now.
  if (launchOptions.is_object()) {
    auto it = launchOptions.find(kLaunchOptionsRemoteNotificationKey);
    if (it != launchOptions.end() && it->is_object()) didReceiveRemoteNotification(*it);
  }
  // 14.
  updateLanguagePreferrences();
  return true;
}

void AppDelegate::initializeCurrentLocaleObserver() {
  localeObserver_ = env_.notes.observe(platform::kCurrentLocaleDidChangeNotification,
                                       [this](const platform::Note&) {
                                         env_.mainLoop.post([weak = weak_.get()] {
                                           if (AppDelegate* self = weak.get())
                                             self->updateLanguagePreferrences();
                                         });
                                       });
}

void AppDelegate::initializeTabBarController() {
  store::ApplicationDefaults* defaults = applicationDefaults();
  const std::int64_t index = defaults ? defaults->lastSelectedTabIndex().value_or(0) : 0;
  tabBarController()->selectViewControllerAtIndex(static_cast<int>(index));
}

void AppDelegate::initializeCrashReporting() {
  auto& reporter = platform::CrashReporter::shared();
  reporter.start(env_.config.crashReporterId);
  std::string name = "-";
  if (store::ApplicationDefaults* defaults = applicationDefaults()) {
    if (store::User* user = defaults->currentUser()) {
      if (auto handle = user->handle(); handle && !handle->empty()) name = *handle;
    }
  }
  reporter.setUserName(name);
}

void AppDelegate::saveContext() {
  if (!context_ || !context_->hasChanges()) return;
  if (Status s = context_->save(); !s) fatal("Unresolved error " + s.error().message + ", {}");
}

void AppDelegate::updateLanguagePreferrences() {
  accounts::CredentialsManager* credentials = credentialsManager();
  if (credentials->credentialsAvailable()) credentials->updateLanguagePreferrences();
}

void AppDelegate::registerForRemoteNotifications() {
  pushHandler()->registerForRemoteNotifications();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<std::uint8_t>& token) {
  pushHandler()->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const std::string& error) {
  pushHandler()->didFailToRegisterForRemoteNotificationsWithError(error);
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& userInfo) {
  pushHandler()->didReceiveRemoteNotification(userInfo);
}

bool AppDelegate::openURL(const std::string& url, const std::string& /*sourceApplication*/) {
  // The platforms' authorisation callbacks (Foursquare, Facebook, Twitter).
  if (sharing_ && sharing_->handleOpenURL(url)) return true;
  VLOG(1) << "openURL ignored: " << url.substr(0, url.find('?'));
  return false;
}

void AppDelegate::initializeSharing() {
  if (sharing_) return;
  auto config = sharing::SocialConfig::load(env_.config, env_.paths.config / "config.json");
  if (!config) {
    LOG(ERROR) << "sharing: " << config.error().message;
    return;
  }
  credentialsManager();  // the keychain
  screens::Sharing::Environment env;
  env.config = std::move(*config);
  env.keychain = keychain_.get();
  env.userDefaults = &env_.userDefaults;
  env.applicationDefaults = applicationDefaults();
  env.locationManager = locationManager();
  env.presenter = tabBarController();
  sharing_ = std::make_unique<screens::Sharing>(std::move(env));
  screens::Sharing::setShared(sharing_.get());
}

void AppDelegate::welcomeAfterLaunch() {
  std::unique_ptr<WelcomeViewController> welcome;
  if (isPad()) {
    welcome = std::make_unique<WelcomeViewController_Pad>();
  } else {
    welcome = std::make_unique<WelcomeViewController_Phone>();
  }
  welcome->setDelegate(weak_.get());
  tabBarController()->presentViewController(std::move(welcome), true);
}

void AppDelegate::dismissWelcomeViewControllerAnimated(bool /*animated*/) {
  tabBarController()->dismissViewControllerAnimated(true);
}

void AppDelegate::dismissWelcomeViewControllerWithCamera() {
  tabBarController()->dismissViewControllerAnimated(false, [weak = weak_.get()] {
    if (AppDelegate* self = weak.get()) {
      self->tabBarController()->presentCameraViewControllerAnimated(false);
    }
  });
}

void AppDelegate::tabBarControllerDidSelectViewController(TabBarController* container,
                                                          ui::NavigationController* selected,
                                                          int index) {
  if (store::ApplicationDefaults* defaults = applicationDefaults()) {
    defaults->setLastSelectedTabIndex(index);
  }
  if (selected == container->activeViewController()) {
    selected->popToRootViewControllerAnimated(true);
  }
}

}  // namespace kv::app
