/*
 * Tests the delegate's launch in a temporary home: the order in which the lazily created
 * collaborators appear, the five tabs and what their root screens receive, the first-launch
 * welcome and its events, restoring the last tab, the crash reporter's user name, and an
 * unopenable store. Each delegate gets a manual reachability monitor, no location source, and a
 * terminate hook that records the message instead of ending the process. The shared application
 * object is reset for each test, and each launch drains the main loop before anything is checked.
 */
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Files.h"
#include "platform/testing/TestMain.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::app {
namespace {

class AppDelegateTest : public kv::testing::MainLoopTest {
 protected:
  AppDelegateTest() {
    // The shared application is process-wide, so a badge number or idle-timer flag left by an
    // earlier test would leak into this one without the reset.
    platform::Application::shared().reset();
    paths = platform::Paths::underHome(tempPath());
    EXPECT_TRUE(paths.ensureCreated());
  }

  // Runs the main loop until idle after launching, so work the launch queued has run before the
  // test looks.
  std::unique_ptr<AppDelegate> launch(const nlohmann::json& options = nullptr) {
    auto app = makeDelegate();
    app->didFinishLaunchingWithOptions(options);
    loop().runUntilIdle();
    return app;
  }
  std::unique_ptr<AppDelegate> makeDelegate() {
    // Positional fields: the empty store path selects the default documents/KVR.sqlite, and
    // terminate appends to `terminations` so a fatal store error can be checked.
    return std::make_unique<AppDelegate>(AppEnvironment{
        paths, platform::Config{}, loop(), notes(), defaults, {}, "1.2.3",
        [this](const std::string& m) { terminations.push_back(m); },
        [](platform::NotificationCenter& n) {
          return std::make_unique<service::ManualReachability>(n);
        },
        // No location service in these tests (the predefined places answer).
        [] { return std::unique_ptr<platform::LocationSource>(); }});
  }
  // Keeps only analytics records of kind "event", in recorded order, so a test can compare the
  // exact sequence across launches.
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& r : analytics().records()) {
      if (r.value("kind", "") == "event") names.push_back(r["name"]);
    }
    return names;
  }

  platform::Paths paths;
  // Shared by every delegate a test makes, so a second launch sees what the first one wrote.
  platform::UserDefaults defaults;
  std::vector<std::string> terminations;
};

TEST_F(AppDelegateTest, LaunchCreatesTheStackAndManagersInOrder) {
  auto app = launch();
  // The getters create on first read: the location manager pulls in the model, coordinator and
  // context, and wiring the sync manager creates the application manager before the tab container
  // finishes.
  EXPECT_EQ(app->creationOrder(),
            (std::vector<std::string>{"managedObjectModel", "persistentStoreCoordinator",
                                      "managedObjectContext", "locationManager",
                                      "applicationDefaults", "credentialsManager", "errorManager",
                                      "gameManager", "syncManager", "applicationManager",
                                      "tabBarController"}));
  EXPECT_TRUE(std::filesystem::exists(paths.documents / "KVR.sqlite"));
  EXPECT_EQ(platform::Application::shared().registeredNotificationTypes(), 7);
  const auto& tabs = app->tabBarController()->viewControllers();
  ASSERT_EQ(tabs.size(), 5u);
  auto* camera = dynamic_cast<CameraViewController*>(tabs[2].viewController->rootViewController());
  ASSERT_NE(camera, nullptr);
  // The camera tab, index 2, is presented modally rather than shown inside the container.
  EXPECT_TRUE(tabs[2].presentModally);
  EXPECT_EQ(camera->collaborators().applicationManager, app->applicationManager());
  auto* remote = dynamic_cast<RootScreen*>(tabs[0].viewController->rootViewController());
  // The root screen of tab 0 gets the credentials manager and defaults, but neither the context
  // nor the sync manager.
  EXPECT_EQ(remote->collaborators().managedObjectContext, nullptr);  // not injected there
  EXPECT_EQ(remote->collaborators().syncManager, nullptr);
  EXPECT_EQ(remote->collaborators().credentialsManager, app->credentialsManager());
  EXPECT_EQ(camera->collaborators().syncManager, app->syncManager());
  EXPECT_EQ(remote->collaborators().applicationDefaults, app->applicationDefaults());
}

TEST_F(AppDelegateTest, FirstLaunchWelcomesOnceAndSendsBothEvents) {
  // Set beforehand so the test can see the first launch reset the badge to 0.
  platform::Application::shared().setIconBadgeNumber(4);
  {
    auto app = launch();
    EXPECT_NE(dynamic_cast<WelcomeViewController*>(
                  app->tabBarController()->presentedViewController()), nullptr);
    EXPECT_EQ(platform::Application::shared().iconBadgeNumber(), 0);
    EXPECT_FALSE(app->applicationDefaults()->firstTimeLaunch());
    // No pending changes means the first-launch flag was saved as soon as it was cleared.
    EXPECT_FALSE(app->managedObjectContext()->hasChanges()) << "saved at once";
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"APPLICATION-LAUNCH-INITIAL",
                                                      "APPLICATION-LAUNCH-REGULAR"}));
    EXPECT_EQ(defaults.doubleForKey(store::kDefaultsLocationRadiusKey), 1000.0);
  }
  // Same paths and defaults: the first-launch flag is already off, so no welcome appears and only
  // one more regular launch event is recorded.
  auto again = launch();
  EXPECT_EQ(again->tabBarController()->presentedViewController(), nullptr);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"APPLICATION-LAUNCH-INITIAL",
                                                    "APPLICATION-LAUNCH-REGULAR",
                                                    "APPLICATION-LAUNCH-REGULAR"}));
}

TEST_F(AppDelegateTest, WelcomeWithCameraDismissesThenPresentsTheCamera) {
  auto app = launch();
  auto* welcome =
      dynamic_cast<WelcomeViewController*>(app->tabBarController()->presentedViewController());
  ASSERT_NE(welcome, nullptr);
  // The welcome must be gone before the camera is presented, and the camera is presented exactly
  // once.
  welcome->continueWithShooting();
  EXPECT_EQ(app->tabBarController()->presentedViewController(), nullptr);
  EXPECT_EQ(app->tabBarController()->rootScreen<CameraViewController>()->cameraPresentations(), 1);
}

TEST_F(AppDelegateTest, LastTabIsRestoredAndARetapPopsToRoot) {
  {
    auto app = launch();
    TabBarController* tbc = app->tabBarController();
    tbc->selectViewControllerAtIndex(3);
    auto* missions = tbc->viewControllers()[3].viewController.get();
    missions->pushViewController(std::make_unique<ui::ViewController>(), false);
    // Selecting the already active tab again pops its navigation stack back to the root, so the
    // depth falls from 2 to 1.
    tbc->selectViewControllerAtIndex(3);
    EXPECT_EQ(missions->depth(), 1u);
    // Entering the background saves the context, which is how the next launch finds tab 3 to
    // restore.
    app->applicationDidEnterBackground();
  }
  auto app = launch();
  EXPECT_EQ(app->tabBarController()->activeViewController(),
            app->tabBarController()->viewControllers()[3].viewController.get());
}

TEST_F(AppDelegateTest, CrashReporterUserNameIsTheHandleOrADash) {
  const struct {
    std::optional<std::string> handle;
    const char* expected;
  } cases[] = {{std::nullopt, "-"}, {"", "-"}, {"maria", "maria"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    {
      // Not launched: reading the defaults builds the store stack on its own, and saving makes the
      // current user visible to the next launch.
      auto app = makeDelegate();
      auto* defaults = app->applicationDefaults();
      store::User* user = nullptr;
      if (c.handle) {
        user = defaults->userWithEmail("someone@example.org");
        user->setHandle(*c.handle);
      }
      defaults->setCurrentUser(user);
      app->saveContext();
    }
    // A fresh launch against the saved store sets the crash reporter's name; the returned delegate
    // is discarded.
    launch();
    EXPECT_EQ(platform::CrashReporter::shared().userName(), c.expected);
  }
}

TEST_F(AppDelegateTest, UnopenableStoreTerminatesAndKeepsTheFile) {
  const auto storeFile = paths.documents / "KVR.sqlite";
  // A file that is not a database sits where the store is expected.
  std::ofstream(storeFile) << "this is not a database, but it is the user's file";
  auto before = platform::readFile(storeFile);
  auto app = makeDelegate();
  // The terminate hook records instead of exiting, so the getter comes back with null rather than
  // a context.
  EXPECT_EQ(app->managedObjectContext(), nullptr);
  ASSERT_EQ(terminations.size(), 1u);
  // rfind from position 0 returns 0 only when the message begins with "Unresolved error ".
  EXPECT_EQ(terminations[0].rfind("Unresolved error ", 0), 0u) << terminations[0];
  // The bytes are unchanged: a failed open leaves the user's file in place.
  EXPECT_EQ(platform::readFile(storeFile).value(), before.value());
}

}  // namespace
}  // namespace kv::app
