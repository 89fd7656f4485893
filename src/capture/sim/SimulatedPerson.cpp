#include "capture/sim/SimulatedPerson.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::capture::sim {
namespace {
constexpr double kDeg = std::numbers::pi / 180;
}  // namespace

SimulatedPerson::SimulatedPerson(const PersonOptions& options)
    : options_(options), rng_(options.seed) {
  direction_ = options.direction != 0 ? (options.direction > 0 ? 1 : -1)
                                      : (uniform_(rng_) < 0.7 ? 1 : -1);
  pose_.heading = options.startHeading;
  // Nobody holds a phone perfectly level.
  pose_.pitch = std::clamp(noise() * 2.5, -6.0, 6.0) * kDeg;
  pose_.roll = std::clamp(noise() * 1.5, -4.0, 4.0) * kDeg;
  segmentLag_ = options_.reactionTime;
}

void SimulatedPerson::beginTurn() {
  phase_ = Phase::kTurning;
  segmentSpeed_ = options_.turnSpeed * (0.7 + 0.6 * uniform_(rng_));
  overshooting_ = uniform_(rng_) < options_.overshootChance;
  segmentLag_ = overshooting_ ? options_.reactionTime * 3 : options_.reactionTime;
  if (overshooting_) ++overshoots_;
  if (uniform_(rng_) < options_.tiltChance) {
    tiltTarget_ = (uniform_(rng_) < 0.5 ? -1 : 1) * (12 + 5 * uniform_(rng_)) * kDeg;
    ++tilts_;
  } else {
    tiltTarget_ = 0;
  }
}

void SimulatedPerson::step(double dt, const Guidance& now) {
  time_ += dt;
  seen_[seenHead_] = now;
  seenHead_ = (seenHead_ + 1) % static_cast<int>(seen_.size());
  seenCount_ = std::min(seenCount_ + 1, static_cast<int>(seen_.size()));
  const int lagSteps = std::clamp(static_cast<int>(std::lround(segmentLag_ / std::max(dt, 1e-3))),
                                  0, seenCount_ - 1);
  const int size = static_cast<int>(seen_.size());
  const Guidance& g = seen_[(seenHead_ - 1 - lagSteps + 2 * size) % size];

  // A new shot was taken: turn on to the next one.
  if (g.shotCount != lastShotCount_) {
    lastShotCount_ = g.shotCount;
    if (g.started) beginTurn();
  }
  if (!g.started) {
    phase_ = Phase::kWaiting;
  } else if (phase_ == Phase::kWaiting) {
    phase_ = Phase::kHolding;  // waits for the first shot, upright
  }

  double targetSpeed = 0;
  switch (phase_) {
    case Phase::kWaiting:
    case Phase::kHolding:
      if (phase_ == Phase::kHolding && g.shotCount > 0 && g.meetProgress != 1.0) {
        // Drifted out of the window (still moving, tremor, tilt correction), or the halves
        // are still apart after a shot (the screen showed them joined for one more frame, so
        // the turn was cut short): back towards them. Apart means any value below 1, 0 too:
        // a tremor that takes the device a little behind the last shot puts the target's
        // progress at exactly 0.
        phase_ = g.meetProgress > 1.0 ? Phase::kComingBack : Phase::kTurning;
      }
      break;
    case Phase::kTurning:
      if (g.meetProgress == 1.0) {
        phase_ = overshooting_ ? Phase::kTurning : Phase::kHolding;
      }
      if (g.meetProgress > 1.0) {
        overshooting_ = false;
        segmentLag_ = options_.reactionTime;
        phase_ = Phase::kComingBack;
      }
      if (phase_ == Phase::kTurning) {
        // Slows down as the halves close in, in proportion to the gap left between them
        // (the symbol eases in: the gap is sqrt(1 - meet) of a step); a late reactor keeps
        // the pace.
        const double gap = std::sqrt(1.0 - std::clamp(g.meetProgress, 0.0, 1.0));
        const double factor = overshooting_ ? 1.0 : std::clamp(1.5 * gap, 0.06, 1.0);
        targetSpeed = direction_ * segmentSpeed_ * factor;
      }
      break;
    case Phase::kComingBack:
      if (g.meetProgress == 1.0) {
        phase_ = Phase::kHolding;
      } else if (g.meetProgress < 1.0) {
        phase_ = Phase::kTurning;
      } else {
        targetSpeed = -direction_ * 0.08;
      }
      break;
  }
  // Hands do not change speed at once.
  const double k = 1.0 - std::exp(-dt / 0.08);
  speed_ += (targetSpeed - speed_) * k;
  pose_.heading += speed_ * dt;

  // Roll: drifts to the tilt while turning; the hint (or holding for the shot) straightens it.
  double rollGoal = phase_ == Phase::kTurning ? tiltTarget_ : 0.0;
  if (!g.upright || phase_ == Phase::kHolding) rollGoal = 0.0;
  if (!g.upright) tiltTarget_ = 0.0;
  const double rollRate = phase_ == Phase::kTurning && rollGoal != 0 ? 8 * kDeg : 25 * kDeg;
  const double dRoll = std::clamp(rollGoal - pose_.roll, -rollRate * dt, rollRate * dt);
  pose_.roll += dRoll;
  // Pitch settles towards a comfortable small angle.
  pose_.pitch += std::clamp(-pose_.pitch * 0.5 * dt, -0.2 * dt, 0.2 * dt);

  // Tremor: a random walk pulled back to rest, plus the 9 Hz physiological shake.
  const double pull = std::exp(-dt / 0.4);
  const double kick = options_.tremor * std::sqrt(dt) * 1.2;
  tremor_.heading = tremor_.heading * pull + kick * noise();
  tremor_.pitch = tremor_.pitch * pull + kick * noise();
  tremor_.roll = tremor_.roll * pull + kick * noise();
  tremorPhase_ += 2 * std::numbers::pi * 9.0 * dt;

  const platform::RotationMatrix m = attitudeMatrix(orientation());
  rate_ = hasPrevious_ ? deviceRateBetween(previous_, m, dt) : platform::RotationRate{};
  previous_ = m;
  hasPrevious_ = true;
}

Orientation SimulatedPerson::orientation() const {
  const double shake = 0.2 * options_.tremor * std::sin(tremorPhase_);
  return {pose_.heading + tremor_.heading + shake, pose_.pitch + tremor_.pitch - shake,
          pose_.roll + tremor_.roll};
}

}  // namespace kv::capture::sim
