// The published-panorama screens driven through the window against the loopback service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/AppKeys.h"
#include "app/TabBarController.h"
#include "devservice/DevService.h"
#include "devservice/ServiceDatabase.h"
#include "devservice/testing/TestService.h"
#include "screens/PanoramaRemoteScreens.h"
#include "screens/testing/RemoteScreensTestSupport.h"
#include "ui/RefreshTableView.h"

namespace kv::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Drives the gallery tab through the app's window against a scripted server whose replies are set
// per path and whose requests are recorded.
class RemoteScreensTest : public testing::AppScreensTest {
 protected:
  PanoramaRemoteListViewController* list() {
    return app_->tabBarController()->rootScreen<PanoramaRemoteListViewController>();
  }
  // The pager's loaded records, not the table's rows, which include extra rows such as "Load
  // more".
  std::size_t rows() { return list()->pager().panoramas().size(); }
  // Opens the filter panel and picks `title`.
  void chooseFilter(const std::string& title) {
    tap(list()->filterTitle());
    ASSERT_TRUE(list()->isFilterPanelShown());
    tap(title);
  }
  void loadMore(ui::TableView* table) {
    // The last row is scrolled into view first, because the "Load more" row is tapped by its text
    // and has to be on screen.
    table->scrollToRowAtIndexPath({0, table->numberOfRowsInSection(0) - 1});
    settle();
    tap("Load more");
  }
  std::size_t requestsTo(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    // Both method and path must match exactly; each match adds the bool as 1.
    for (const auto& r : server().requests()) n += r.method == method && r.path == path;
    return n;
  }
};

TEST_F(RemoteScreensTest, EachFilterLoadsItsFirstPageAndTheNext) {
  // With a position, the filter panel also offers Nearby, which asks the location path.
  locationEnabled_ = true;
  for (const char* path :
       {"/mapi/panoramas/filter", "/mapi/panoramas/location", "/mapi/panoramas/favorites"}) {
    // Every path answers with the same ten records, ids 1 to 10, for each page.
    server().replyForPath(path, {200, testing::panoramaPage(1, 10)});
  }
  launch();
  signInDirectly();
  ASSERT_TRUE(runUntil([&] { return rows() == 10; }));
  // The launch loads Featured, which is filter_id 0 from offset 0.
  EXPECT_THAT(server().requests().at(0).target,
              AllOf(HasSubstr("/mapi/panoramas/filter?"), HasSubstr("filter_id=0"),
                    HasSubstr("seed="), HasSubstr("offset=0"), HasSubstr("limit=10")));
  // The cases end on Featured, so the list finishes back on the filter it started with.
  const struct {
    const char* title;
    const char* path;
    const char* parameter;
    const char* event;
  } cases[] = {
      {"Popular", "/mapi/panoramas/filter", "filter_id=1", "GALLERY-FILTER-POPULAR-SELECTED"},
      {"Most recent", "/mapi/panoramas/filter", "filter_id=2",
       "GALLERY-FILTER-MOST-RECENT-SELECTED"},
      {"Nearby", "/mapi/panoramas/location", "lat=", "GALLERY-FILTER-NEARBY-SELECTED"},
      {"Favorites", "/mapi/panoramas/favorites", "limit=10", "GALLERY-FILTER-FAVORITES-SELECTED"},
      {"Featured", "/mapi/panoramas/filter", "filter_id=0", "GALLERY-FILTER-FEATURED-SELECTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Requests are counted from here, so the ones checked below are those caused by this filter's
    // choice.
    const std::size_t before = server().requestCount();
    chooseFilter(c.title);
    EXPECT_FALSE(list()->isFilterPanelShown());
    ASSERT_TRUE(runUntil([&] { return !list()->pager().isLoading(); }));
    settle();
    // The first request to this filter's path made after `before`.
    auto first = requestsToPath(c.path, before, 1)[0];
    EXPECT_THAT(first.target, AllOf(HasSubstr(c.parameter), HasSubstr("offset=0")));
    EXPECT_EQ(rows(), 10u);
    EXPECT_EQ(list()->filterTitle(), c.title);
    EXPECT_TRUE(logged(c.event));
    // The next page asks from the number of rows shown and appends, repeats included.
    loadMore(list()->tableView());
    ASSERT_TRUE(runUntil([&] { return rows() == 20; }));
    auto second = requestsToPath(c.path, before, 2)[1];
    EXPECT_THAT(second.target, AllOf(HasSubstr("offset=10"), HasSubstr("limit=10")));
    // With every page holding ids 1 to 10, the second page starts over at id 1 in row 10: it is
    // appended, not merged.
    EXPECT_EQ(list()->pager().panoramas()[10]->panoramaId, 1);
  }
}

TEST_F(RemoteScreensTest, FavoritesNeedSignInAndTheListFallsBackAfterSignOut) {
  // locationEnabled_ stays false here, so Nearby must be absent from the panel.
  server().replyForPath("/mapi/panoramas/filter", {200, testing::panoramaPage(1, 3)});
  server().replyForPath("/mapi/panoramas/favorites", {200, R"({"panoramas_count": 0})"});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 3; }));
  settle();
  // No position: no Nearby in the panel.
  tap("Featured");
  for (const char* t : {"Popular", "Most recent", "Favorites"}) EXPECT_TRUE(screen_->showsText(t));
  EXPECT_FALSE(screen_->showsText("Nearby"));
  // Signed out, Favorites presents sign-in and the list stays on Featured.
  tap("Favorites");
  ASSERT_TRUE(dynamic_cast<CredentialsViewController*>(top()));
  EXPECT_EQ(list()->filterTitle(), "Featured");
  // The sign-in screen came first: no favourites request went out while signed out.
  EXPECT_EQ(requestsTo("GET", "/mapi/panoramas/favorites"), 0u);
  signInOnScreen();
  // After sign-in, the Favorites choice is carried out with one request.
  ASSERT_TRUE(runUntil([&] { return requestsTo("GET", "/mapi/panoramas/favorites") == 1; }));
  ASSERT_TRUE(runUntil([&] { return !list()->pager().isLoading(); }));
  settle();
  EXPECT_EQ(list()->filterTitle(), "Favorites");
  EXPECT_TRUE(logged("GALLERY-FILTER-FAVORITES-SELECTED"));
  EXPECT_TRUE(logged("LOGIN-SELECTED"));
  // An empty favourites list says how to fill it.
  EXPECT_TRUE(list()->placeholder()->isVisibleInWindow());
  EXPECT_THAT(list()->placeholder()->text(), HasSubstr("This is your list of favorites"));
  // Signing out and coming back to the tab: Featured again, loaded afresh.
  app_->credentialsManager()->logout();
  // Leaving the tab and coming back after logout resets the list to Featured and loads it again.
  app_->tabBarController()->selectViewControllerAtIndex(1);
  app_->tabBarController()->selectViewControllerAtIndex(0);
  settle();
  EXPECT_EQ(list()->filterTitle(), "Featured");
  ASSERT_TRUE(runUntil([&] { return rows() == 3; }));
}

TEST_F(RemoteScreensTest, SignInAndOutMarkLoadedRecordsDirty) {
  server().replyForPath("/mapi/panoramas/filter", {200, testing::panoramaPage(1, 2)});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 2; }));
  // Records read while signed out start clean; a sign-in flags every loaded one.
  EXPECT_FALSE(list()->pager().panoramas()[0]->isDirty);
  signInDirectly();
  for (const auto& p : list()->pager().panoramas()) EXPECT_TRUE(p->isDirty);
}

TEST_F(RemoteScreensTest, FavoriteButtonTogglesOncePerTapAndShowsTheAnswer) {
  auto page = nlohmann::json::parse(testing::panoramaPage(1, 1));
  // The detail's web page address is built from this handle.
  page["panoramas"][0]["handle"] = "Ab12cd";
  server().replyForPath("/mapi/panoramas/filter", {200, page.dump()});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 1; }));
  settle();
  tap("Pano 1");
  auto* detail = dynamic_cast<PanoramaRemoteDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(screen_->showsText("PANO 1"));
  // The service's viewer page of the panorama, not its full image ("url").
  EXPECT_EQ(detail->webView()->url(), config_.webUrl + "image/Ab12cd");
  EXPECT_TRUE(logged("PANORAMA-REMOTE-DETAIL-DISPLAYED"));
  // Signed out: sign-in first, nothing sent.
  tap("Favorite");
  ASSERT_TRUE(dynamic_cast<CredentialsViewController*>(top()));
  signInOnScreen();
  // After sign-in the detail screen is on top again, but the Favorite tap that asked for it sent
  // nothing.
  ASSERT_EQ(top(), detail);
  EXPECT_EQ(requestsTo("POST", "/mapi/panoramas/1/favorite"), 0u);
  // Two taps while the answer is on its way send one request.
  // Two taps before the answer arrives send one request.
  ASSERT_TRUE(screen_->tap("Favorite"));
  ASSERT_TRUE(screen_->tap("Favorite"));
  ASSERT_TRUE(runUntil([&] { return detail->panorama().isFavorite; }));
  settle();
  EXPECT_EQ(requestsTo("POST", "/mapi/panoramas/1/favorite"), 1u);
  EXPECT_TRUE(screen_->showsText("Unfavorite"));
  // A refused unlike leaves it a favourite, and the button says so.
  server().replyForPath("/mapi/panoramas/1/favorite", {500, R"({"error": "down"})"});
  tap("Unfavorite");
  ASSERT_TRUE(runUntil([&] { return requestsTo("DELETE", "/mapi/panoramas/1/favorite") == 1; }));
  // The unlike's log event marks that the failed answer has been handled.
  ASSERT_TRUE(runUntil([&] { return logged("PANORAMA-UNLIKE"); }));
  settle();
  EXPECT_TRUE(detail->panorama().isFavorite);
  EXPECT_TRUE(screen_->showsText("Unfavorite"));
  // The list shares the record.
  EXPECT_TRUE(list()->pager().panoramas()[0]->isFavorite);
  tap("Done");
  EXPECT_EQ(top(), list());
}

TEST_F(RemoteScreensTest, ATapOnTheViewerFadesTheBarsAndTheNextBringsThemBack) {
  server().replyForPath("/mapi/panoramas/filter", {200, testing::panoramaPage(1, 1)});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 1; }));
  settle();
  tap("Pano 1");
  auto* detail = dynamic_cast<PanoramaRemoteDetailViewController*>(top());
  ASSERT_NE(detail, nullptr);
  loop().advance(1s);  // the page's own fade-in
  settle();
  auto* nav = detail->navigationController();
  ASSERT_NE(nav, nullptr);
  auto bars = [&] {
    return std::pair{nav->navigationBar()->alpha(), nav->toolbar()->alpha()};
  };
  ASSERT_EQ(bars(), std::pair(1.0, 1.0));

  ASSERT_TRUE(screen_->tap(detail->webView()));
  loop().advance(170ms);  // halfway through the 0.35 s fade
  // Between 0.2 and 0.8 proves the alpha is animated rather than switched.
  EXPECT_GT(nav->navigationBar()->alpha(), 0.2);
  EXPECT_LT(nav->navigationBar()->alpha(), 0.8);
  // 170 ms plus 200 ms passes the 0.35 s fade, so both bars are fully hidden.
  loop().advance(200ms);
  EXPECT_EQ(bars(), std::pair(0.0, 0.0));
  EXPECT_FALSE(screen_->showsText("Done"));

  // The second tap brings the bars back with the same fade.
  ASSERT_TRUE(screen_->tap(detail->webView()));
  loop().advance(400ms);
  EXPECT_EQ(bars(), std::pair(1.0, 1.0));
  EXPECT_TRUE(screen_->showsText("Done"));

  // Hidden bars come back when a reward banner has been shown.
  ASSERT_TRUE(screen_->tap(detail->webView()));
  loop().advance(400ms);
  ASSERT_EQ(bars(), std::pair(0.0, 0.0));
  // The banner is posted while the bars are hidden; they must come back and the banner's title
  // must show.
  notes().post(app::kShowBannerNotification, nullptr, {{"type", 2}, {"title", "Collector"}});
  loop().advance(400ms);
  settle();
  EXPECT_EQ(bars(), std::pair(1.0, 1.0));
  EXPECT_TRUE(screen_->showsText("Collector"));
}

TEST_F(RemoteScreensTest, AFailedPullKeepsTheRowsEndsTheRefreshAndShowsTheError) {
  server().replyForPath("/mapi/panoramas/filter", {200, testing::panoramaPage(1, 3)});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 3 && !list()->pager().isLoading(); }));
  settle();
  auto* table = dynamic_cast<ui::RefreshTableView*>(list()->tableView());
  ASSERT_NE(table, nullptr);
  // A 500 whose JSON body carries a title and message, which the alert shows.
  server().replyForPath("/mapi/panoramas/filter",
                        {500, R"({"error":{"title":"Server error","message":"Try again later"}})",
                         "application/json"});
  // A pull of 100 points past the top starts a refresh of the first page.
  screen_->scroll(table, -100);
  EXPECT_TRUE(table->isRefreshing());
  ASSERT_TRUE(runUntil([&] { return !table->isRefreshing(); }));
  settle();
  // The failed reload leaves the three rows already loaded in place.
  EXPECT_EQ(rows(), 3u);
  EXPECT_TRUE(screen_->showsText("Pano 3"));
  EXPECT_FALSE(screen_->showsText("Loading..."));
  ASSERT_TRUE(runUntil([&] { return alerts().top() != nullptr; }));
  EXPECT_EQ(alerts().top()->title(), "Server error");
}

TEST_F(RemoteScreensTest, InfoReachesEachOfItsLists) {
  auto page = nlohmann::json::parse(testing::panoramaPage(1, 1));
  // One liking user gives the info screen's "1 person liked this pano" row.
  page["panoramas"][0]["favorite_users"] = {{{"username", "Cy"}, {"handle", "cy"}}};
  page["panoramas"][0]["desc"] = "Boats";
  server().replyForPath("/mapi/panoramas/filter", {200, page.dump()});
  // The count says 25 while only 10 users come back, so the list has more to load.
  nlohmann::json users = {{"favorite_users_count", 25},
                          {"favorite_users", nlohmann::json::array()}};
  for (int i = 0; i < 10; ++i) {
    users["favorite_users"].push_back({{"username", "U" + std::to_string(i)}, {"handle", "u"}});
  }
  server().replyForPath("/mapi/panoramas/1/favorite_users", {200, users.dump()});
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 1; }));
  settle();
  auto* cell = list()->tableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(screen_->tap(cell->accessoryButton()));
  settle();
  auto* info = dynamic_cast<PanoramaRemoteInfoViewController*>(top());
  ASSERT_NE(info, nullptr);
  for (const char* t : {"PANO 1", "Title", "Author", "Bob", "1 person liked this pano"}) {
    EXPECT_TRUE(screen_->showsText(t)) << t;
  }
  // Each row of the info screen and the request and title that tapping it must give; the location
  // row's title is not checked, so it is left empty.
  const struct {
    std::string row;
    std::string target;
    std::string title;
  } cases[] = {
      {"Bob", "/mapi/users/bob/panoramas?", "BY BOB"},
      {info->locationTitle(), "/mapi/panoramas/location?", ""},
      {"sea side", "/mapi/panoramas/tag?tag=sea%20side", "TAGGED SEA SIDE"},
      {"1 person liked this pano", "/mapi/panoramas/1/favorite_users?", "FAVORITE USERS"},
  };
  auto* nav = info->navigationController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const std::size_t before = server().requestCount();
    // The last section is scrolled into view first; when the row is not found there, the table
    // goes back to the top to show it.
    info->tableView()->scrollToRowAtIndexPath({info->numberOfSections(*info->tableView()) - 1, 0});
    settle();
    if (!screen_->find(c.row)) info->tableView()->scrollToTop();
    settle();
    tap(c.row);
    // The tap must have pushed a new screen over the info screen.
    ASSERT_NE(top(), info);
    // The first request the tap caused.
    EXPECT_THAT(request(before + 1).target, HasSubstr(c.target));
    if (!c.title.empty()) {
      EXPECT_EQ(top()->title(), c.title);
    }
    if (auto* users = dynamic_cast<UserFavoriteListViewController*>(top())) {
      // 25 users, 10 loaded: 10 rows and "Load more", which asks from 10.
      ASSERT_TRUE(runUntil([&] { return users->users().size() == 10; }));
      settle();
      EXPECT_EQ(users->tableView()->numberOfRowsInSection(0), 11);
      EXPECT_TRUE(screen_->showsText("25 person liked this pano"));
      loadMore(users->tableView());
      // The request after the first page: "Load more" asks from offset 10, the number of users
      // shown.
      EXPECT_THAT(request(before + 2).target, HasSubstr("offset=10"));
    }
    // Back to the info screen without animation, so the next row is tapped from the same screen.
    nav->popToViewController(info, false);
    settle();
  }
}

// The gallery against the stand-in service: what a pull of the list brings.
class RemoteListPullTest : public RemoteScreensTest {
 protected:
  // Runs the real development service in a temporary folder with one user, and makes a client that
  // trusts its certificate the shared client that the app uses.
  void SetUp() override {
    auto svc = devservice::startTestService(tempPath() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    ASSERT_TRUE(service_->createUser("bob@example.org", "Bob", "secret-1"));
    service::APIClientOptions api;
    api.http.caFile = service_->caFile().string();
    api.preferredLanguages = {"en"};
    devClient_ = service::APIClient::initWithBaseURL(service_->serviceUrl(), api);
    service::APIClient::setSharedClientForTesting(devClient_.get());
  }
  void TearDown() override {
    while (alerts().top()) alerts().tapButton(alerts().top()->cancelButtonIndex());
    screen_.reset();
    app_.reset();
    // The app goes before the shared client is switched back to the fixture's client_ and
    // devClient_ is freed, since the app uses the shared client.
    service::APIClient::setSharedClientForTesting(client_.get());
    devClient_.reset();
    if (service_) service_->stop();
  }
  void publish(const std::string& handle, const std::string& title) {
    // Writes the record straight into the service's database, owned by its first user, so the next
    // list request returns it.
    ASSERT_TRUE(service_->database().execute(
        "INSERT INTO panoramas(user_id, handle, state, title, lat, lng, content_md5, published_at) "
        "VALUES ((SELECT id FROM users LIMIT 1), ?, 5, ?, 46.05, 14.5, 'x', 1)",
        {handle, title}));
  }
  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<service::APIClient> devClient_;
};

TEST_F(RemoteListPullTest, PullingTheListDownLoadsItAfresh) {
  publish("harb1", "Harbour");
  publish("cast1", "Castle");
  launch();
  ASSERT_TRUE(runUntil([&] { return rows() == 2 && !list()->pager().isLoading(); }));
  settle();
  auto* table = dynamic_cast<ui::RefreshTableView*>(list()->tableView());
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->isRefreshing());
  // The first load already counts as a refresh, so a date is set.
  EXPECT_TRUE(table->lastRefreshDate().has_value());

  publish("light1", "Lighthouse");
  // A short pull only scrolls.
  screen_->scroll(table, -(ui::RefreshTableView::kPullThreshold - 20));
  settle();
  EXPECT_FALSE(table->isRefreshing());
  EXPECT_EQ(rows(), 2u);
  EXPECT_FALSE(screen_->showsText("Lighthouse"));

  // A pull past the top reloads the first page under the refresh header.
  screen_->scroll(table, -100);
  EXPECT_TRUE(table->isRefreshing());
  EXPECT_TRUE(screen_->showsText("Loading..."));
  // The reload brings the new third record in with the others.
  ASSERT_TRUE(runUntil([&] { return rows() == 3 && !table->isRefreshing(); }));
  settle();
  EXPECT_TRUE(screen_->showsText("Lighthouse"));
  EXPECT_FALSE(screen_->showsText("Loading..."));
  // A pull reloads from the first page, so the pager's offset is back at 0.
  EXPECT_EQ(list()->pager().offset(), 0);
}

}  // namespace
}  // namespace kv::screens
