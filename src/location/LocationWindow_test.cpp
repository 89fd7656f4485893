/*
 * Drives LocationWindow with a ManualLocationSource and a recording delegate on the test run loop.
 * Time only moves when the test advances the loop, so the checks on when a fix or error is
 * reported are deterministic.
 */
#include "location/LocationWindow.h"

#include <gtest/gtest.h>

#include "location/testing/LocationTestSupport.h"
#include "platform/testing/TestMain.h"

namespace kv::location {
namespace {

// Converts fractional seconds to the loop's Duration in the same way LocationWindow converts its
// interval lengths.
platform::Duration inSeconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(platform::Seconds(s));
}

// Records each delegate call. Its WeakFactory provides the weak delegate pointer that the window
// holds.
class Recorder : public LocationWindowDelegate {
 public:
  void locationWindowDidFinishWithLocation(LocationWindow&,
                                           const platform::GeoLocation& f) override {
    fixes.push_back(f);
  }
  void locationWindowDidFailWithError(LocationWindow&, const Error& e) override {
    errors.push_back(e);
  }
  std::vector<platform::GeoLocation> fixes;
  std::vector<Error> errors;
  WeakFactory<Recorder> weak{this};
};

class LocationWindowTest : public kv::testing::MainLoopTest {
 protected:
  // Keeps a raw pointer to the source so the test can drive it after the window takes ownership.
  // The pointer is valid only while that window lives.
  std::unique_ptr<LocationWindow> open() {
    auto source = std::make_unique<testing::ManualLocationSource>();
    source_ = source.get();
    return std::make_unique<LocationWindow>(WeakPtr<LocationWindowDelegate>(recorder_.weak.get()),
                                            std::move(source), &loop());
  }
  // The fix is stamped with the time after advancing, so it is never older than the 5 s limit.
  void deliverAfter(double seconds, double accuracy) {
    loop().advance(inSeconds(seconds));
    source_->deliver(46, 14, accuracy, clock().wallSeconds());
  }
  double elapsed(double start) { return clock().wallSeconds() - start; }

  Recorder recorder_;
  testing::ManualLocationSource* source_ = nullptr;
};

TEST_F(LocationWindowTest, AcceptsByTheAccuracyAllowedForTheTimeSpent) {
  struct Case {
    double at, accuracy, reportedAt;  // reportedAt < 0: fails
  } cases[] = {
      {0.5, 80, 0.5},    // good enough at once
      {0.5, 180, 1.5},   // taken on entering interval 2
      {0.5, 400, 3.5},   // taken on entering interval 3
      {2.0, 240, 2.0},   // good enough for interval 2 when it arrives
      {4.0, 5000, 4.0},  // anything goes in interval 3
  };
  // Each case opens a fresh window. The previous one is destroyed at the end of its iteration, and
  // its destructor cancels the ticks it posted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accuracy);
    recorder_.fixes.clear();
    const double start = clock().wallSeconds();
    auto window = open();
    deliverAfter(c.at, c.accuracy);
    while (recorder_.fixes.empty() && elapsed(start) < 20) loop().advance(inSeconds(0.25));
    ASSERT_EQ(recorder_.fixes.size(), 1u);
    EXPECT_NEAR(elapsed(start), c.reportedAt, 0.26);
    EXPECT_EQ(recorder_.fixes[0].horizontalAccuracy, c.accuracy);
    EXPECT_FALSE(source_->running);
    loop().advance(inSeconds(20));  // reported once only
    EXPECT_EQ(recorder_.fixes.size(), 1u);
  }
}

TEST_F(LocationWindowTest, KeepsTheMostAccurateAndIgnoresStaleFixes) {
  auto window = open();
  source_->deliver(46, 14, 50, clock().wallSeconds() - 10);  // 10 s old
  source_->deliver(46, 14, -5, clock().wallSeconds());        // invalid
  // Neither the stale fix nor the negative-accuracy fix is stored.
  EXPECT_FALSE(window->currentLocation());
  deliverAfter(0.1, 900);
  deliverAfter(0.1, 600);
  deliverAfter(0.1, 700);
  ASSERT_TRUE(window->currentLocation());
  EXPECT_EQ(window->currentLocation()->horizontalAccuracy, 600);
  // None of 900, 600 or 700 meets interval 1 or 2. The kept 600 m fix is accepted by the tick at
  // 3.5 s that enters interval 3.
  loop().advance(inSeconds(10));
  ASSERT_EQ(recorder_.fixes.size(), 1u);
  EXPECT_EQ(recorder_.fixes[0].horizontalAccuracy, 600);
}

TEST_F(LocationWindowTest, GivesUpAfterNineAndAHalfSecondsWithoutAFix) {
  const double start = clock().wallSeconds();
  auto window = open();
  source_->fail(platform::kLocationErrorUnknown);  // ignored
  // 9.4 s is before the last tick at 9.5 s, so nothing has been reported yet.
  loop().advance(inSeconds(9.4));
  EXPECT_TRUE(recorder_.errors.empty());
  loop().advance(inSeconds(0.2));
  ASSERT_EQ(recorder_.errors.size(), 1u);
  // The final failure uses the unknown code itself, which reaches the delegate even though the
  // same code from the source was ignored.
  EXPECT_EQ(recorder_.errors[0].code, platform::kLocationErrorUnknown);
  // The elapsed time is measured after the whole 9.6 s of advancing, not at the 9.5 s tick.
  EXPECT_NEAR(elapsed(start), 9.6, 1e-6);
  EXPECT_FALSE(source_->running);
}

TEST_F(LocationWindowTest, ASourceFailureEndsTheWindowOnce) {
  auto window = open();
  // Any code other than unknown ends the window at once.
  source_->fail(platform::kLocationErrorDenied);
  // Advancing well past 9.5 s shows that the cancelled ticks add no second error.
  loop().advance(inSeconds(20));
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_EQ(recorder_.errors[0].code, platform::kLocationErrorDenied);
  EXPECT_TRUE(recorder_.fixes.empty());
}

}  // namespace
}  // namespace kv::location
