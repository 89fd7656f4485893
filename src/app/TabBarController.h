// TabBarController: the application's frame. A dark strip of five buttons switches between four
// navigation stacks; the middle button presents the camera instead. The container routes
// application-wide requests to the right tab (open the camera, open the local gallery, show a
// push-notified panorama, present sign-in, show a reward banner), keeps the local-gallery badge
// on the profile button and the application icon, and closes everything when the service
// rejects the user's credentials.
//
// Lives on the main thread; owned by AppDelegate for the life of the process. Owns its tab
// records (hence the navigation stacks and their screens).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/RootScreens.h"
#include "app/TabBarDark.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "service/publishing/PushHandler.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"

namespace kv::app {

class TabBarController;

struct TabRecord {
  std::unique_ptr<ui::NavigationController> viewController;
  bool presentModally = false;
  std::string image;  // base name of the tab images
};

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual void tabBarControllerDidSelectViewController(TabBarController* /*container*/,
                                                       ui::NavigationController* /*selected*/,
                                                       int /*index*/) {}
};

class TabBarController : public ui::ViewController,
                         public TabBarDarkDataSource,
                         public TabBarDarkDelegate,
                         public service::TabContainer {
 public:
  TabBarController(platform::NotificationCenter& notes, platform::RunLoop& mainLoop);
  ~TabBarController() override;

  void setDelegate(WeakPtr<TabBarControllerDelegate> d) { delegate_ = d; }
  // Where the container hears of rewards and tells that it showed a banner.
  platform::NotificationCenter& notificationCenter() const { return notes_; }
  void setViewControllers(std::vector<TabRecord> records);
  const std::vector<TabRecord>& viewControllers() const { return records_; }
  ui::NavigationController* activeViewController() const { return activeViewController_; }
  TabBarDark* tabBar() {
    view();
    return tabBar_;
  }

  void selectViewControllerAtIndex(int index);
  void presentCameraViewControllerAnimated(bool animated);
  void presentLocalListType(ProfileViewController::ListType type);
  void presentLocalListType(int type) override {
    presentLocalListType(static_cast<ProfileViewController::ListType>(type));
  }
  void presentLocalPanoramaViewControllerAnimated(bool animated,
                                                  const nlohmann::json& userInfo) override;
  void presentCredentialsModally();
  void updateStateForPanorama(store::Panorama* panorama) override;
  void updateLocalPanoramasBadgeWithCount(int count);
  void clearLocalPanoramasBadge() { updateLocalPanoramasBadgeWithCount(0); }
  void shouldUpdateLocalPanoramaBadgeToMatchApplicationIcon();
  void updateLocalPanoramasBadgeWithUserInfo(const nlohmann::json& userInfo) override;
  void dismissAllModalViewControllers();
  void showBanner(const platform::Note& note);

  WeakPtr<service::TabContainer> weakTabContainer() const { return weak_.get(); }

  std::vector<ui::ViewController*> childViewControllers() const override {
    if (!activeViewController_) return {};
    return {activeViewController_};
  }
  void viewDidLayoutSubviews() override;

  // The banner on show (headless): empty title when none.
  const std::string& bannerTitle() const { return bannerTitle_; }

  // TabBarDarkDataSource / TabBarDarkDelegate
  std::string imageFor(int index, ControlState state) override;
  void touchUpInsideItemAtIndex(int index) override;

  // The first tab whose root screen is a T, or nullptr.
  template <typename T>
  T* rootScreen(int* indexOut = nullptr) const {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (auto* s = dynamic_cast<T*>(records_[i].viewController->rootViewController())) {
        if (indexOut) *indexOut = static_cast<int>(i);
        return s;
      }
    }
    return nullptr;
  }

 protected:
  void viewDidLoad() override;
  virtual double itemWidth() const { return 64; }

 private:
  void didChangeFromViewController(ui::NavigationController* from, ui::NavigationController* to);
  bool isShowingLocalPanoramaList() const;

  platform::NotificationCenter& notes_;
  platform::RunLoop& mainLoop_;
  std::vector<TabRecord> records_;
  ui::NavigationController* activeViewController_ = nullptr;
  TabBarDark* tabBar_ = nullptr;
  WeakPtr<TabBarControllerDelegate> delegate_;
  std::string bannerTitle_;
  ui::BannerView* banner_ = nullptr;
  platform::OneShotTimer bannerTimer_;
  std::vector<platform::Subscription> subscriptions_;
  WeakFactory<TabBarController> weak_{this};  // keep last
};

class TabBarController_Phone : public TabBarController {
 public:
  using TabBarController::TabBarController;
};

class TabBarController_Pad : public TabBarController {
 public:
  using TabBarController::TabBarController;

 protected:
  double itemWidth() const override { return 84; }
};

}  // namespace kv::app
