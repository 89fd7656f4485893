#include "capture/session/ShootingManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "capture/session/testing/TestDevice.h"

namespace kv::capture {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

// A device on the motion path, ticking at 100 Hz on a manual clock.
class Device {
 public:
  explicit Device(double focal = 34.0) {
    sh.setFocalLength(focal);
    sh.reset();
  }
  // One tick while turning at `rate` rad/s about the vertical.
  void tick(double rate = 0) {
    clock.advance(std::chrono::milliseconds(10));
    const auto m = testing::attitude(0, pitch, roll);
    const auto w = testing::verticalRate(m, rate);
    sh.updateWithMotion(w, w, m, testing::kUnitQuaternion);
  }
  // Turns by `angle` at 0.5 rad/s, then ticks on without moving until a shot is due (or
  // `maxHoldTicks` pass); returns the ticks held.
  int turnAndHold(double angle, int maxHoldTicks = 200) {
    const int ticks = static_cast<int>(std::lround(std::fabs(angle) / 0.005));
    for (int i = 0; i < ticks; ++i) tick(angle > 0 ? 0.5 : -0.5);
    for (int held = 1; held <= maxHoldTicks; ++held) {
      tick();
      if (sh.shouldShoot()) return held;
    }
    return -1;
  }
  // As the tracker does: fire the shot, then the photo arrives.
  void shoot(double exposure = 0.03) {
    sh.shotTriggered();
    sh.recordShot(exposure);
  }

  platform::ManualClock clock;
  ShootingManager sh{clock};
  double roll = 0, pitch = 0;
};

TEST(ShootingManager, FieldOfViewAndStepFromTheFocalLength) {
  Device d(34.0);
  EXPECT_NEAR(d.sh.fovX() / kDeg, 43.31, 0.01);
  EXPECT_NEAR(d.sh.yawStep() / kDeg, 25.99, 0.01);
  EXPECT_NEAR((d.sh.fovX() * 0.25 + 2 * kPi) / kDeg, 370.83, 0.01);  // where the circle closes
  EXPECT_NEAR(d.sh.coverageScale(), 1 - d.sh.fovX() / (4 * kPi), 1e-12);
}

TEST(ShootingManager, UprightTest) {
  const struct {
    double rollDeg, pitchDeg;
    bool upright;
  } cases[] = {{0, 0, true},   {9.9, -9.9, true}, {10, 0, false},
               {0, -10, false}, {45, 0, false},   {-5, 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rollDeg << ", " << c.pitchDeg);
    EXPECT_EQ(ShootingManager::isUpright(c.rollDeg * kDeg, c.pitchDeg * kDeg), c.upright);
  }
}

TEST(ShootingManager, FirstShotAsSoonAsUprightAfterTheStart) {
  Device d;
  d.tick();
  EXPECT_FALSE(d.sh.shouldShoot());  // not started: only guidance
  d.tick(0.5);
  EXPECT_EQ(d.sh.refYaw(), d.sh.yaw());  // before the start the reference follows the yaw
  d.sh.start(360);
  d.roll = 15 * kDeg;
  d.tick();
  EXPECT_FALSE(d.sh.isVertical());
  EXPECT_FALSE(d.sh.shouldShoot());
  d.roll = 2 * kDeg;
  d.tick();
  EXPECT_TRUE(d.sh.shouldShoot());
  d.shoot();
  EXPECT_EQ(d.sh.shotCount(), 1);
  EXPECT_NEAR(d.sh.coverage(), d.sh.fovX(), 1e-12);
  EXPECT_NEAR(d.sh.imageData().r, 2 * kDeg, 1e-9);
}

TEST(ShootingManager, ShotWindowIs85To105PercentOfTheStep) {
  const struct {
    double fraction;
    bool shoots;
  } cases[] = {{0.80, false}, {0.87, true}, {1.0, true}, {1.03, true}, {1.08, false}, {2.5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    Device d;
    d.sh.start(360);
    d.tick();
    d.shoot();
    EXPECT_EQ(d.turnAndHold(c.fraction * d.sh.yawStep()) > 0, c.shoots);
    EXPECT_EQ(d.sh.meetProgress() == 1.0, c.shoots);
  }
}

TEST(ShootingManager, DirectionIsTheSignOfTheSecondTurn) {
  for (int sign : {+1, -1}) {
    SCOPED_TRACE(sign);
    Device d;
    d.sh.start(360);
    d.tick();
    d.shoot();
    EXPECT_EQ(d.sh.direction(), 0);
    ASSERT_GT(d.turnAndHold(sign * d.sh.yawStep()), 0);
    EXPECT_EQ(d.sh.direction(), sign);
    d.shoot();
    EXPECT_NEAR(d.sh.coverage(), d.sh.fovX() + d.sh.yawStep(), 0.01);
    // Turning back against the session's direction: f < 0 is clamped, nothing meets or fires.
    EXPECT_EQ(d.turnAndHold(-sign * d.sh.yawStep(), 100), -1);
    EXPECT_NEAR(d.sh.meetProgress(), 0.0, 1e-12);
    EXPECT_EQ(d.sh.holdAngle(), 0.0);
  }
}

TEST(ShootingManager, HoldTimeGrowsWithTheExposure) {
  // 4.5 x (2 x exposure + 0.02) s: 0.36 s at 0.03 s, 1.08 s at 0.11 s. Ticks are 0.01 s; the
  // hold counts from the first tick inside the window.
  const struct {
    double exposure;
    int ticks;
  } cases[] = {{0.03, 36}, {0.11, 108}, {0.0, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exposure);
    Device d;
    d.sh.start(360);
    d.tick();
    d.shoot(c.exposure);
    const int ticks = static_cast<int>(std::lround(d.sh.yawStep() / 0.005));
    int inWindow = 0, fired = -1;
    for (int i = 0; i < ticks + 400 && fired < 0; ++i) {
      d.tick(i < ticks ? 0.5 : 0.0);
      if (d.sh.meetProgress() == 1.0) ++inWindow;
      if (d.sh.shouldShoot()) fired = inWindow;
    }
    // The first tick inside the window already adds one step, so it fires within a tick.
    EXPECT_NEAR(fired, c.ticks, 1);
  }
}

TEST(ShootingManager, LeavingUprightRestartsTheHold) {
  Device d;
  d.sh.start(360);
  d.tick();
  d.shoot();
  const int ticks = static_cast<int>(std::lround(d.sh.yawStep() / 0.005));
  for (int i = 0; i < ticks; ++i) d.tick(0.5);
  for (int i = 0; i < 20; ++i) d.tick();
  EXPECT_GT(d.sh.holdAngle(), 0.0);
  d.roll = 12 * kDeg;
  d.tick();
  EXPECT_EQ(d.sh.holdAngle(), 0.0);
  EXPECT_FALSE(d.sh.shouldShoot());
}

// Shoots a whole turn at exactly one step per shot; returns the shots.
int shootCircle(Device& d, int maxFovX, int maxShots = 40) {
  d.sh.start(maxFovX);
  d.tick();
  d.shoot();
  while (!d.sh.isMaxFovReached() && d.sh.shotCount() < maxShots) {
    if (d.turnAndHold(d.sh.yawStep()) < 0) return -1;
    d.shoot();
  }
  return d.sh.shotCount();
}

TEST(ShootingManager, FullCircleClosesAQuarterPhotoPast360) {
  Device d(34.0);
  const double step = d.sh.yawStep();
  // 43.31 + 13 x 25.99 = 381.2 >= 370.8 while 12 steps leave 355.3.
  EXPECT_EQ(shootCircle(d, 360), 14);
  EXPECT_TRUE(d.sh.isFullCircle());
  EXPECT_GE(d.sh.coverage(), d.sh.fovX() * 0.25 + 2 * kPi);
  // The step changes only once the coverage is past 360 degrees.
  EXPECT_NE(d.sh.yawStep(), step);
  EXPECT_NEAR(d.sh.yawStep(), kPi - d.sh.coverage() * 0.5 + d.sh.fovX() * 0.5, 1e-12);
  EXPECT_EQ(d.sh.direction(), 1);
}

TEST(ShootingManager, YawStepShrinksOncePast360) {
  Device d(34.0);
  d.sh.start(360);
  d.tick();
  d.shoot();
  double coverageBefore = 0;
  while (d.sh.coverage() <= 2 * kPi) {
    coverageBefore = d.sh.coverage();
    EXPECT_NEAR(d.sh.yawStep(), 0.6 * d.sh.fovX(), 1e-12);
    ASSERT_GT(d.turnAndHold(d.sh.yawStep()), 0);
    d.shoot();
  }
  EXPECT_LE(coverageBefore, 2 * kPi);
  EXPECT_NEAR(d.sh.yawStep(), kPi - d.sh.coverage() * 0.5 + d.sh.fovX() * 0.5, 1e-12);
}

TEST(ShootingManager, MaxFov180EndsAt180Open) {
  Device d(34.0);
  const int shots = shootCircle(d, 180);
  EXPECT_TRUE(d.sh.isMaxFovReached());
  EXPECT_FALSE(d.sh.isFullCircle());
  EXPECT_GE(d.sh.coverage(), kPi);
  EXPECT_LT(d.sh.coverage() - d.sh.yawStep(), kPi);  // the previous shot had not reached it
  EXPECT_EQ(shots, 7);  // 43.31 + 6 x 25.99 = 199.2
}

TEST(ShootingManager, ImageDataHoldsTheYawWindowOfEachShot) {
  Device d;
  d.sh.start(360);
  d.tick();
  d.shoot();
  EXPECT_NEAR(d.sh.imageData().y1, -7 * kDeg, 1e-12);  // no previous shot: distance 0
  ASSERT_GT(d.turnAndHold(-d.sh.yawStep()), 0);
  const double turned = std::fabs(d.sh.yaw() - d.sh.refYaw());
  d.shoot(0.05);
  EXPECT_NEAR(d.sh.imageData().y1, turned - 7 * kDeg, 1e-9);
  EXPECT_NEAR(d.sh.imageData().y2, turned + 7 * kDeg, 1e-9);
  EXPECT_EQ(d.sh.exposure(), 0.05);
}

TEST(ShootingManager, ResetKeepsTheLastImageData) {
  Device d;
  d.sh.start(360);
  d.roll = 3 * kDeg;
  d.tick();
  d.shoot();
  d.sh.reset();
  EXPECT_FALSE(d.sh.isStarted());
  EXPECT_EQ(d.sh.shotCount(), 0);
  EXPECT_EQ(d.sh.leftHalfScale(), 1.0);
  EXPECT_NEAR(d.sh.imageData().r, 3 * kDeg, 1e-9);
}

TEST(ShootingManager, LevelBubbleAndHalves) {
  Device d;
  d.pitch = 30 * kDeg;  // beyond the 15-degree range: on the disc's rim
  d.roll = 0;
  d.tick();
  EXPECT_NEAR(d.sh.levelY(), 1.0, 1e-12);
  EXPECT_EQ(d.sh.levelState(), LevelState::kTilted);
  EXPECT_NEAR(d.sh.leftHalfScale(), 1 - 20 * kDeg, 1e-12);
  d.pitch = 1 * kDeg;
  d.roll = 1 * kDeg;
  d.tick();
  EXPECT_EQ(d.sh.levelState(), LevelState::kLevel);
  EXPECT_NEAR(d.sh.levelX(), d.sh.levelY(), 1e-12);
  EXPECT_NEAR(std::hypot(d.sh.levelX(), d.sh.levelY()), 1.0 / 15, 1e-9);  // square onto disc
  EXPECT_NEAR(d.sh.leftHalfAngle(), 2 * kDeg, 1e-9);
  EXPECT_NEAR(d.sh.rightHalfAngle(), -2 * kDeg, 1e-9);
}

TEST(ShootingManager, CompassPathInterference) {
  platform::ManualClock clock;
  ShootingManager sh(clock);
  sh.setFocalLength(34);
  sh.reset();
  const platform::Acceleration g{0, -1, 0};
  auto tick = [&](const platform::MagneticField& m, double accuracy) {
    clock.advance(std::chrono::milliseconds(10));
    sh.updateWithCompass(g, m, accuracy);
  };
  tick({0, 0, -30}, 0.0);
  EXPECT_TRUE(sh.compassInterference());  // no valid heading
  for (int i = 0; i < 300; ++i) tick({0, 0, -30}, 5.0);
  EXPECT_FALSE(sh.compassInterference());
  EXPECT_FALSE(sh.usesMotion());
  sh.start(360);
  for (int i = 0; i < 300; ++i) tick({0, 0, -30}, 5.0);
  EXPECT_TRUE(sh.shouldShoot());
  // A field that grows by 5 microtesla or more while shooting is interference.
  for (int i = 0; i < 300; ++i) tick({0, 0, -36}, 5.0);
  EXPECT_TRUE(sh.compassInterference());
  EXPECT_FALSE(sh.shouldShoot());
}

}  // namespace
}  // namespace kv::capture
