#include "capture/session/SensorsManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "capture/session/testing/TestDevice.h"
#include "capture/session/Timer.h"

namespace kv::capture {
namespace {

using testing::attitude;
using testing::kUnitQuaternion;
using testing::verticalRate;
constexpr double kPi = std::numbers::pi;

// Turns the device about the vertical at `rate` for `ticks` steps of 0.01 s.
void turn(SensorsManager& s, double pitch, double roll, double rate, int ticks) {
  const auto m = attitude(0, pitch, roll);
  const auto w = verticalRate(m, rate);
  for (int i = 0; i < ticks; ++i) s.updateFromMotion(0.01f, w, w, m, kUnitQuaternion);
}

TEST(SensorsManager, InvalidQuaternionChangesNothingAndRecapturesBias) {
  const struct {
    const char* name;
    platform::Quaternion q;
  } cases[] = {
      {"all zero (no data yet)", {0, 0, 0, 0}},
      {"norm^2 1.1", {0, 0, 0, std::sqrt(1.1)}},
      {"norm^2 0.9", {0, 0, 0, std::sqrt(0.9)}},
      {"not a number", {0, 0, 0, NAN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SensorsManager s;
    const auto m = attitude(0, 0.1, 0.05);
    platform::RotationRate raw{0, 0.30, 0}, motion{0, 0.25, 0};
    s.updateFromMotion(0.01f, raw, motion, m, kUnitQuaternion);
    EXPECT_FALSE(s.biasPending());
    EXPECT_NEAR(s.biasY(), -0.05, 1e-12);
    const double roll = s.roll(), pitch = s.pitch(), yaw = s.yaw();

    s.updateFromMotion(0.01f, raw, motion, attitude(0, 0.5, 0.5), c.q);
    EXPECT_EQ(s.roll(), roll);
    EXPECT_EQ(s.pitch(), pitch);
    EXPECT_EQ(s.yaw(), yaw);
    EXPECT_TRUE(s.biasPending());

    // The next good sample takes the bias again.
    s.updateFromMotion(0.01f, {0, 0.10, 0}, {0, 0.18, 0}, m, kUnitQuaternion);
    EXPECT_FALSE(s.biasPending());
    EXPECT_NEAR(s.biasY(), 0.08, 1e-12);
  }
}

TEST(SensorsManager, NearlyUnitQuaternionIsAccepted) {
  SensorsManager s;
  s.updateFromMotion(0.01f, {}, {}, attitude(0, 0.2, 0), {0, 0, 0, std::sqrt(1.0999)});
  EXPECT_NEAR(s.pitch(), 0.2, 1e-12);
}

TEST(SensorsManager, RollAndPitchFromTheUpColumn) {
  SensorsManager s;
  s.updateFromMotion(0.01f, {}, {}, attitude(1.0, -0.3, 0.2), kUnitQuaternion);
  EXPECT_NEAR(s.roll(), 0.2, 1e-12);
  EXPECT_NEAR(s.pitch(), -0.3, 1e-12);
}

TEST(SensorsManager, YawIntegratesPastPiWithoutWrapping) {
  SensorsManager s;
  turn(s, 0, 0, 1.0, 157);  // a quarter turn at 1 rad/s
  EXPECT_NEAR(s.yaw(), 1.57, 1e-3);
  turn(s, 0, 0, 1.0, 300);
  EXPECT_NEAR(s.yaw(), 4.57, 2e-3);  // beyond pi, not wrapped
  turn(s, 0, 0, -1.0, 457);
  EXPECT_NEAR(s.yaw(), 0.0, 2e-3);
}

TEST(SensorsManager, YawAboutTheVerticalAtAnyPitch) {
  // Below 45 degrees of pitch the first formula applies, beyond it the second; both must
  // measure a turn about the vertical as the same yaw. 45 degrees itself: cos p rounds to
  // 0.7071067811865476, above the threshold, so the first one.
  const struct {
    double pitchDeg;
    double rollDeg;
  } cases[] = {{0, 0}, {30, 5}, {45, 0}, {45, -8}, {60, 0}, {70, 10}, {-60, 0}, {-75, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitchDeg << " roll " << c.rollDeg);
    SensorsManager s;
    turn(s, c.pitchDeg * kPi / 180, c.rollDeg * kPi / 180, 0.5, 200);
    EXPECT_NEAR(s.yaw(), 1.0, 2e-3);
  }
  EXPECT_GT(std::cos(std::asin(std::sin(kPi / 4))), 0.7071067811865475);
}

TEST(SensorsManager, CompassHeadingAndFieldStatistics) {
  SensorsManager s;
  const platform::Acceleration upright{0, -1, 0};  // gravity along minus device y
  // Horizontal field along the viewing direction (minus z) with a downward component.
  const platform::MagneticField m{0, -20, -30};
  s.updateFromCompass(upright, m, 0.0);  // invalid heading: statistics untouched
  EXPECT_EQ(s.fieldStrength(), 0.0);
  EXPECT_EQ(s.fieldRange(), -std::numeric_limits<double>::infinity());
  s.updateFromCompass(upright, m, -1.0);
  EXPECT_EQ(s.fieldStrength(), 0.0);

  s.updateFromCompass(upright, m, 5.0);
  EXPECT_NEAR(s.fieldStrength(), (1 - 0.93) * 30.0, 1e-9);  // |a x m| / |a| = 30
  EXPECT_EQ(s.fieldRange(), 0.0);
  for (int i = 0; i < 200; ++i) s.updateFromCompass(upright, m, 5.0);
  EXPECT_NEAR(s.fieldStrength(), 30.0, 1e-3);
  EXPECT_NEAR(s.fieldRange(), 30.0 - 2.1, 1e-3);
  EXPECT_NEAR(s.yaw(), 0.0, 1e-9);  // looking along the horizontal field
  s.resetFieldRange();
  EXPECT_EQ(s.fieldRange(), -std::numeric_limits<double>::infinity());
}

TEST(SensorsManager, CompassFiltersRollAndPitch) {
  SensorsManager s;
  const double r = 0.3;
  for (int i = 0; i < 400; ++i) {
    s.updateFromCompass({-std::sin(r), -std::cos(r), 0}, {0, 0, -30}, 5.0);
  }
  EXPECT_NEAR(s.roll(), r, 1e-9);
  EXPECT_NEAR(s.pitch(), 0.0, 1e-9);
}

TEST(SensorsManager, CompassWithoutGravityKeepsStatisticsSane) {
  SensorsManager s;
  s.updateFromCompass({0, 0, 0}, {0, 10, 0}, 5.0);
  EXPECT_FALSE(std::isnan(s.fieldStrength()));
  EXPECT_FALSE(std::isnan(s.roll()) || std::isnan(s.pitch()) || std::isnan(s.yaw()));
  s.updateFromCompass({0, -1, 0}, {0, 0, -30}, 5.0);
  EXPECT_NEAR(s.fieldStrength(), 0.07 * 30, 1e-9);
}

TEST(Timer, FirstCallIsZeroEvenWhenTheClockStartsAtZero) {
  platform::ManualClock clock;
  Timer t(clock);
  EXPECT_EQ(t.elapsed(), 0.0);
  clock.advance(std::chrono::milliseconds(10));
  EXPECT_NEAR(t.elapsed(), 0.01, 1e-12);
  clock.advance(std::chrono::milliseconds(25));
  EXPECT_NEAR(t.elapsed(), 0.025, 1e-12);
}

}  // namespace
}  // namespace kv::capture
