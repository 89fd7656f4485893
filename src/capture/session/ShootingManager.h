// ShootingManager: the shooting state of one capture. Turns each orientation sample into the
// guidance the overlay draws (the two halves of the target symbol, the level bubble, the hold
// ring), decides on every tick whether the next photo is due (the shot rule), and keeps the
// per-shot bookkeeping the stitcher needs (coverage, turning direction, ImageData).
//
// The shot rule: the first photo is taken as soon as the device is upright after the start;
// every later one needs the device upright, turned 85-105 % of `yawStep` in the session's
// direction (70-115 % on the compass path) and held there for 4.5 x (2 x exposure + 0.02) s.
// The circle is closed when the coverage, counted from one photo width, reaches a quarter photo
// width beyond 360 degrees.
//
// Angles in radians unless a name says degrees. Yaw grows turning left (counter-clockwise seen
// from above); `direction` is +1 for a session turning that way, -1 for the other, 0 until the
// second photo is being aimed.
//
// Threads (how the state is shared):
//   * Every field below is written on the orientation thread only: the ticks (updateWith*),
//     shotTriggered, recordShot, and reset/start, which the engine thread posts there rather
//     than running them itself, so there is a single writer for all of them.
//   * `resultFovX` is the exception: the engine thread writes it when it finishes the panorama.
//   * Other threads read. Each field is a relaxed atomic, so a reader (the overlay at its frame
//     rate, the main thread's compass-event check) sees every field whole, possibly a mix of
//     old and new values across fields, which the overlay tolerates. Readers that need a
//     consistent picture (the main thread after waiting for photoTaken, the engine thread when
//     it finishes) read after a post from the orientation thread, which orders the writes.
//   * `sensors_` and `timer_` are used by the orientation thread alone.
// Owned by EngineManager; lives as long as the process.
#pragma once

#include <atomic>

#include "capture/session/SensorsManager.h"
#include "capture/session/Timer.h"
#include "capture/stitch/ImageData.h"
#include "platform/SensorSource.h"

namespace kv::capture {

// A relaxed atomic that reads and writes like a plain field.
template <typename T>
class Relaxed {
 public:
  Relaxed(T v = T()) : v_(v) {}  // NOLINT: implicit like the field it replaces
  Relaxed& operator=(T v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  Relaxed& operator=(const Relaxed& other) { return *this = other.load(); }
  Relaxed(const Relaxed&) = delete;
  operator T() const { return v_.load(std::memory_order_relaxed); }  // NOLINT
  T load() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

// How near level the device is, as the level bubble shows it: within a fifteenth of the bubble's
// range on both axes, within two thirds, or beyond.
enum class LevelState : int { kTilted = 0, kNearlyLevel = 1, kLevel = 2 };

static_assert(sizeof(ImageData) == 32, "ImageData travels as a 32-byte block");

class ShootingManager {
 public:
  explicit ShootingManager(const platform::Clock& clock);

  // fovX = 2 atan(13.5 / f): the horizontal field of view of a 36 x 27 mm frame at a 35 mm
  // equivalent focal length f (mm).
  void setFocalLength(double focalLengthMm);
  // Back to the state before a session (the panorama itself is cleared by the engine).
  void reset();
  // Starts the session: from now on the yaw is measured from the last shot.
  void start(int maxFovXDegrees);

  // The orientation ticks.
  void updateWithMotion(const platform::RotationRate& rawRate,
                        const platform::RotationRate& motionRate,
                        const platform::RotationMatrix& matrix, const platform::Quaternion& q);
  void updateWithCompass(const platform::Acceleration& a, const platform::MagneticField& m,
                         double headingAccuracy);
  // Bookkeeping when a shot fires (the tick that fired it) and when its photo arrives.
  void shotTriggered();
  void recordShot(double exposureSeconds);

  // Roll and pitch each clamped to +-20 degrees, both within 10 degrees.
  static bool isUpright(double roll, double pitch);

  // Read-outs (any thread).
  bool isStarted() const { return isStarted_; }
  double progress() const { return progress_; }
  double refYaw() const { return refYaw_; }
  double yawStep() const { return yawStep_; }
  double prevRefYaw() const { return prevRefYaw_; }
  double shotPitch() const { return shotPitch_; }
  double shotRoll() const { return shotRoll_; }
  double exposure() const { return exposure_; }
  double focalLength() const { return focalLength_; }
  double fovX() const { return fovX_; }
  double coverage() const { return coverage_; }
  int maxFovX() const { return maxFovX_; }
  double coverageScale() const { return coverageScale_; }
  bool usesMotion() const { return usesMotion_; }
  int shotCount() const { return shotCount_; }
  int resultFovX() const { return resultFovX_; }
  double meetProgress() const { return meetProgress_; }
  double leftHalfAngle() const { return leftHalfAngle_; }
  double rightHalfAngle() const { return rightHalfAngle_; }
  double leftHalfScale() const { return leftHalfScale_; }
  double rightHalfScale() const { return rightHalfScale_; }
  double levelX() const { return levelX_; }
  double levelY() const { return levelY_; }
  LevelState levelState() const { return levelState_; }
  double holdAngle() const { return holdAngle_; }
  int direction() const { return direction_; }
  bool shouldShoot() const { return shouldShoot_; }
  bool isVertical() const { return isVertical_; }
  bool isTilted() const { return isTilted_; }
  bool compassInterference() const { return compassInterference_; }
  bool isFullCircle() const { return isFullCircle_; }
  bool isMaxFovReached() const { return isMaxFovReached_; }
  ImageData imageData() const;
  // The fused angles of the last tick, published for other threads.
  double roll() const { return roll_; }
  double pitch() const { return pitch_; }
  double yaw() const { return yaw_; }

  // Engine thread, when the panorama is finished.
  void setResultFovX(int degrees) { resultFovX_ = degrees; }

  // Orientation thread only.
  const SensorsManager& sensors() const { return sensors_; }

 private:
  enum class Path { kMotion, kCompass };
  void afterFusion(double dt, Path path);
  bool updateGuidance(double dt, double r, double p, double b, bool inWindow, Path path);

  Timer timer_;
  Relaxed<bool> isStarted_;
  Relaxed<double> progress_;
  Relaxed<double> refYaw_;
  Relaxed<double> yawStep_;
  Relaxed<double> prevRefYaw_;
  Relaxed<double> shotPitch_;
  Relaxed<double> shotRoll_;
  Relaxed<double> exposure_;
  Relaxed<double> focalLength_;
  Relaxed<double> fovX_;
  Relaxed<double> coverage_;
  Relaxed<int> maxFovX_{360};
  Relaxed<double> coverageScale_;
  Relaxed<bool> usesMotion_;
  SensorsManager sensors_;
  Relaxed<int> shotCount_;
  Relaxed<int> resultFovX_;
  Relaxed<double> meetProgress_;
  Relaxed<double> leftHalfAngle_;
  Relaxed<double> rightHalfAngle_;
  Relaxed<double> leftHalfScale_{1.0};
  Relaxed<double> rightHalfScale_{1.0};
  Relaxed<double> levelX_;
  Relaxed<double> levelY_;
  Relaxed<LevelState> levelState_;
  Relaxed<double> holdAngle_;
  Relaxed<int> direction_;
  Relaxed<bool> shouldShoot_;
  Relaxed<bool> isVertical_;
  Relaxed<bool> isTilted_;
  Relaxed<bool> compassInterference_;
  Relaxed<bool> isFullCircle_;
  Relaxed<bool> isMaxFovReached_;
  Relaxed<double> imageR_, imageP_, imageY1_, imageY2_;
  Relaxed<double> roll_, pitch_, yaw_;
};

}  // namespace kv::capture
