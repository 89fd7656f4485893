#include "RemoteTour.h"

#include <chrono>
#include <memory>
#include <vector>

#include "app/TabBarController.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaRemoteScreens.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"

namespace kv::desktop {
namespace {

std::shared_ptr<service::PanoramaCache> tourPanorama(int i) {
  static const char* const kTitles[] = {"Harbour at dawn", "Old town square", "Frozen lake",
                                        "Market hall",     "Castle hill",     "River bend"};
  return std::make_shared<service::PanoramaCache>(
      nlohmann::json{{"panorama_id", 100 + i},
                     {"title", kTitles[i % 6]},
                     {"description", "A calm morning by the water, boats still moored."},
                     {"url", "https://127.0.0.1:8443/p/" + std::to_string(100 + i)},
                     {"handle", "Tour" + std::to_string(100 + i)},
                     {"author", {{"username", "Bob Example"}, {"handle", "bob"}}},
                     {"location", {{"lat", 46.05}, {"lng", 14.5}, {"title", "Ljubljana"}}},
                     {"tags", {"harbour", "sunrise"}},
                     {"favorite_users", {{{"username", "Ann"}, {"handle", "ann"}}}}});
}

class TourScore : public screens::ScoreScreenDelegate {
 public:
  void scoreViewControllerDidFinish() override {}
};

}  // namespace

void remoteScreensTour(app::AppDelegate& app, ui::testing::ScreenDriver& screen,
                       const std::function<void(std::string)>& shot,
                       const std::function<void()>& settle) {
  auto* tbc = app.tabBarController();
  // The missions tab asked for a position when it showed; the tour has none.
  while (screen.alerts().top()) screen.alerts().tapButton(0);
  // The gallery with a page of panoramas, and its filter panel.
  tbc->selectViewControllerAtIndex(0);
  auto* gallery = tbc->rootScreen<screens::PanoramaRemoteListViewController>();
  screens::RemotePanoramas page;
  for (int i = 0; i < 6; ++i) page.push_back(tourPanorama(i));
  gallery->showPanoramas(page);
  shot("");
  gallery->toggleFilter();
  shot("PanoramaRemoteListViewController-filters");
  gallery->toggleFilter();
  // Its detail, information and the lists the information reaches.
  screens::openRemotePanoramaDetail(gallery->collaborators(), page[0], "Gallery");
  // The page opened (the tour's opener only records it): its view fades in over 350 ms.
  auto* detail =
      dynamic_cast<screens::PanoramaRemoteDetailViewController*>(screen.window().topViewController());
  if (ui::WebView* web = detail ? detail->webView() : nullptr) {
    auto& loop = app.environment().mainLoop;
    for (int i = 0; i < 100 && web->alpha() < 1; ++i) {
      loop.waitForDueTask(std::chrono::milliseconds(20));
      loop.runUntilIdle();
    }
  }
  shot("");
  screen.tap("Share");
  shot("PanoramaRemoteDetailViewController-share");
  screen.alerts().tapButton("Cancel");
  tbc->dismissViewControllerAnimated(false);
  settle();
  screens::pushRemotePanoramaInfo(gallery->collaborators(), gallery->navigationController(),
                                  page[1], "Gallery");
  shot("");
  gallery->navigationController()->pushViewController(
      std::make_unique<screens::UserFavoriteListViewController>(gallery->collaborators(), page[1]),
      false);
  shot("");
  gallery->navigationController()->popToRootViewControllerAnimated(false);
  settle();
  // A mission and the congratulation after a submission.
  tbc->selectViewControllerAtIndex(3);
  while (screen.alerts().top()) screen.alerts().tapButton(0);
  auto* missions = tbc->rootScreen<screens::MissionRemoteListViewController>();
  auto mission = std::make_shared<service::MissionCache>(
      nlohmann::json{{"mission_id", 9},
                     {"title", "Old town square"},
                     {"description", "Shoot the square at dusk, with the fountain in the middle."},
                     {"location", {{"lat", 46.05}, {"lng", 14.5}, {"title", "Ljubljana"}}},
                     {"distance", 420}});
  missions->navigationController()->pushViewController(
      std::make_unique<screens::MissionRemoteDetailViewController>(missions->collaborators(),
                                                                   mission, 1000),
      false);
  shot("");
  TourScore done;
  missions->navigationController()->pushViewController(
      std::make_unique<screens::ScoreRemoteViewController>(missions->collaborators(), 42, nullptr,
                                                           "Old town square", done),
      false);
  shot("");
  missions->navigationController()->popToRootViewControllerAnimated(false);
  settle();
  // The profile's missions and ranking, and the settings.
  tbc->selectViewControllerAtIndex(4);
  auto* profile = tbc->rootScreen<app::ProfileViewController>();
  profile->setListType(app::ProfileViewController::ListType::kMissions);
  shot("MissionLocalListViewController");
  profile->setListType(app::ProfileViewController::ListType::kScore);
  shot("ScoreLocalViewController");
  profile->setListType(app::ProfileViewController::ListType::kLocalPanoramas);
  profile->presentSettings();
  shot("");
  tbc->dismissViewControllerAnimated(false);
  settle();
}

}  // namespace kv::desktop
