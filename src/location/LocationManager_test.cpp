/*
 * Tests LocationManager against a manual location source, a scripted geocoder, a stubbed service
 * and an in-memory store, with time driven by the fixture's run loop. The fixture's random source
 * counts up from nextRandom_, so the predefined pick and the report directions are predictable.
 * make() gives the manager two predefined places. Each test checks one rule: fix filtering,
 * answering waiting callers once, the 45-second timeout, refusal, the no-source error, activation
 * reports, or background naming of stored places.
 */
#include "location/LocationManager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "location/LocationKeys.h"
#include "location/testing/LocationTestSupport.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/UserDefaults.h"
#include "service/api/testing/APIClientTestSupport.h"
#include "store/Context.h"
#include "store/LocationDescription.h"
#include "store/LocationPanorama.h"
#include "store/ApplicationDefaults.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreKeys.h"

namespace kv::location {
namespace {

// Converts fractional seconds into the platform duration that the test loop advances by.
platform::Duration inSeconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(platform::Seconds(s));
}

using testing::ManualLocationSource;
using testing::ScriptedGeocoder;

class LocationManagerTest : public service::testing::ServiceTest {
 protected:
  LocationManagerTest() {
    // An in-memory store, so each test starts with no places.
    coordinator_ = std::move(store::PersistentStoreCoordinator::open(":memory:")).value();
    context_ = std::make_unique<store::Context>(*coordinator_, notes());
    // Fills the defaults, which give the report count and radius: three positions at 1000 m, as
    // the activation test expects.
    store::ApplicationDefaults::initializeApplicationDefaults(defaults_,
                                                              platform::Analytics::shared());
  }

  LocationManager& make(std::vector<service::Coordinate> places = {{46.0511, 14.5051},
                                                                   {45.5469, 13.7294}}) {
    auto src = std::make_unique<ManualLocationSource>();
    source_ = src.get();
    LocationManager::Collaborators c;
    c.context = context_.get();
    c.notes = &notes();
    c.userDefaults = &defaults_;
    c.source = std::move(src);
    c.predefinedPlaces = std::move(places);
    c.api = &api();
    c.geocoder = &geocoder_;
    // The first draw is 0, so the predefined pick is the first place (46.0511) unless a test moves
    // nextRandom_ first.
    c.random = [this] { return nextRandom_++; };
    manager_ = std::make_unique<LocationManager>(std::move(c));
    return *manager_;
  }

  double now() { return clock().wallSeconds(); }

  // The creation date sets the fetch order, oldest first. The place stays unsaved until the test
  // saves the context.
  store::LocationPanorama* addPlace(double lat, double lng, double created) {
    auto* place = store::LocationPanorama::createNewManagedObjectInContext(*context_);
    place->setLat(lat);
    place->setLng(lng);
    place->setDateCreated(store::dateFromSecondsSince1970(created));
    return place;
  }

  std::unique_ptr<store::PersistentStoreCoordinator> coordinator_;
  std::unique_ptr<store::Context> context_;
  platform::UserDefaults defaults_;
  ScriptedGeocoder geocoder_;
  ManualLocationSource* source_ = nullptr;
  std::uint32_t nextRandom_ = 0;
  std::unique_ptr<LocationManager> manager_;
};

TEST_F(LocationManagerTest, InvalidFixesChangeNothing) {
  LocationManager& m = make();
  const double start = now();
  // Rejected for negative accuracy, yet it still becomes the previous fix.
  source_->deliver(46, 14, -1, start + 1);   // negative accuracy
  source_->deliver(46, 14, 10, start - 60);  // older than the manager
  EXPECT_FALSE(m.currentLocation());
  source_->deliver(46, 14, 10, start + 5);
  source_->deliver(47, 15, 10, start + 2);  // earlier than the previous fix
  ASSERT_TRUE(m.currentLocation());
  // Only the fix at start + 5 was accepted.
  EXPECT_EQ(m.currentLocation()->latitude, 46);
}

TEST_F(LocationManagerTest, WaitingCallersGetTheFixOnceInOrder) {
  LocationManager& m = make();
  std::vector<std::string> calls;
  m.acquireLocationWithCompletionHandler([&](const GeoLocation&) { calls.push_back("a"); },
                                         [&](const Error&) { calls.push_back("a-error"); });
  m.acquireLocationWithCompletionHandler([&](const GeoLocation&) { calls.push_back("b"); },
                                         [&](const Error&) { calls.push_back("b-error"); });
  // Both callers are queued because the manual source counts as available.
  EXPECT_EQ(m.waitingCallers(), 2u);
  // 5 km: accepted and delivered, but the service keeps running (and the timer with it).
  source_->deliver(46, 14, 5000, now() + 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.waitingCallers(), 0u);
  EXPECT_TRUE(source_->running);
  source_->deliver(46, 14, 2000, now() + 2);
  EXPECT_FALSE(source_->running);
  loop().advance(inSeconds(60));  // the stopped timer calls nobody
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(LocationManagerTest, TimeoutAnswersEveryWaitingCallerWithTheErrorOnce) {
  LocationManager& m = make();
  std::vector<int> errors;
  int fixes = 0;
  for (int i = 0; i < 2; ++i) {
    m.acquireLocationWithCompletionHandler([&](const GeoLocation&) { ++fixes; },
                                           [&](const Error& e) { errors.push_back(e.code); });
  }
  source_->fail(platform::kLocationErrorUnknown);  // not known yet: keep trying
  // At 44 s the timer has not fired. At 45 s it fails both callers and stops the source.
  loop().advance(inSeconds(44));
  EXPECT_TRUE(errors.empty());
  loop().advance(inSeconds(1));
  // Each of the two callers gets the timeout code once.
  EXPECT_EQ(errors, (std::vector<int>{-1, -1}));
  EXPECT_FALSE(source_->running);
  // A fix after the timeout finds no queued caller.
  source_->deliver(46, 14, 10, now() + 1);
  EXPECT_EQ(fixes, 0);
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(LocationManagerTest, DeniedAccessAnswersWithTheSamePredefinedPlace) {
  LocationManager& m = make();
  std::optional<GeoLocation> queued;
  m.acquireLocationWithCompletionHandler([&](const GeoLocation& f) { queued = f; },
                                         [](const Error&) {});
  source_->status = platform::LocationAuthorization::kDenied;
  // The refusal answers the queued caller with the predefined place from draw 0.
  source_->fail(platform::kLocationErrorDenied);
  ASSERT_TRUE(queued);  // a caller queued before the refusal does not wait for ever
  EXPECT_FALSE(m.locationAvailable());
  for (int i = 0; i < 3; ++i) {
    nextRandom_ += 1;  // the pick is made once per run
    auto any = m.anyLocation();
    ASSERT_TRUE(any);
    EXPECT_EQ(any->latitude, queued->latitude);
  }
  std::optional<GeoLocation> immediate;
  m.acquireLocationWithCompletionHandler([&](const GeoLocation& f) { immediate = f; },
                                         [](const Error&) {});
  ASSERT_TRUE(immediate);
  // The same first place, narrowed to float by predefinedLocation.
  EXPECT_FLOAT_EQ(static_cast<float>(immediate->latitude), 46.0511f);
}

TEST_F(LocationManagerTest, NoSourceAndNoPlacesIsAClearError) {
  LocationManager::Collaborators c;
  c.context = context_.get();
  c.notes = &notes();
  c.userDefaults = &defaults_;
  // No source, no places, and no geocoder or API client: construction must still succeed.
  LocationManager m(std::move(c));
  EXPECT_FALSE(m.locationAvailable());
  EXPECT_EQ(m.sourceName(), "none");
  std::optional<Error> error;
  m.acquireLocationWithCompletionHandler([](const GeoLocation&) { FAIL(); },
                                         [&](const Error& e) { error = e; });
  ASSERT_TRUE(error);
  // The error arrives synchronously, before acquire returns.
  EXPECT_NE(error->message.find("No position"), std::string::npos);
}

TEST_F(LocationManagerTest, ActivationReportsRandomisedPositionsWithinTheRadius) {
  LocationManager& m = make();
  // The service's answer changes the count and radius, but only for later reports.
  server().setDefaultReply(
      {200, R"({"defaults_location_count": 2, "defaults_location_radius": 500})"});
  geocoder_.answers = {
      std::vector<service::Placemark>{ScriptedGeocoder::place("Ljubljana", 46.05, 14.5)}};
  notes().post(platform::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(m.shouldReportLocation());  // no fix yet: the report waits for one
  nextRandom_ = 12345;
  // Accuracy 100 m also stops the source, and the pending report runs on this fix.
  source_->deliver(46.0, 14.0, 100, now() + 1);
  EXPECT_FALSE(m.shouldReportLocation());
  // Three positions (the default count), each 1000/111300 degrees from the fix.
  ASSERT_EQ(geocoder_.asked.size(), 3u);
  for (const auto& p : geocoder_.asked) {
    // hypot(d·sin θ, d·cos θ) equals d, so every point is 1000/111300 degrees from the fix.
    EXPECT_NEAR(std::hypot(p.latitude - 46.0, p.longitude - 14.0), 1000.0 / 111300.0, 1e-9);
  }
  // Waits until the service's answer has been applied to the defaults.
  ASSERT_TRUE(
      runUntil([&] { return defaults_.integerForKey(store::kDefaultsLocationCountKey) == 2; }));
  EXPECT_EQ(defaults_.integerForKey(store::kDefaultsLocationRadiusKey), 500);
  auto sent = server().requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().path, "/mapi/location");
  // The placemark's own position goes out, with its address and the coarse accuracy.
  EXPECT_NE(sent.back().body.find("lat=46.05"), std::string::npos) << sent.back().body;
  EXPECT_NE(sent.back().body.find("address[City]=Ljubljana"), std::string::npos)
      << sent.back().body;
  EXPECT_NE(sent.back().body.find("accuracy=3000"), std::string::npos) << sent.back().body;
}

TEST_F(LocationManagerTest, NoPlacemarkSendsNoReport) {
  LocationManager& m = make();
  // The fix is in the open sea, and the geocoder has nothing scripted, so no lookup finds a
  // placemark.
  source_->deliver(0.0, -150.0, 100, now() + 1);
  m.reportCurrentLocation();
  loop().runUntilIdle();
  // Three lookups, one per position at the default count, and no POST.
  EXPECT_EQ(geocoder_.asked.size(), 3u);
  EXPECT_EQ(server().requestCount(), 0u);
}

TEST_F(LocationManagerTest, StoredPlacesAreNamedOneAtATimeOldestFirstAndSurviveAFailure) {
  make();
  // Created out of order, so naming must follow the creation dates 1000, 2000, then 3000.
  auto* newer = addPlace(45.5, 13.7, 3000);
  auto* atSea = addPlace(0, -150, 1000);
  auto* older = addPlace(46.0, 14.5, 2000);
  geocoder_.answers = {
      std::vector<service::Placemark>{},  // the sea: no place
      Error("geocoder failed"),
      std::vector<service::Placemark>{ScriptedGeocoder::place("Koper", 45.5, 13.7)}};
  // The save reports the inserts to the manager, which starts exactly one geocoding.
  ASSERT_TRUE(context_->save());
  EXPECT_EQ(geocoder_.asked.size(), 1u);  // one at a time
  loop().runUntilIdle();
  // The empty answer and the error each mark their place unnameable and move on. The last answer
  // names the newest place.
  ASSERT_EQ(geocoder_.asked.size(), 3u);
  EXPECT_EQ(geocoder_.asked[0].latitude, 0);
  EXPECT_EQ(geocoder_.asked[1].latitude, 46.0);
  EXPECT_EQ(geocoder_.asked[2].latitude, 45.5);
  EXPECT_FALSE(atSea->title());
  EXPECT_FALSE(older->title());  // its geocoding failed; tried again in a later run
  EXPECT_EQ(newer->title().value_or(""), "Koper");
  // The placemark's address reaches the place's description.
  EXPECT_EQ(newer->locationDescription()->countryCode().value_or(""), "SI");
  EXPECT_FALSE(context_->hasChanges());  // saved
  EXPECT_FALSE(manager_->isUpdatingLocation());
}

TEST_F(LocationManagerTest, PlacesLeftUntitledByAnEarlierRunAreNamedAtStart) {
  // Saved before the manager exists, so only the constructor's call to
  // resumeReverseGeocodingLocations can name it.
  auto* place = addPlace(46.0, 14.5, 1000);
  ASSERT_TRUE(context_->save());
  geocoder_.answers = {
      std::vector<service::Placemark>{ScriptedGeocoder::place("Ljubljana", 46, 14.5)}};
  make();
  loop().runUntilIdle();
  EXPECT_EQ(place->title().value_or(""), "Ljubljana");
}

}  // namespace
}  // namespace kv::location
