// Test fixture for the screens that talk to the service: the whole application launched on a
// scratch home against the loopback service, a location source the test drives, the analytics
// events recorded, and helpers that tap through the window by the texts on screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/CredentialsManager.h"
#include "app/AppDelegate.h"
#include "location/testing/LocationTestSupport.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/EventSink.h"
#include "screens/CredentialsViewController.h"
#include "screens/testing/TestAppEnvironment.h"
#include "service/api/testing/APIClientTestSupport.h"
#include "ui/NavigationController.h"
#include "ui/testing/ScreenDriver.h"
#include "viewing/ImageCacher.h"

namespace kv::screens::testing {

class AppScreensTest : public service::testing::ServiceTest {
 protected:
  AppScreensTest() {
    platform::Application::shared().reset();
    paths_ = platform::Paths::underHome(tempPath());
    EXPECT_TRUE(paths_.ensureCreated());
    viewing::ImageCacher::setSharedCachesDirectory(paths_.caches);
  }
  ~AppScreensTest() override {
    screen_.reset();
    app_.reset();
  }

  // Launches past the welcome screen onto tab `tab`.
  void launch(int tab = 0) {
    screen_.reset();
    app_.reset();
    app_ = std::make_unique<app::AppDelegate>(
        testAppEnvironment(paths_, config_, loop(), notes(), defaults_, [this] {
          auto source = std::make_unique<location::testing::ManualLocationSource>();
          source->enabled = locationEnabled_;
          location_ = source.get();
          return source;
        }));
    app_->didFinishLaunchingWithOptions();
    loop().runUntilIdle();
    screen_ = std::make_unique<ui::testing::ScreenDriver>(*app_->window());
    if (screen_->find("ENJOY PANORAMAS")) tap("ENJOY PANORAMAS");
    app_->tabBarController()->selectViewControllerAtIndex(tab);
    settle();
  }
  void settle() {
    loop().runUntilIdle();
    app_->window()->refresh();
  }
  void tap(const std::string& text) {
    ASSERT_TRUE(screen_->tap(text)) << "nothing to tap for \"" << text << "\"";
    settle();
  }
  // Waits for the `n`th request (1-based) and returns it.
  kv::testing::ReceivedRequest request(std::size_t n) {
    EXPECT_TRUE(server().waitForRequests(n));
    auto all = server().requests();
    return all.size() >= n ? all[n - 1] : kv::testing::ReceivedRequest{};
  }
  // The requests to `path` among those after the first `since`, once `count` of them arrived.
  std::vector<kv::testing::ReceivedRequest> requestsToPath(const std::string& path,
                                                           std::size_t since, std::size_t count) {
    std::vector<kv::testing::ReceivedRequest> out;
    runUntil([&] {
      out.clear();
      auto all = server().requests();
      for (std::size_t i = since; i < all.size(); ++i) {
        if (all[i].path == path) out.push_back(all[i]);
      }
      return out.size() >= count;
    });
    EXPECT_GE(out.size(), count) << path;
    out.resize(count);
    return out;
  }
  ui::ViewController* top() { return app_->window()->topViewController(); }
  ui::RecordingAlertPresenter& alerts() { return screen_->alerts(); }
  // Signs in through the sign-in screen on show.
  void signInOnScreen() {
    server().replyNext(200, R"({"username": "Ann", "handle": "ann"})");
    ASSERT_TRUE(screen_->tap("Login"));
    ASSERT_TRUE(screen_->typeInto("Email", "ann@example.org"));
    ASSERT_TRUE(screen_->typeInto("Password", "secret"));
    tap("Done");
    ASSERT_TRUE(runUntil([&] { return !dynamic_cast<CredentialsViewController*>(top()); }));
    settle();
  }
  // Signs in without going through the screens (the settings record and the keychain entry).
  void signInDirectly() {
    auto* credentials = app_->credentialsManager();
    ASSERT_TRUE(credentials->completeSignInWithEmail("ann@example.org", "secret", "Ann", "ann",
                                                     /*credentialsType=*/1));
    settle();
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& r : const_cast<AppScreensTest*>(this)->analytics().records())
      out.push_back(r.value("name", ""));
    return out;
  }
  bool logged(const std::string& name) const {
    for (const auto& n : eventNames()) {
      if (n == name) return true;
    }
    return false;
  }

  platform::Paths paths_;
  platform::Config config_;  // the application's configuration at launch
  platform::UserDefaults defaults_;
  bool locationEnabled_ = false;
  location::testing::ManualLocationSource* location_ = nullptr;
  std::unique_ptr<app::AppDelegate> app_;
  std::unique_ptr<ui::testing::ScreenDriver> screen_;
};

// A page of `count` published panoramas numbered from `first`, as the service lists them.
inline std::string panoramaPage(int first, int count, std::int64_t total = 100) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = first; i < first + count; ++i) {
    list.push_back({{"panorama_id", i},
                    {"title", "Pano " + std::to_string(i)},
                    {"url", "https://www.kelvora.com/p/" + std::to_string(i)},
                    {"author", {{"username", "Bob"}, {"handle", "bob"}}},
                    {"location", {{"lat", 46.05}, {"lng", 14.5}}},
                    {"tags", {"sea side", "harbour"}}});
  }
  return nlohmann::json{{"panoramas_count", total}, {"panoramas", list}}.dump();
}

}  // namespace kv::screens::testing
