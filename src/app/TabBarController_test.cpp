/*
 * Exercises the tab container through the same strip path a tap takes, with five tabs in strip
 * order: gallery, explore, camera (modal, and the strip's middle button), missions, profile. A
 * recording delegate logs each selection and whether the stack was already active at that moment.
 * The shared application is reset per fixture so the icon badge starts at zero. The tests cover
 * camera presentation, explore routing, re-tap detection, badge rules, the credentials reset and
 * the banner's ten-second life.
 */
#include "app/TabBarController.h"

#include <gtest/gtest.h>

#include "app/AppKeys.h"
#include "platform/Application.h"
#include "platform/testing/TestMain.h"
#include "screens/ExploreScreen.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaRemoteScreens.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"
#include "ui/NavigationController.h"

namespace kv::app {
namespace {

class RecordingDelegate : public TabBarControllerDelegate {
 public:
  void tabBarControllerDidSelectViewController(TabBarController* c, ui::NavigationController* nav,
                                               int index) override {
    selected.push_back(index);
    // True means the selected stack was already active when the delegate heard, i.e. a re-tap.
    wasActive.push_back(c->activeViewController() == nav);
  }
  std::vector<int> selected;
  std::vector<bool> wasActive;
  WeakFactory<RecordingDelegate> weak{this};
};

class TabBarControllerTest : public kv::testing::MainLoopTest {
 protected:
  TabBarControllerTest() {
    // The icon badge lives on the shared application and would otherwise carry over between tests.
    platform::Application::shared().reset();
    std::vector<TabRecord> tabs;
    auto add = [&](std::unique_ptr<ui::ViewController> root, bool modal, const char* image) {
      tabs.push_back({std::make_unique<ui::NavigationController>(std::move(root)), modal, image});
    };
    add(std::make_unique<PanoramaRemoteListViewController_Phone>(), false, "TabBar-Gallery");
    // The shell's tests never reach a service: the explore tab's feed answers nothing.
    auto explore = std::make_unique<ExploreViewController_Phone>();
    explore->setExploreFeed([](auto&&...) {});
    add(std::move(explore), false, "TabBar-Explore");
    // Index 2 is both the modal record and the strip's middle button (5 / 2), so a tap there
    // presents the camera.
    add(std::make_unique<CameraViewController>(), true, "TabBar-Camera");
    add(std::make_unique<MissionRemoteListViewController>(), false, "TabBar-Missions");
    add(std::make_unique<ProfileViewController>(), false, "TabBar-Profile");
    tbc.setViewControllers(std::move(tabs));
    tbc.setDelegate(delegate.weak.get());
  }
  ui::NavigationController* nav(int i) { return tbc.viewControllers()[i].viewController.get(); }

  // Built on the fixture's notification centre and run loop, so posts and `loop().advance` reach
  // the container's subscriptions and banner timer.
  TabBarController_Phone tbc{notes(), loop()};
  RecordingDelegate delegate;
};

TEST_F(TabBarControllerTest, CameraButtonPresentsWithoutChangingTheActiveTab) {
  tbc.selectViewControllerAtIndex(1);
  ASSERT_EQ(tbc.activeViewController(), nav(1));
  tbc.selectViewControllerAtIndex(2);
  // Touching the camera button leaves both the active stack and the strip's selection on index 1.
  EXPECT_EQ(tbc.activeViewController(), nav(1));
  EXPECT_EQ(tbc.tabBar()->selectedIndex(), 1);
  EXPECT_EQ(tbc.rootScreen<CameraViewController>()->cameraPresentations(), 1);
  // The modal branch returns before the delegate call, so only the first selection is logged.
  EXPECT_EQ(delegate.selected, std::vector<int>{1});
}

// Explore's pins open what the other tabs open (a mission's screen pushed on the explore tab, a
// published panorama's detail over the tabs), and a mission's "Shoot a new panorama" opens the
// shooting screen for that mission.
TEST_F(TabBarControllerTest, ExplorePinsAndMissionShootingOpenTheOtherTabsScreens) {
  // The explore screen is given the container so its item routing can reach the other tabs.
  tbc.rootScreen<ExploreViewController>()->setTbc(&tbc);
  tbc.selectViewControllerAtIndex(1);  // the explore tab's view loads
  auto mission = std::make_shared<service::MissionCache>(
      nlohmann::json{{"mission_id", 7}, {"title", "Old town square"}});
  auto screen = screens::makeExploreItemScreen(mission);
  EXPECT_NE(dynamic_cast<screens::MissionRemoteDetailViewController*>(screen.get()), nullptr);
  auto panorama = std::make_shared<service::PanoramaCache>(
      nlohmann::json{{"panorama_id", 9}, {"title", "Harbour"}});
  // A panorama item yields no screen to push; instead its detail is presented over the container
  // inside a navigation stack.
  EXPECT_EQ(screens::makeExploreItemScreen(panorama), nullptr) << "presented, not pushed";
  auto* presented = dynamic_cast<ui::NavigationController*>(tbc.presentedViewController());
  ASSERT_NE(presented, nullptr);
  EXPECT_NE(dynamic_cast<screens::PanoramaRemoteDetailViewController*>(
                presented->topViewController()),
            nullptr);
  tbc.dismissViewControllerAnimated(false);

  std::shared_ptr<screens::RemoteMission> asked;
  // The replacement factory records which mission the shooting screen was asked for.
  CameraViewController::setShootingScreenFactory(
      [&](const Collaborators&, std::shared_ptr<screens::RemoteMission> m) {
        asked = std::move(m);
        return std::make_unique<ui::ViewController>();
      });
  Collaborators c;
  c.tbc = &tbc;
  ASSERT_TRUE(screens::MissionShooting::hook());
  screens::MissionShooting::hook()(c, mission);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->missionId(), 7);
  EXPECT_NE(tbc.presentedViewController(), nullptr);
  tbc.dismissViewControllerAnimated(false);
  // Clearing the factory also clears the mission-shooting hook, as the next check shows.
  CameraViewController::setShootingScreenFactory(nullptr);
  EXPECT_FALSE(screens::MissionShooting::hook());
}

TEST_F(TabBarControllerTest, DelegateHearsBeforeTheSwitchSoARetapIsRecognised) {
  tbc.selectViewControllerAtIndex(3);
  tbc.selectViewControllerAtIndex(3);
  EXPECT_EQ(delegate.selected, (std::vector<int>{3, 3}));
  // First selection: the stack was not yet active (false). Second: it already was (true), because
  // the delegate hears before the switch.
  EXPECT_EQ(delegate.wasActive, (std::vector<bool>{false, true}));
  EXPECT_EQ(tbc.imageFor(3, ControlState::kSelected), "TabBar-Missions-Selected.png");
}

TEST_F(TabBarControllerTest, BadgeFollowsPushUnlessTheLocalListIsShowing) {
  tbc.selectViewControllerAtIndex(0);
  tbc.updateLocalPanoramasBadgeWithUserInfo({{"aps", {{"badge", 3}}}});
  EXPECT_EQ(platform::Application::shared().iconBadgeNumber(), 3);
  EXPECT_EQ(tbc.tabBar()->buttonAtIndex(4)->badgeCount(), 3);
  EXPECT_FALSE(tbc.tabBar()->buttonAtIndex(4)->viewWithTag(TabBarDark::kBadgeTag)->isHidden());
  // Per this test, the profile tab arrives on its local list, so `didChangeFromViewController`
  // zeroes both the icon and the button.
  tbc.selectViewControllerAtIndex(4);  // profile, showing the local list: clears both
  EXPECT_EQ(platform::Application::shared().iconBadgeNumber(), 0);
  EXPECT_TRUE(tbc.tabBar()->buttonAtIndex(4)->viewWithTag(TabBarDark::kBadgeTag)->isHidden());
  tbc.updateLocalPanoramasBadgeWithUserInfo({{"aps", {{"badge", 5}}}});
  // Push badge 5 is ignored while the local list is visible.
  EXPECT_EQ(platform::Application::shared().iconBadgeNumber(), 0);
}

TEST_F(TabBarControllerTest, BecomingActiveCopiesTheIconBadge) {
  tbc.selectViewControllerAtIndex(1);
  platform::Application::shared().setIconBadgeNumber(2);
  notes().post(platform::kApplicationDidBecomeActiveNotification);
  // Becoming active copies the icon's 2 onto the profile button, since tab 1 is not the local
  // list.
  EXPECT_EQ(tbc.tabBar()->buttonAtIndex(4)->badgeCount(), 2);
}

TEST_F(TabBarControllerTest, UnauthorizedAccessClosesModalsAndPopsEveryTab) {
  tbc.selectViewControllerAtIndex(0);
  nav(0)->pushViewController(std::make_unique<ui::ViewController>(), false);
  nav(3)->pushViewController(std::make_unique<ui::ViewController>(), false);
  tbc.presentViewController(std::make_unique<ui::ViewController>(), false);
  notes().post(kUnauthorizedAccessNotification);
  EXPECT_EQ(tbc.presentedViewController(), nullptr);
  // Depth 1 means only the root screen is left on the stack.
  EXPECT_EQ(nav(0)->depth(), 1u);
  EXPECT_EQ(nav(3)->depth(), 1u);
}

TEST_F(TabBarControllerTest, BannerShowsForTenSecondsUnlessSomethingIsPresented) {
  notes().post(kShowBannerNotification, nullptr, {{"type", 1}, {"title", "Explorer"}});
  EXPECT_EQ(tbc.bannerTitle(), "Explorer");
  // 9999 ms is one short of the ten-second banner life.
  loop().advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(tbc.bannerTitle(), "Explorer");
  loop().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(tbc.bannerTitle(), "");
  tbc.presentViewController(std::make_unique<ui::ViewController>(), false);
  notes().post(kShowBannerNotification, nullptr, {{"type", 1}, {"title", "Hidden"}});
  // A plain presented screen is not a navigation stack, so the banner goes nowhere and the
  // container's title stays empty.
  EXPECT_EQ(tbc.bannerTitle(), "");
}

}  // namespace
}  // namespace kv::app
