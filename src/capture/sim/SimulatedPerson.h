// SimulatedPerson: a person who holds the device upright and turns on the spot, reacting to the
// shooting screen as a person would: turns in one direction, slows down as the halves of the
// target symbol meet, holds still while they are joined until the shot, then turns on. Hands
// tremble; now and then the person overshoots the target and comes back, or lets the device
// tilt until the "Hold device vertically" hint tells them to straighten it.
//
// Deterministic: the same seed and the same guidance give the same motion. No allocation per
// step. Lives on the thread that drives the rig.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "capture/sim/Person.h"

namespace kv::capture::sim {

struct PersonOptions {
  std::uint64_t seed = 1;
  int direction = 0;             // +1 turns left, -1 right, 0 chosen by the seed
  double turnSpeed = 0.6;        // rad/s, fastest comfortable turn (varies per shot by +-30 %)
  double reactionTime = 0.18;    // seconds between seeing and acting
  double overshootChance = 0.12; // per shot: reacts late and passes the target
  double tiltChance = 0.10;      // per shot: lets the device roll beyond 10 degrees
  double tremor = 0.0025;        // rad, size of the hand's tremor
  double startHeading = 0;       // rad
};

class SimulatedPerson : public Person {
 public:
  explicit SimulatedPerson(const PersonOptions& options);

  void step(double dt, const Guidance& seen) override;
  Orientation orientation() const override;
  platform::RotationRate deviceRate() const override { return rate_; }

  // Where the person means to hold the device (no tremor), for tests.
  const Orientation& intended() const { return pose_; }
  int direction() const { return direction_; }
  int overshoots() const { return overshoots_; }
  int tilts() const { return tilts_; }

 private:
  enum class Phase { kWaiting, kTurning, kHolding, kComingBack };
  void beginTurn();
  double noise() { return normal_(rng_); }

  PersonOptions options_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};

  // What the person saw, kept for the reaction time (100 Hz, up to 0.64 s).
  std::array<Guidance, 64> seen_{};
  int seenHead_ = 0;
  int seenCount_ = 0;

  Phase phase_ = Phase::kWaiting;
  int direction_ = 1;
  int lastShotCount_ = 0;
  double speed_ = 0;          // current heading rate, rad/s (signed)
  double segmentSpeed_ = 0;   // this shot's fastest turn
  double segmentLag_ = 0;     // this shot's reaction time
  bool overshooting_ = false;
  double tiltTarget_ = 0;     // roll the person drifts to while turning
  Orientation pose_;          // intended orientation
  Orientation tremor_;        // hand tremor, a slow random walk pulled back to 0
  double tremorPhase_ = 0;
  double time_ = 0;
  platform::RotationMatrix previous_{};
  bool hasPrevious_ = false;
  platform::RotationRate rate_;
  int overshoots_ = 0;
  int tilts_ = 0;
};

}  // namespace kv::capture::sim
