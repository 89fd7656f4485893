/*
 * Drives an ExploreController over a ClusteringMapView on a test main loop, with test doubles for
 * location and place search and an item feed that only records requests. Each feed request is kept
 * as a FeedCall, so a test decides when it completes and whether it succeeds or fails, and in
 * which order. Error codes and alert texts from the option callbacks are collected in vectors that
 * tests compare afterwards. Timing checks move the loop's clock in whole milliseconds, so the
 * expected debounce delays are checked to the millisecond. Most tests trigger a load, answer the
 * newest call, and inspect rows, pins and activity state.
 */
#include "explore/ExploreController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "explore/testing/ExploreTestSupport.h"
#include "platform/testing/TestMain.h"

namespace kv::explore {
namespace {

using explore::testing::missionItem;
using explore::testing::panoramaItem;

// One request made through options.feed: its arguments plus both completion callbacks, kept so the
// test can finish the request later or never.
struct FeedCall {
  std::optional<Coordinate> here;
  Coordinate nw, se;
  int zoom;
  service::ItemCache::ListSuccess onSuccess;
  service::ItemCache::Failure onFailure;
};

// acquireLocation answers inline: with fix when set, otherwise with the error "no fix"; last is
// what anyLocation reports and stays empty unless a test sets it.
class FakeLocation : public ExploreLocationSource {
 public:
  std::optional<Coordinate> anyLocation() override { return last; }
  bool locationAvailable() override { return available; }
  void acquireLocation(std::function<void(Coordinate)> onFix,
                       std::function<void(const std::string&)> onError) override {
    if (fix)
      onFix(*fix);
    else
      onError("no fix");
  }
  std::optional<Coordinate> last;
  std::optional<Coordinate> fix;
  bool available = true;
};

// Records every searched text and answers inline with whatever places and error the test has set,
// both together, so an error can even arrive alongside places.
class FakePlaces : public PlaceSearch {
 public:
  void geocodeAddressString(
      const std::string& text,
      std::function<void(std::vector<Place>, std::optional<GeocodeError>)> onDone) override {
    searched.push_back(text);
    onDone(places, error);
  }
  std::vector<std::string> searched;
  std::vector<Place> places;
  std::optional<GeocodeError> error;
};

class ExploreTest : public kv::testing::MainLoopTest {
 protected:
  // The map is centred at zoom 12 before the controller is built, so the controller starts from
  // that region; the lambdas capture this and write into the fixture's vectors.
  explicit ExploreTest(bool tablet = false, ui::Size size = {320, 480}) : view(loop(), size) {
    view.map().setCenter({46.05, 14.5}, 12);
    ExploreOptions options;
    options.tablet = tablet;
    // Nothing is fetched: each request is only queued in calls, and the controller sees an answer
    // only when a test calls answer or a stored onFailure.
    options.feed = [this](std::optional<Coordinate> here, Coordinate nw, Coordinate se, int zoom,
                          service::ItemCache::ListSuccess ok, service::ItemCache::Failure fail) {
      calls.push_back({here, nw, se, zoom, std::move(ok), std::move(fail)});
    };
    options.onError = [this](const service::ErrorCache& e) { errors.push_back(e.code); };
    options.onAlert = [this](const std::string& t, const std::string& m) {
      alerts.push_back(t + " / " + m);
    };
    controller = std::make_unique<ExploreController>(loop(), view, &location, &places, options);
  }
  // Completes the newest request by default, or the one at index call, e.g. answer(items, 0) for
  // the first of two outstanding requests; calls.at throws if the index is out of range, including
  // on an empty calls where size() - 1 wraps around.
  void answer(std::vector<ItemPtr> items, std::size_t call = SIZE_MAX) {
    calls.at(call == SIZE_MAX ? calls.size() - 1 : call).onSuccess(std::move(items));
  }
  // Advances to just before `seconds` and checks nothing loaded, then to it.
  void expectLoadAfter(double seconds, std::size_t callsBefore) {
    // Rounded to the nearest millisecond: 1.5 s becomes 1500, so the loop is checked at 1499 ms
    // and again at 1500 ms.
    const auto ms = static_cast<long>(seconds * 1000 + 0.5);
    loop().advance(std::chrono::milliseconds(ms - 1));
    EXPECT_EQ(calls.size(), callsBefore) << "loaded before " << seconds << " s";
    loop().advance(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.size(), callsBefore + 1) << "not loaded at " << seconds << " s";
  }
  // Maps a point in view space to a coordinate, so tests can place items at known screen
  // positions.
  Coordinate at(double x, double y) { return view.coordinateForPoint({x, y}); }

  FakeLocation location;
  FakePlaces places;
  ClusteringMapView view;
  std::vector<FeedCall> calls;
  std::vector<int> errors;
  std::vector<std::string> alerts;
  // Declared last so it is destroyed first, while the view, the fakes and the vectors its
  // callbacks write into still exist.
  std::unique_ptr<ExploreController> controller;
};

TEST_F(ExploreTest, GesturesDebounceTheFeed) {
  using G = ExploreController::Gesture;
  // A pan of 40 points on a 320-point map released slowly does not load; a second one does.
  controller->gestureBegan(G::kPan);
  // The arguments are the translation and the release velocity; the expectation is that
  // translation adds up across pans, so the second 40 points reach a load where the first did not.
  controller->panEnded({40, 0}, {10, 0});
  EXPECT_FALSE(controller->isLoadScheduled());
  controller->gestureBegan(G::kPan);
  controller->panEnded({40, 0}, {10, 0});
  // Once a load is scheduled the accumulated translation is expected back at zero.
  EXPECT_EQ(controller->gestureRecognizerTranslate(), (ui::Point{0, 0}));
  const double diagonal = std::hypot(320.0, 480.0);
  // The delay is 1 s plus release speed over the view diagonal times 0.1: 10 / 576.9 * 0.1 is
  // about 0.0017 s, so the load is due at 1002 ms.
  expectLoadAfter(1 + 10 / diagonal * 0.1, 0);

  // A pinch of 0.8 does not load; two (0.64) load after 1 second.
  controller->pinchEnded(0.8);
  EXPECT_FALSE(controller->isLoadScheduled());
  controller->pinchEnded(0.8);
  EXPECT_DOUBLE_EQ(controller->gestureRecognizerScale(), 1.0);
  // Scale is expected to multiply across pinches (0.8 * 0.8 = 0.64); with no release speed the
  // delay is exactly 1 s from the second pinch.
  expectLoadAfter(1, 1);

  // A burst of gestures: each start cancels the scheduled load; one request after the last.
  for (int i = 0; i < 5; ++i) {
    controller->gestureBegan(G::kPan);
    loop().advance(std::chrono::milliseconds(300));
    controller->panEnded({100, 0}, {0, 0});
    loop().advance(std::chrono::milliseconds(500));
  }
  // Only 500 ms have passed since the last panEnded, short of the 1 s delay; each earlier load was
  // cancelled by the next gestureBegan 500 ms after it was scheduled.
  EXPECT_EQ(calls.size(), 2u);
  loop().advance(std::chrono::milliseconds(500));
  EXPECT_EQ(calls.size(), 3u);
  // A scheduled load fires once; nothing repeats afterwards.
  loop().advance(std::chrono::seconds(5));
  EXPECT_EQ(calls.size(), 3u);

  // Taps reset both accumulators.
  controller->panEnded({30, 0}, {0, 0});
  controller->pinchEnded(0.9);
  controller->tapEnded();
  EXPECT_EQ(controller->gestureRecognizerTranslate(), (ui::Point{0, 0}));
  EXPECT_DOUBLE_EQ(controller->gestureRecognizerScale(), 1.0);
  expectLoadAfter(1, 3);
}

// Same fixture on a 240 by 320 view, whose diagonal is exactly 400 points.
class SmallPhoneExploreTest : public ExploreTest {
 protected:
  SmallPhoneExploreTest() : ExploreTest(false, {240, 320}) {}
};

TEST_F(SmallPhoneExploreTest, AFlingWaitsForTheMapToRest) {
  // 2000 points per second on a phone with a 400-point diagonal: 1 + 2000 / 400 * 0.1.
  controller->panEnded({5, 0}, {1200, 1600});
  expectLoadAfter(1.5, 0);
}

TEST_F(ExploreTest, FeedAnswerFillsListAndPins) {
  controller->loadItems();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(controller->isReloading());
  EXPECT_TRUE(controller->isActivityVisible());
  EXPECT_EQ(calls[0].zoom, 12);
  // No location has been acquired, so the request carries no current position.
  EXPECT_FALSE(calls[0].here.has_value());
  // nw is the top-left corner of the view: north of and west of se.
  EXPECT_GT(calls[0].nw.latitude, calls[0].se.latitude);
  EXPECT_LT(calls[0].nw.longitude, calls[0].se.longitude);
  const Coordinate c = at(100, 100);
  // Both items sit at the same point so that they collapse into one visible pin.
  answer({panoramaItem(12, c.latitude, c.longitude, "A"), missionItem(7, c.latitude, c.longitude)});
  EXPECT_FALSE(controller->isReloading());
  EXPECT_FALSE(controller->isActivityVisible());
  EXPECT_EQ(controller->placeholderText(), std::nullopt);
  const auto rows = controller->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].reuseIdentifier, "PanoramaCell");
  EXPECT_EQ(rows[1].reuseIdentifier, "MissionCell");
  EXPECT_EQ(view.annotations().size(), 2u);
  // Both at one place: one pin shown; the panorama's view has the thumbnail button.
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(view.visiblePins().size(), 1u);
  EXPECT_TRUE(view.viewForAnnotation(*view.annotations()[0])->hasLeftCalloutButton);
  EXPECT_FALSE(view.viewForAnnotation(*view.annotations()[1])->hasLeftCalloutButton);

  // The same items again keep their pins (and keys); an empty answer keeps the pins and shows
  // the placeholder in the list.
  const auto pins = view.annotations();
  controller->loadItems();
  answer({panoramaItem(12, c.latitude, c.longitude, "A"), missionItem(7, c.latitude, c.longitude)});
  EXPECT_EQ(view.annotations(), pins);
  // An empty answer is expected to empty the list but leave the map as it was.
  controller->loadItems();
  answer({});
  EXPECT_EQ(view.annotations(), pins);
  EXPECT_EQ(controller->placeholderText(), "No results found.");
}

TEST_F(ExploreTest, FailuresAndLateAnswers) {
  controller->loadItems();
  controller->loadItems();  // the first is superseded
  // Fails the newer request while the first is still outstanding.
  calls[1].onFailure(service::ErrorCache(nullptr));  // no answer: code -1
  EXPECT_EQ(errors, std::vector<int>{-1});
  EXPECT_EQ(controller->activityLevel(), 1);  // the first is still out
  answer({panoramaItem(1, 46.05, 14.5)}, 0);  // late: dropped
  // Answering the superseded request still lowers the activity level, even though its items are
  // dropped.
  EXPECT_EQ(controller->activityLevel(), 0);
  EXPECT_TRUE(view.annotations().empty());
  EXPECT_TRUE(controller->listItems().empty());
}

TEST_F(ExploreTest, PinCapDropsOffScreenMergedPinsFirst) {
  // 100 pins: 10 merged pairs far off screen, 80 single pins on screen (spread over the view).
  std::vector<ItemPtr> items;
  long long id = 1;
  std::set<long long> offscreenLeaders;
  for (int i = 0; i < 10; ++i) {
    // Each pair sits 400 points further left of the view, the first 2000 points out.
    const Coordinate c = at(-2000 - 400.0 * i, 100);
    offscreenLeaders.insert(id);
    items.push_back(panoramaItem(id++, c.latitude, c.longitude));
    // The second of a pair is 1e-6 degrees east: distinct items that share one pin.
    items.push_back(panoramaItem(id++, c.latitude, c.longitude + 1e-6));
  }
  for (int i = 0; i < 80; ++i) {
    // A grid of 10 columns 30 points apart and 8 rows 55 points apart, from (10, 10) to (280,
    // 395), all inside the 320 by 480 view.
    const Coordinate c = at(10 + (i % 10) * 30, 10 + (i / 10) * 55);
    items.push_back(panoramaItem(id++, c.latitude, c.longitude));
  }
  controller->loadItems();
  answer(items);
  ASSERT_EQ(view.annotations().size(), 100u);
  // Lets the clustering pass run before the second answer arrives.
  loop().advance(std::chrono::seconds(1));

  std::vector<ItemPtr> fresh;
  // Ten more items would make 110 pins; the expectation is that the ten dropped are the leaders of
  // the off-screen pairs.
  for (int i = 0; i < 10; ++i) fresh.push_back(panoramaItem(1000 + i, 46.05, 14.5));
  controller->loadItems();
  answer(fresh);
  EXPECT_EQ(view.annotations().size(), 100u);
  EXPECT_EQ(controller->mapItems().size(), 100u);
  std::set<long long> left;
  for (const auto& item : controller->mapItems())
    left.insert(static_cast<service::PanoramaCache&>(*item).panoramaId);
  for (long long leader : offscreenLeaders) EXPECT_EQ(left.count(leader), 0u) << leader;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(left.count(1000 + i), 1u);
}

TEST_F(ExploreTest, AnswerLargerThanTheCapIsCut) {
  std::vector<ItemPtr> items;
  // 150 items along one latitude, 1e-4 degrees apart in longitude.
  for (int i = 0; i < 150; ++i) items.push_back(panoramaItem(i + 1, 46.05, 14.5 + i * 1e-4));
  controller->loadItems();
  answer(items);
  EXPECT_EQ(view.annotations().size(), 100u);
  EXPECT_EQ(controller->listItems().size(), 150u);  // the list shows the whole answer
}

TEST_F(ExploreTest, LocateSearchAndDisplay) {
  // First appearance: the fix centres the map (0.3 degrees) and loads after 1 second.
  location.fix = Coordinate{45.5481, 13.7302};
  // The fake answers inline, so the map is centred before viewDidAppear returns.
  controller->viewDidAppear();
  EXPECT_NEAR(view.map().center().longitude, 13.7302, 1e-9);
  EXPECT_NEAR(view.map().span().longitudeDelta, 0.3, 1e-9);
  expectLoadAfter(1, 0);
  controller->viewDidAppear();  // only once
  EXPECT_FALSE(controller->isLoadScheduled());

  // For codes 10, 9 and 8 the expected alert differs from the description passed in, so the
  // message is expected to come from the code.
  const struct {
    int code;
    const char* message;
  } errorsTable[] = {{10, "Request was canceled."},
                     {9, "Only partial result available."},
                     {8, "No results found."},
                     {2, "The network is down."}};
  for (const auto& e : errorsTable) {
    places.error = GeocodeError{e.code, "The network is down."};
    controller->search("Atlantis");
    EXPECT_EQ(alerts.back(), std::string("An error occurred. / ") + e.message);
  }
  places.error.reset();
  // A place with a radius of 5000 metres.
  places.places = {{"Ljubljana", {46.0511, 14.5051}, 5000}};
  controller->search("Ljubljana");
  EXPECT_NEAR(view.map().center().latitude, 46.0511, 1e-6);
  // Both extents are the place's radius, fitted to the portrait view: the width fits exactly.
  EXPECT_NEAR(view.map().span().longitudeDelta, 5000 / 111319.49 / std::cos(46.0511 * M_PI / 180),
              1e-6);
  // 111319.49 is the metres in one degree at the equator; the view is taller than wide, so the
  // latitude extent is at least the radius.
  EXPECT_GE(view.map().span().latitudeDelta, 5000 / 111319.49);
  // One call already came from viewDidAppear.
  expectLoadAfter(1, 1);

  EXPECT_TRUE(controller->locateButtonVisible());
  // In list display the locate button is expected hidden.
  controller->setDisplayType(ExploreController::DisplayType::kList);
  EXPECT_FALSE(controller->locateButtonVisible());
}

TEST_F(ExploreTest, LocationFailureAlertsAndLoadsAtOnce) {
  // No fix is set, so acquireLocation reports an error; the load is expected at once, without the
  // 1 s wait.
  controller->viewDidAppear();
  EXPECT_EQ(alerts, std::vector<std::string>{"Location unavailable / Please try again later."});
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ExploreTest, FeedBoxAcrossTheAntimeridian) {
  // Centred on the antimeridian at zoom 8, the view spans both sides of longitude 180.
  view.map().setCenter({0, 180}, 8);
  const auto [nw, se] = feedCorners(view);
  EXPECT_GT(nw.longitude, 170);   // west edge east of 170 ...
  EXPECT_LT(se.longitude, -170);  // ... east edge west of -170: nwLng > seLng
  // A view 2048 points wide at zoom 1 is expected to give corners clamped to -180 and 180 rather
  // than a box that wraps.
  view.map().setViewSize({2048, 512});
  view.map().setCenter({0, 0}, 1);
  const auto [wnw, wse] = feedCorners(view);
  EXPECT_EQ(wnw.longitude, -180);
  EXPECT_EQ(wse.longitude, 180);
}

}  // namespace
}  // namespace kv::explore
