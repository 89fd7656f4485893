/*
 * Walks the app through the gallery, a panorama's detail, share sheet, information and favourites,
 * then a mission's detail and score, then the profile's lists and settings, calling `shot` at each
 * stop. Every record is built on the spot: remote panoramas and a mission as JSON-backed caches,
 * and a completed mission with its submitted panorama in the store, which is deleted again once
 * its shots are taken. After each dismissal or pop, `settle` runs before the next screen is
 * reached. Where a fade must finish first, the main loop is pumped in 20 ms rounds, capped at 100.
 */
#include "RemoteTour.h"

#include <chrono>
#include <memory>
#include <vector>

#include "app/TabBarController.h"
#include "screens/MissionScreens.h"
#include "screens/PanoramaRemoteScreens.h"
#include "ui/NavigationController.h"
#include "store/Context.h"
#include "store/LocationMission.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "ui/Overlays.h"
#include "ui/RefreshTableView.h"

namespace kv::desktop {
namespace {

// Ids run from 100 and titles cycle through six, so for i = 7 the id is 107, the handle "Tour107"
// and the title "Old town square" (7 % 6 = 1).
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

// The score screen takes a delegate by reference; finishing is ignored because the tour pops the
// screen itself.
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
  // Six panoramas; page[0] feeds the detail and page[1] the information and favourites screens
  // below.
  for (int i = 0; i < 6; ++i) page.push_back(tourPanorama(i));
  gallery->showPanoramas(page);
  shot("");
  // Pulled down: the refresh header while the first page loads again.
  if (auto* table = dynamic_cast<ui::RefreshTableView*>(gallery->tableView())) {
    table->beginRefreshing();
    shot("PanoramaRemoteListViewController-refreshing");
    gallery->showPanoramas(page);
  }
  gallery->toggleFilter();
  shot("PanoramaRemoteListViewController-filters");
  // The second toggle closes the filter panel again, so the detail below is opened from the plain
  // list.
  gallery->toggleFilter();
  // Its detail, information and the lists the information reaches.
  screens::openRemotePanoramaDetail(gallery->collaborators(), page[0], "Gallery");
  // The page opened (the tour's opener only records it): its view fades in over 350 ms.
  auto* detail = dynamic_cast<screens::PanoramaRemoteDetailViewController*>(
      screen.window().topViewController());
  if (ui::WebView* web = detail ? detail->webView() : nullptr) {
    auto& loop = app.environment().mainLoop;
    // Each round waits at most 20 ms for a due task and then runs the loop until idle; a 350 ms
    // fade ends in about 18 rounds, and 100 rounds cap the wait near 2 s.
    for (int i = 0; i < 100 && web->alpha() < 1; ++i) {
      loop.waitForDueTask(std::chrono::milliseconds(20));
      loop.runUntilIdle();
    }
  }
  shot("");
  // A tap on the viewer fades the bars out (and the next one brings them back).
  auto waitForBars = [&](double alpha) {
    auto* nav = detail ? detail->navigationController() : nullptr;
    auto& loop = app.environment().mainLoop;
    for (int i = 0; nav && i < 100 && nav->navigationBar()->alpha() != alpha; ++i) {
      loop.waitForDueTask(std::chrono::milliseconds(20));
      loop.runUntilIdle();
    }
  };
  if (detail) {
    screen.tap(detail->webView());
    waitForBars(0);
    shot("PanoramaRemoteDetailViewController-bars-hidden");
    // The second tap brings the bars back, so the share button can be tapped by its title.
    screen.tap(detail->webView());
    waitForBars(1);
  }
  screen.tap("Share");
  shot("PanoramaRemoteDetailViewController-share");
  // The share sheet is answered through its "Cancel" button before the presented detail is
  // dismissed from the tab bar controller.
  screen.alerts().tapButton("Cancel");
  tbc->dismissViewControllerAnimated(false);
  settle();
  screens::pushRemotePanoramaInfo(gallery->collaborators(), gallery->navigationController(),
                                  page[1], "Gallery");
  shot("");
  // The favourites list is pushed over the information screen, and both are popped together by the
  // pop to root below.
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
  // `done` lives until the function returns, which is after the score screen that refers to it has
  // been popped.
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
  profile->navigationController()->popToRootViewControllerAnimated(false);  // earlier shots
  settle();
  profile->setListType(app::ProfileViewController::ListType::kMissions);
  shot("MissionLocalListViewController");
  // A completed mission: its row's actions and its detail with what was submitted for it.
  store::Context& store = *app.managedObjectContext();
  // The mission id 9 matches the remote mission above, and the panorama is added to the mission's
  // panoramas, so the completed mission's detail has a submission to show.
  auto* submitted = store::Panorama::createNewManagedObjectInContext(store);
  submitted->setTitle("Old town square at dusk");
  submitted->setState(5);
  submitted->setHandle("Tour200");
  submitted->setDateCreated(std::chrono::system_clock::now());
  auto* completed = store::Mission::createNewManagedObjectInContext(store);
  completed->setTitle("Old town square");
  completed->setMissionId(9);
  completed->setDateCreated(std::chrono::system_clock::now());
  completed->setUser(app.applicationDefaults()->currentUser());
  completed->location()->setLat(46.05);
  completed->location()->setLng(14.5);
  completed->location()->setTitle("Ljubljana");
  completed->addPanoramasObject(submitted);
  submitted->setUser(app.applicationDefaults()->currentUser());
  (void)store.save();
  // Lets the profile's mission list pick up the saved records before its row count is read.
  settle();
  // These shots are skipped when the list has no rows.
  if (auto* list = profile->missionList(); list && list->count() > 0) {
    screen.swipeRow(list->tableView(), {0, 0});
    shot("MissionLocalListViewController-actions");
    // The revealed actions are closed before the mission opens, so the list is back in its plain
    // state when it is popped to.
    list->tableView()->closeRevealedRow();
    list->openMission(0);
    if (auto* shown = dynamic_cast<screens::MissionRemoteDetailViewController*>(
            screen.window().topViewController());
        shown && !shown->submitted().empty()) {
      // Scrolls to the first row of section 3 only when the detail has submissions, so they are in
      // view; otherwise the shot shows the top.
      shown->tableView()->scrollToRowAtIndexPath({3, 0});
      settle();
    }
    shot("MissionRemoteDetailViewController-completed");
    profile->navigationController()->popToRootViewControllerAnimated(false);
    settle();
  }
  // Removes the tour's mission and panorama, so the score and local panorama screens that follow
  // do not list them.
  store.deleteObject(completed);
  store.deleteObject(submitted);
  (void)store.save();
  settle();
  profile->setListType(app::ProfileViewController::ListType::kScore);
  shot("ScoreLocalViewController");
  profile->setListType(app::ProfileViewController::ListType::kLocalPanoramas);
  // Settings are presented from the local panoramas list and dismissed from the tab bar controller
  // at the end.
  profile->presentSettings();
  shot("");
  tbc->dismissViewControllerAnimated(false);
  settle();
}

}  // namespace kv::desktop
