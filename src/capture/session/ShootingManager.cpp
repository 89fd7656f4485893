/*
 * Turns each fused orientation sample into shot guidance and a shot decision, and keeps per-shot
 * coverage bookkeeping. The update calls fuse a sample in `sensors_`, then `afterFusion` measures
 * the turn since the last shot, low-passes it into `progress_` and calls `updateGuidance`, which
 * drives the overlay fields and the hold timer. `shotTriggered` then `recordShot` must run in that
 * order: the second reads the reference yaws the first just moved. `setFocalLength` must precede
 * `reset`, because `reset` derives `yawStep_` from `fovX_`.
 */
#include "capture/session/ShootingManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::capture {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kUprightClamp = 0.3490658503988659;   // 20 degrees
constexpr double kUprightLimit = 0.17453292519943295;  // 10 degrees
constexpr double kLevelRange = 0.2617993877991494;     // 15 degrees
constexpr double kSevenDegrees = kYawWindowHalfWidthRad;
constexpr double kHoldComplete = 9.42477796076938;     // 3 pi
// The compass window's constants are single precision, as the path was first written.
constexpr double kCompassWindowLow = static_cast<double>(0.7f);
constexpr double kCompassWindowHigh = static_cast<double>(1.15f);

double clampAbs(double v, double limit) { return std::clamp(v, -limit, limit); }

// Into (-pi, pi].
double wrapPi(double a) {
  // Non-finite input gives 0 so that a bad yaw never stalls the loops below.
  if (!std::isfinite(a)) return 0.0;
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

}  // namespace

ShootingManager::ShootingManager(const platform::Clock& clock) : timer_(clock) {}

void ShootingManager::setFocalLength(double f) {
  focalLength_ = f;
  // At f = 34 this gives 43.31 degrees, so the step set by `reset` is 0.6 x 43.31 = 25.99 degrees.
  fovX_ = 2.0 * std::atan(13.5 / f);
  coverageScale_ = 1.0 - fovX_ * 0.25 * (1.0 / kPi);
}

void ShootingManager::reset() {
  shotCount_ = 0;
  isStarted_ = false;
  progress_ = refYaw_ = prevRefYaw_ = shotPitch_ = shotRoll_ = exposure_ = coverage_ = 0.0;
  yawStep_ = 0.6 * fovX_;
  meetProgress_ = leftHalfAngle_ = rightHalfAngle_ = 0.0;
  leftHalfScale_ = rightHalfScale_ = 1.0;
  levelX_ = levelY_ = holdAngle_ = 0.0;
  levelState_ = LevelState::kTilted;
  direction_ = 0;
  shouldShoot_ = isVertical_ = isTilted_ = compassInterference_ = isFullCircle_ =
      isMaxFovReached_ = false;
  sensors_.resetAngles();
  roll_ = pitch_ = yaw_ = 0.0;
  // imageData keeps its last value.
}

void ShootingManager::start(int maxFovXDegrees) {
  isStarted_ = true;
  // On the compass path, interference is judged from the field range seen since the start.
  if (!usesMotion_) sensors_.resetFieldRange();
  maxFovX_ = maxFovXDegrees;
}

bool ShootingManager::isUpright(double roll, double pitch) {
  const double r = clampAbs(roll, kUprightClamp);
  const double p = clampAbs(pitch, kUprightClamp);
  return std::fabs(r) < kUprightLimit && std::fabs(p) < kUprightLimit;
}

void ShootingManager::updateWithMotion(const platform::RotationRate& rawRate,
                                       const platform::RotationRate& motionRate,
                                       const platform::RotationMatrix& matrix,
                                       const platform::Quaternion& q) {
  // `timer_.elapsed()` measures the time since the previous tick, which is the interval the gyro
  // integrates over.
  const double dt = timer_.elapsed();
  usesMotion_ = true;
  sensors_.updateFromMotion(static_cast<float>(dt), rawRate, motionRate, matrix, q);
  afterFusion(dt, Path::kMotion);
}

void ShootingManager::updateWithCompass(const platform::Acceleration& a,
                                        const platform::MagneticField& m,
                                        double headingAccuracy) {
  const double dt = timer_.elapsed();
  usesMotion_ = false;
  sensors_.updateFromCompass(a, m, headingAccuracy);
  // A range of 5 or more is checked only once started, so field drift before the start does not
  // count as interference.
  compassInterference_ =
      headingAccuracy <= 0 || (isStarted_ && sensors_.fieldRange() >= 5.0);
  afterFusion(dt, Path::kCompass);
}

void ShootingManager::afterFusion(double dt, Path path) {
  const double r = sensors_.roll(), p = sensors_.pitch(), y = sensors_.yaw();
  roll_ = r;
  pitch_ = p;
  yaw_ = y;
  isTilted_ = std::fabs(r) >= kPi / 4 || std::fabs(p) >= kPi / 4;
  isVertical_ = isUpright(r, p);
  const bool interference = path == Path::kCompass && compassInterference_;

  if (!isStarted_) {
    // Before the start, the reference follows the yaw, so the first turn is measured from where
    // the session begins.
    refYaw_ = y;
    if (!interference) updateGuidance(dt, r, p, 0.0, false, path);
    return;
  }
  if (interference) {
    shouldShoot_ = false;
    return;
  }

  // Wrapping the error makes a turn of more than pi from the reference read as a turn the other
  // way.
  const double e = wrapPi(y - refYaw_);
  if (path == Path::kMotion) {
    progress_ = 0.15 * progress_ + 0.85 * (e / yawStep_);
  } else {
    progress_ = 0.87 * progress_ + 0.13 * (e / yawStep_);
  }
  // `direction_` stays 0 until the first shot, so `f` is 0 and no window opens. While the second
  // shot is being aimed, the sign of the progress sets the direction on every tick.
  if (shotCount_ == 1) direction_ = progress_ > 0 ? 1 : -1;
  const double f = progress_ * direction_;
  // `b` is clamped to [0, 2]. A turn against the session's direction reads as 0.
  const double b = f > 2 ? 2.0 : std::max(f, 0.0);
  const bool inWindow = path == Path::kMotion
                            ? f <= 2 && 0.85 < b && b < 1.05
                            : f <= 2 && kCompassWindowLow < b && b < kCompassWindowHigh;
  const bool held = updateGuidance(dt, r, p, b, inWindow, path);
  shouldShoot_ = held || (shotCount_ == 0 && isVertical_);
}

bool ShootingManager::updateGuidance(double dt, double r, double p, double b, bool inWindow,
                                     Path path) {
  if (b <= 1) {
    // Eases the meter below 1. For example, at b = 0.5 the motion path shows 0.75 and the compass
    // path shows 0.875.
    b = path == Path::kMotion ? 1.0 - (b - 1) * (b - 1) : 1.0 + (b - 1) * (b - 1) * (b - 1);
  }
  if (inWindow) {
    meetProgress_ = 1.0;
    leftHalfAngle_ = rightHalfAngle_ = 0.0;
    leftHalfScale_ = rightHalfScale_ = 1.0;
  } else {
    meetProgress_ = b;
    // Each half of the symbol is rotated by twice the roll, with the roll clamped to 20 degrees.
    const double angle = 2.0 * clampAbs(r, kUprightClamp);
    leftHalfAngle_ = angle;
    rightHalfAngle_ = -angle;
    if (p > 0) {
      leftHalfScale_ = 1.0 - std::min(p, 20 * kDeg);
      rightHalfScale_ = 1.0;
    } else {
      leftHalfScale_ = 1.0;
      rightHalfScale_ = 1.0 + std::max(p, -20 * kDeg);
    }
  }

  if (path == Path::kMotion) {
    // The level bubble is updated on the motion path only. Each axis is mapped to [-1, 1] over 15
    // degrees.
    double lx = clampAbs(r, kLevelRange) / kLevelRange;
    double ly = clampAbs(p, kLevelRange) / kLevelRange;
    // Maps the square onto the unit disc: scale by the larger coordinate over the length.
    const double larger = std::max(std::fabs(lx), std::fabs(ly));
    if (larger > 1e-4) {
      // Example: roll = pitch = 1 degree gives lx = ly = 1/15. The scale is 1/sqrt(2), so the
      // bubble lies at radius 1/15.
      const double scale = larger / std::sqrt(lx * lx + ly * ly);
      lx *= scale;
      ly *= scale;
    }
    levelX_ = lx;
    levelY_ = ly;
    const double ax = std::fabs(lx), ay = std::fabs(ly);
    levelState_ = (ax < 0.13333333333333336 && ay < 0.13333333333333336) ? LevelState::kLevel
                  : (ax < 2.0 / 3.0 && ay < 2.0 / 3.0) ? LevelState::kNearlyLevel
                                                       : LevelState::kTilted;
  }

  if (inWindow && isVertical_) {
    // The hold ends at 3 pi, which takes 4.5 x (2 x exposure + 0.02) s. With a 0.03 s exposure
    // that is 0.36 s.
    holdAngle_ = holdAngle_ + dt * 2 * kPi / ((2 * exposure_ + 0.02) * 3);
    return holdAngle_ >= kHoldComplete;
  }
  // Leaving the window or upright restarts the hold from zero.
  holdAngle_ = 0.0;
  return false;
}

void ShootingManager::shotTriggered() {
  const double y = sensors_.yaw();
  if (shotCount_ > 0) {
    const double c = direction_ * wrapPi(y - refYaw_);
    coverage_ = coverage_ + c;
    // Once the coverage passes 360 degrees, the step is set to pi - coverage/2 + fovX/2.
    if (coverage_ > 2 * kPi) yawStep_ = kPi - coverage_ * 0.5 + fovX_ * 0.5;
  } else {
    coverage_ = fovX_.load();
  }
  prevRefYaw_ = refYaw_.load();
  refYaw_ = y;
  shotRoll_ = sensors_.roll();
  shotPitch_ = sensors_.pitch();
  progress_ = 0.0;
  if (!usesMotion_) sensors_.resetFieldRange();
  // The counter is incremented last. After the first shot it reads 1, which lets `afterFusion`
  // pick the direction.
  shotCount_ = shotCount_ + 1;
}

void ShootingManager::recordShot(double exposureSeconds) {
  exposure_ = exposureSeconds;
  // The distance turned between the last two shots. For the first shot both reference yaws are
  // equal, so it is 0.
  const double d = std::fabs(wrapPi(refYaw_ - prevRefYaw_));
  imageR_ = shotRoll_.load();
  imageP_ = shotPitch_.load();
  imageY1_ = d - kSevenDegrees;
  imageY2_ = d + kSevenDegrees;
  // At f = 34 the circle closes at 360 + 43.31/4 = 370.83 degrees.
  isFullCircle_ = coverage_ >= fovX_ * 0.25 + 2 * kPi;
  isMaxFovReached_ = maxFovX_ == 360 ? isFullCircle_.load() : coverage_ >= maxFovX_ * kDeg;
}

ImageData ShootingManager::imageData() const {
  return ImageData{imageR_, imageP_, imageY1_, imageY2_};
}

}  // namespace kv::capture
