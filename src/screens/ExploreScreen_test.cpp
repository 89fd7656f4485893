// The explore screen against the stand-in service on loopback: what the map shows after a pan,
// and what a pin or a row opens.
#include "screens/ExploreScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "devservice/DevService.h"
#include "devservice/testing/TestService.h"
#include "devservice/ServiceDatabase.h"
#include "explore/GazetteerPlaceSearch.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestMain.h"
#include "service/api/APIClient.h"
#include "ui/Window.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::screens {
namespace {

using explore::ExploreController;

// Each test starts its own service with one user and two published panoramas about a hundred
// kilometres apart, a client installed as the shared one, and an ExploreScreen filling the host's
// view. The feed, the errors and the pushed screens are recorded in members so the tests can check
// them.
class ExploreScreenTest : public kv::testing::MainLoopTest {
 protected:
  void SetUp() override {
    // startTestService returns a result; the ASSERT ends SetUp with its error message when
    // starting failed.
    auto svc = devservice::startTestService(tempPath() / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    ASSERT_TRUE(service_->createUser("ada@example.org", "Ada", "secret-1"));
    service::APIClientOptions api;
    // The client verifies the loopback service against that service's own CA file.
    api.http.caFile = service_->caFile().string();
    api.preferredLanguages = {"en"};
    client_ = service::APIClient::initWithBaseURL(service_->serviceUrl(), api);
    // Installed as the shared client so the feed the screen calls through ItemCache reaches this
    // service; TearDown clears it before client_ is reset.
    service::APIClient::setSharedClientForTesting(client_.get());

    // Ljubljana and Koper lie far enough apart that a 0.3 degree box around one leaves the other
    // out, which the first and second tests depend on.
    publish("ljub1", "Dragon bridge", 46.0519, 14.5103);
    publish("koper1", "Koper harbour", 45.5481, 13.7302);

    window_.setRootViewController(&host_);
    ExploreScreenOptions o;
    // The service's feed, with each box it is asked for recorded.
    o.feed = [this](std::optional<explore::Coordinate> here, explore::Coordinate nw,
                    explore::Coordinate se, int zoom, service::ItemCache::ListSuccess ok,
                    service::ItemCache::Failure failed) {
      // Every ask is recorded before it is forwarded to the real feed, so a test can count the
      // asks and check the corners of the last box.
      boxes_.push_back({nw, se});
      service::ItemCache::exploreFeedWithUserLocation(here, nw, se, zoom, std::move(ok),
                                                      std::move(failed));
    };
    o.onError = [this](const service::ErrorCache& e) { errors_.push_back(e.code); };
    o.push = [this](std::unique_ptr<ui::ViewController> vc) { opened_.push_back(std::move(vc)); };
    // A copy kept before `o` is moved, so a test can change the location or place search and build
    // a second screen from the same options.
    options_ = o;
    screen_ = std::make_unique<ExploreScreen>(loop(), *host_.view(), std::move(o));
    window_.refresh();
  }
  void TearDown() override {
    // The item screens are process-wide state: clearing them keeps a function installed by one
    // test (and its captures) from reaching the next.
    setExploreItemScreens(nullptr);
    // The screen goes first, while the shared client and the service it may still be loading from
    // both exist.
    screen_.reset();
    service::APIClient::setSharedClientForTesting(nullptr);
    client_.reset();
    if (service_) service_->stop();
  }
  void publish(const std::string& handle, const std::string& title, double lat, double lng) {
    // The row is written straight into the service's database, owned by its first user, so no
    // upload is needed.
    ASSERT_TRUE(service_->database().execute(
        "INSERT INTO panoramas(user_id, handle, state, title, lat, lng, content_md5, published_at) "
        "VALUES ((SELECT id FROM users LIMIT 1), ?, 5, ?, ?, ?, 'x', 1)",
        {handle, title, lat, lng}));
  }
  // Runs the loop until the controller has no reload in flight; the ASSERT fails the test if
  // runMainLoopUntil returns false.
  void waitForLoad() {
    ASSERT_TRUE(kv::testing::runMainLoopUntil(
        loop(), [&] { return !screen_->controller().isReloading(); }));
    // The clock advance lets the pins' slide animations end, so placedPins() reports where they
    // rest.
    loop().advance(std::chrono::seconds(1));  // pins finish their slides
  }
  // A set, so tests check membership without caring about row order or repeated titles.
  std::set<std::string> rowTitles() {
    std::set<std::string> out;
    for (const auto& row : screen_->controller().rows()) out.insert(row.title);
    return out;
  }
  // A tap on the window at a point of the map view.
  void tapMap(ui::Point p) {
    // tapAt takes window coordinates, so the map-view point is offset by the map's frame in the
    // window.
    const ui::Rect m = screen_->mapView()->frameInWindow();
    window_.tapAt({m.x + p.x, m.y + p.y});
  }

  std::unique_ptr<devservice::DevService> service_;
  std::unique_ptr<service::APIClient> client_;
  // Phone-sized window; tablet stays false in the options, so the list does not sit beside the
  // map.
  ui::Window window_{{0, 0, 320, 568}};
  ui::ViewController host_;
  std::unique_ptr<ExploreScreen> screen_;
  std::vector<std::pair<explore::Coordinate, explore::Coordinate>> boxes_;
  std::vector<int> errors_;
  std::vector<std::unique_ptr<ui::ViewController>> opened_;
  ExploreScreenOptions options_;
};

// A position that is there at once.
class FixedPosition : public explore::ExploreLocationSource {
 public:
  // A location source that always has its fix: anyLocation returns it, and acquireLocation answers
  // synchronously through onFix.
  explicit FixedPosition(explore::Coordinate c) : here_(c) {}
  std::optional<explore::Coordinate> anyLocation() override { return here_; }
  bool locationAvailable() override { return true; }
  void acquireLocation(std::function<void(explore::Coordinate)> onFix,
                       std::function<void(const std::string&)>) override {
    // Counted so the third test can check one fix on appearing plus one for the locate tap, giving
    // 2.
    ++fixes;
    onFix(here_);
  }
  int fixes = 0;

 private:
  explore::Coordinate here_;
};

TEST_F(ExploreScreenTest, APanLoadsTheNewBoxOnceSettledAndAPinOpensItsPanorama) {
  // Centred on Koper with a 0.3 by 0.3 degree span, without animation, so the first load asks for
  // the box around it.
  screen_->clusters().setRegion({45.5481, 13.7302}, {0.3, 0.3}, false);
  screen_->viewDidAppear();  // no position to centre on: loads the box on show
  waitForLoad();
  // The panorama there (and the service's missions there), nothing of Ljubljana.
  EXPECT_TRUE(rowTitles().contains("Koper harbour"));
  EXPECT_FALSE(rowTitles().contains("Dragon bridge"));
  // Exactly one ask so far: the load made on appearing.
  ASSERT_EQ(boxes_.size(), 1u);

  // Drag Ljubljana (a hundred kilometres north-east, off screen) to the middle of the map.
  ui::MapView& map = *screen_->mapView();
  const explore::Coordinate ljubljana{46.0519, 14.5103};
  // Ljubljana's point lies outside the view; dragging by its distance from the view's centre
  // brings it to the middle.
  const ui::Point there = screen_->clusters().pointForCoordinate(ljubljana);
  const ui::Size size = map.model().viewSize();
  map.beginDrag();
  map.dragBy(size.width / 2 - there.x, size.height / 2 - there.y);
  // A zero velocity ends the drag without any coasting, so the region is final at once.
  map.endDrag({0, 0});
  // Nothing is asked while the map may still move; a second later the feed is asked once.
  EXPECT_TRUE(screen_->controller().isLoadScheduled());
  // Still one ask: the load waits for the map to settle.
  EXPECT_EQ(boxes_.size(), 1u);
  loop().advance(std::chrono::milliseconds(1000));
  // After one second of fake time the scheduled load has asked for the new box, once.
  ASSERT_EQ(boxes_.size(), 2u);
  const auto& [nw, se] = boxes_.back();
  // The box's top edge lies above Ljubljana by less than 0.3 degrees, so the span was kept at
  // about 0.3 across the pan.
  EXPECT_LT(nw.latitude - ljubljana.latitude, 0.3);
  EXPECT_GT(nw.latitude, ljubljana.latitude);
  EXPECT_LT(se.latitude, ljubljana.latitude);
  EXPECT_LT(nw.longitude, ljubljana.longitude);
  EXPECT_GT(se.longitude, ljubljana.longitude);
  EXPECT_GT(nw.longitude, 13.7302 + 0.3);  // Koper is out of the box
  waitForLoad();
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(rowTitles().contains("Dragon bridge"));
  EXPECT_FALSE(rowTitles().contains("Koper harbour"));

  // The bridge's pin may share a cluster with the missions nearby: tap the cluster it is in until
  // its own pin shows, then tap that.
  std::string bridgeKey;
  // The bridge's key is read from the clustering view's annotations, since on the map it may be
  // inside a cluster pin.
  for (const auto& a : screen_->clusters().annotations()) {
    if (a->title() == "Dragon bridge") bridgeKey = a->getKey();
  }
  ASSERT_FALSE(bridgeKey.empty());
  // At most six rounds, stopping as soon as something is pushed: each round taps the bridge's own
  // pin when it is placed, otherwise the placed pin nearest to where the bridge lies, which is the
  // cluster holding it and zooms in.
  for (int step = 0; step < 6 && opened_.empty(); ++step) {
    const ui::Point bridge =
        map.model().pointForCoordinate(map.model().nearestEquivalent({46.0519, 14.5103}));
    const auto pins = map.placedPins();
    ASSERT_FALSE(pins.empty());
    const ui::MapView::PlacedPin* nearest = &pins.front();
    for (const auto& p : pins) {
      // Once the bridge's own pin is found it is kept: the distance test below only replaces a
      // nearest that is not the bridge.
      if (p.pin.key == bridgeKey) nearest = &p;
      if (nearest->pin.key != bridgeKey &&
          std::hypot(p.at.x - bridge.x, p.at.y - bridge.y) <
              std::hypot(nearest->at.x - bridge.x, nearest->at.y - bridge.y)) {
        nearest = &p;
      }
    }
    tapMap(nearest->at);
    // One second for the zoom and the pins' slides before the next round reads placedPins().
    loop().advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(opened_.size(), 1u);
  // With no item screens installed, the pushed screen's title is the item's title in capitals.
  EXPECT_EQ(opened_[0]->title(), "DRAGON BRIDGE");
}

TEST_F(ExploreScreenTest, ListModeShowsTheItemsAndARowOpensThroughTheInstalledScreens) {
  std::vector<std::string> asked;
  // Captures `asked` by reference; TearDown uninstalls the function, so it is not called after the
  // test body ends.
  setExploreItemScreens([&](const explore::ItemPtr& item) {
    asked.push_back(item->title.value_or(""));
    auto vc = std::make_unique<ui::ViewController>();
    vc->setTitle("remote detail");
    return vc;
  });
  // Open sea first: nothing there, and the list says so.
  screen_->clusters().setRegion({43.0, 15.5}, {0.3, 0.3}, false);
  screen_->viewDidAppear();
  waitForLoad();
  screen_->setDisplayType(ExploreController::DisplayType::kList);
  window_.refresh();
  EXPECT_TRUE(screen_->mapView()->isHidden());
  ASSERT_FALSE(screen_->listView()->isHidden());
  // With no rows the controller's placeholder reads "No results found." and the list has no rows.
  EXPECT_EQ(screen_->controller().placeholderText(), "No results found.");
  EXPECT_EQ(screen_->listView()->totalRowCount(), 0);

  screen_->clusters().setRegion({45.5481, 13.7302}, {0.3, 0.3}, false);
  // The region changes without a drag, so pullToRefresh starts the load for the new box.
  screen_->controller().pullToRefresh();
  waitForLoad();
  // Once rows exist the placeholder text is empty.
  EXPECT_FALSE(screen_->controller().placeholderText());
  const auto rows = screen_->controller().rows();
  // Every controller row is a list row, so the harbour's index in rows() is also its list row.
  ASSERT_EQ(screen_->listView()->totalRowCount(), static_cast<int>(rows.size()));
  int harbour = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].title == "Koper harbour") harbour = static_cast<int>(i);
  }
  ASSERT_GE(harbour, 0);
  // The delegate is called directly, as a tap on that row in section 0 would.
  screen_->didSelectRowAtIndexPath(*screen_->listView(), {0, harbour});
  // The installed function is asked once, for the harbour's item only.
  EXPECT_EQ(asked, std::vector<std::string>{"Koper harbour"});
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0]->title(), "remote detail");
}

TEST_F(ExploreScreenTest, TheMapCentresOnTheUserOnTheLocateButtonAndOnAPlaceSearchedFor) {
  FixedPosition here({46.0519, 14.5103});
  explore::GazetteerPlaceSearch places(loop());
  options_.location = &here;
  options_.places = &places;
  // Built again with the location source and place search; the assignment destroys the screen
  // SetUp built once the new one exists.
  screen_ = std::make_unique<ExploreScreen>(loop(), *host_.view(), options_);
  window_.refresh();
  screen_->viewDidAppear();
  // One second lets the load scheduled after centring on the user start.
  loop().advance(std::chrono::seconds(1));
  waitForLoad();
  ui::MapView& map = *screen_->mapView();
  const ui::Size size = map.model().viewSize();
  auto userPin = [&]() -> std::optional<ui::Point> {
    for (const auto& p : map.placedPins())
      if (p.pin.userLocation) return p.at;
    return std::nullopt;
  };
  ASSERT_TRUE(userPin());
  // The user's pin sits in the middle of the view to within one point.
  EXPECT_NEAR(userPin()->x, size.width / 2, 1);
  EXPECT_NEAR(userPin()->y, size.height / 2, 1);
  ASSERT_FALSE(boxes_.empty());
  // The last box asked for holds the user's latitude between its two corners.
  EXPECT_GT(boxes_.back().first.latitude, 46.0519);
  EXPECT_LT(boxes_.back().second.latitude, 46.0519);
  EXPECT_TRUE(rowTitles().contains("Dragon bridge"));

  // Away from there, the locate button brings the map back and loads that box again.
  map.dragBy(200, 0);
  map.endDrag({0, 0});
  // The pin moved with the 200-point drag, so the map is off the user.
  EXPECT_NEAR(userPin()->x, size.width / 2 + 200, 1);
  // The locate button is found through its view identifier.
  auto* locate = dynamic_cast<ui::Button*>(host_.view()->viewWithIdentifier("locate"));
  ASSERT_NE(locate, nullptr);
  ASSERT_TRUE(locate->isVisibleInWindow());
  const ui::Rect r = locate->frameInWindow();
  window_.tapAt({r.x + r.width / 2, r.y + r.height / 2});
  // A second fix: the tap asks the location source again instead of reusing the first.
  EXPECT_EQ(here.fixes, 2);
  EXPECT_NEAR(userPin()->x, size.width / 2, 1);
  std::size_t asked = boxes_.size();
  loop().advance(std::chrono::seconds(1));
  // Centring on the user schedules a new load, asked for after one second.
  EXPECT_GT(boxes_.size(), asked);
  waitForLoad();

  // A place typed into the search field: the map goes there and loads its box.
  ui::testing::ScreenDriver driver(window_);
  ASSERT_TRUE(driver.typeInto("Search places", "Koper"));
  driver.pressReturn();
  // Runs the loop until idle so the place search finishes and the map moves.
  loop().runUntilIdle();
  // The map's centre lands within 0.05 degrees of Koper.
  EXPECT_NEAR(map.model().center().latitude, 45.55, 0.05);
  EXPECT_NEAR(map.model().center().longitude, 13.73, 0.05);
  asked = boxes_.size();
  loop().advance(std::chrono::seconds(1));
  ASSERT_GT(boxes_.size(), asked);
  waitForLoad();
  EXPECT_TRUE(rowTitles().contains("Koper harbour"));
}

}  // namespace
}  // namespace kv::screens
