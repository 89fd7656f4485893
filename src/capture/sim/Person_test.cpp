#include "capture/sim/Person.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/sim/SimulatedPerson.h"

namespace kv::capture::sim {
namespace {

TEST(Person, AttitudeRoundTripsThroughTheTrackersAngles) {
  const Orientation o{0.7, -0.2, 0.1};
  const auto m = attitudeMatrix(o);
  EXPECT_NEAR(std::atan2(m.m13, m.m23), o.roll, 1e-12);   // the tracker's roll
  EXPECT_NEAR(std::asin(-m.m33), o.pitch, 1e-12);         // the tracker's pitch
  const auto q = quaternionFromMatrix(m);
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-12);
}

TEST(Person, TurningLeftIsAPositiveRateAboutUp) {
  // A turn about the vertical shows in device axes as the up direction times the rate.
  const Orientation a{0.3, 0.2, -0.1};
  Orientation b = a;
  b.heading += 0.01;
  const auto ma = attitudeMatrix(a);
  const auto w = deviceRateBetween(ma, attitudeMatrix(b), 0.01);
  EXPECT_NEAR(w.x, ma.m13, 1e-4);
  EXPECT_NEAR(w.y, ma.m23, 1e-4);
  EXPECT_NEAR(w.z, ma.m33, 1e-4);
}

TEST(SimulatedPerson, SameSeedSameMotion) {
  auto run = [](std::uint64_t seed) {
    PersonOptions o;
    o.seed = seed;
    SimulatedPerson p(o);
    Guidance g;
    g.started = true;
    for (int i = 0; i < 300; ++i) {
      g.shotCount = 1 + i / 100;
      g.meetProgress = (i % 100) / 100.0;
      p.step(0.01, g);
    }
    return p.orientation().heading;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

// Right after a shot the screen may still show the halves joined for a frame, and a tremor
// that takes the device a little behind the shot puts the target's progress at exactly 0. The
// person must turn on to the next target all the same (the compass path once stalled here).
TEST(SimulatedPerson, TurnsOnAfterAShotEvenIfTheTargetShowedJoinedOneMoreFrame) {
  PersonOptions o;
  o.seed = 1;
  o.direction = 1;
  o.overshootChance = 0;
  SimulatedPerson p(o);
  Guidance g;
  g.started = true;
  g.shotCount = 1;
  g.meetProgress = 1.0;
  for (int i = 0; i < 100; ++i) p.step(0.01, g);  // holds on target for the shot
  g.shotCount = 2;                                // the shot; the halves still shown joined
  for (int i = 0; i < 100; ++i) p.step(0.01, g);
  const double before = p.intended().heading;
  g.meetProgress = 0.0;  // now the next target, far away
  for (int i = 0; i < 100; ++i) p.step(0.01, g);
  EXPECT_GT(p.intended().heading - before, 0.1);  // radians turned in one second
}

}  // namespace
}  // namespace kv::capture::sim
