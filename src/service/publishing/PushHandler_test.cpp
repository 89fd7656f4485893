/*
 * Tests for PushHandler against a recording tab container whose updateStateForPanorama really
 * marks the panorama ready through PanoramaPublisher, so state and save can be checked. Each test
 * starts with one processing panorama with id 42 and a payload whose "image_id" is the string
 * "42". Together the tests cover the sound count, the order of tab calls, the ignored cases, and
 * token storage.
 */
#include "service/publishing/PushHandler.h"

#include <gtest/gtest.h>

#include "service/publishing/testing/PublishingTestSupport.h"

namespace kv::service {
namespace {

using testing::PublishingTest;

// The tab container as the shell implements it, recording the calls.
struct RecordingTabs : TabContainer {
  explicit RecordingTabs(const PanoramaPublisher& p) : publisher(p) {}
  void updateStateForPanorama(store::Panorama* p) override {
    calls.push_back("updateState");
    // A real markReady, so the tests can see the state change to ready and the save.
    publisher.markReady(*p);
  }
  void presentLocalListType(int type) override { calls.push_back("list " + std::to_string(type)); }
  void presentLocalPanoramaViewControllerAnimated(bool, const nlohmann::json& info) override {
    // dump() keeps JSON quoting, so the string id is recorded as detail "42" with the quotes.
    calls.push_back("detail " + info["image_id"].dump());
  }
  void updateLocalPanoramasBadgeWithUserInfo(const nlohmann::json& info) override {
    calls.push_back("badge " + info["aps"]["badge"].dump());
  }
  const PanoramaPublisher& publisher;
  std::vector<std::string> calls;
  // The handler receives its weak pointer from this factory.
  WeakFactory<TabContainer> weak{this};
};

class PushHandlerTest : public PublishingTest {
 protected:
  PushHandlerTest() {
    push_.setCredentialsManager(&credentials_);
    push_.setApplicationDefaults(settings_);
    push_.setTabContainer(tabs_.weak.get());
    push_.setAlertSound([this] { ++sounds_; });
    panorama_ = addPanorama(kStateProcessing);
    panorama_->setPanoramaId(42);
  }
  // The members are built in declaration order, so the publisher exists before tabs_ keeps a
  // reference to it.
  PanoramaPublisher publisher_{defaults_, clock()};
  RecordingTabs tabs_{publisher_};
  PushHandler push_{defaults_};
  store::Panorama* panorama_ = nullptr;
  int sounds_ = 0;
  const nlohmann::json payload_ = {
      {"image_id", "42"}, {"aps", {{"badge", 3}}}, {"shareWhenFinished", true}};
};

TEST_F(PushHandlerTest, ActiveApplicationPlaysTheSoundAndUpdatesBadgesWithoutChangingScreens) {
  push_.didReceiveRemoteNotification(payload_);
  EXPECT_EQ(sounds_, 1);
  EXPECT_EQ(tabs_.calls, (std::vector<std::string>{"badge 3", "updateState"}));
  // Both tab calls happened and the sound played once; the panorama is now ready.
  EXPECT_EQ(panorama_->state(), kStateReady);
  // markReady also saved, so no changes remain.
  EXPECT_FALSE(panorama_->hasChanges()) << "saved";
}

TEST_F(PushHandlerTest, InactiveApplicationOpensThePanorama) {
  platform::Application::shared().setState(platform::ApplicationState::kInactive);
  push_.didReceiveRemoteNotification(payload_);
  EXPECT_EQ(sounds_, 0);
  EXPECT_EQ(tabs_.calls, (std::vector<std::string>{"updateState", "list 0", "detail \"42\""}));
  EXPECT_EQ(panorama_->state(), kStateReady);
}

TEST_F(PushHandlerTest, IgnoredAfterSignOutOrForAnotherPanorama) {
  // Id 7 names no panorama; after that, the credentials are made unavailable for the matching
  // payload, and both cases must leave the tabs untouched.
  push_.didReceiveRemoteNotification({{"image_id", 7}});
  credentials_.available = false;
  push_.didReceiveRemoteNotification(payload_);
  EXPECT_TRUE(tabs_.calls.empty());
  EXPECT_EQ(panorama_->state(), kStateProcessing);
}

TEST_F(PushHandlerTest, RegistrationKeepsTheTokenForPublishing) {
  push_.registerForRemoteNotifications();
  EXPECT_EQ(platform::Application::shared().registeredNotificationTypes(),
            platform::kBadge | platform::kSound | platform::kAlert);
  push_.didRegisterForRemoteNotificationsWithDeviceToken({1, 2, 3});
  // The publisher reads the stored bytes {1, 2, 3} back as their Base64 text.
  EXPECT_EQ(publisher_.deviceToken(), "AQID");
  push_.didFailToRegisterForRemoteNotificationsWithError("no service");
  EXPECT_EQ(publisher_.deviceToken(), "AQID") << "an earlier token stays";
  // The log must not contain the Base64 form of the token.
  EXPECT_EQ(logs().joined().find("AQID"), std::string::npos) << "the token is not logged";
}

}  // namespace
}  // namespace kv::service
