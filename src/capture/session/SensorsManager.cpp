#include "capture/session/SensorsManager.h"

#include <cmath>

namespace kv::capture {
namespace {

// cos(45 degrees) rounded down: a pitch of exactly 45 degrees still uses the first yaw formula.
constexpr double kCos45 = 0.7071067811865475;
constexpr double kAccelWeight = 0.9;
constexpr double kFieldWeight = 0.93;

double zeroIfNan(double v) { return std::isnan(v) ? 0.0 : v; }

}  // namespace

void SensorsManager::updateFromMotion(float dtf, const platform::RotationRate& rawRate,
                                      const platform::RotationRate& motionRate,
                                      const platform::RotationMatrix& m,
                                      const platform::Quaternion& q) {
  // An attitude that is not a unit quaternion (all zeros before device motion has data) is not
  // a sample; the bias is taken again from the next good one.
  const double norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(std::fabs(norm2 - 1.0) < 0.1)) {
    biasPending_ = true;
    return;
  }
  if (biasPending_) {
    biasY_ = motionRate.y - rawRate.y;
    biasPending_ = false;
  }

  const double r = std::atan2(m.m13, m.m23);
  const double p = std::asin(-m.m33);
  roll_ = r;
  pitch_ = p;

  // Rotation over dt by Rodrigues' formula, R = I cos t + B K + A w w^T written with the
  // series for small angles.
  const double dt = dtf;
  const double w[3] = {motionRate.x, rawRate.y + biasY_, motionRate.z};
  const double t2 = dt * dt * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  double c, s;
  if (t2 < 1e-6) {
    c = 0.5 - (t2 / 24.0) * (1.0 - t2 / 30.0);
    s = 1.0 - (t2 / 6.0) * (1.0 - t2 / 20.0);
  } else {
    const double t = std::sqrt(t2);
    c = (1.0 - std::cos(t)) / t2;
    s = std::sin(t) / t;
  }
  const double B = s * dt;
  const double A = c * dt * dt;
  const double K[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
  double R[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = (i == j ? 1.0 - c * t2 : 0.0) + B * K[i][j] + A * w[i] * w[j];
    }
  }

  // The increment's component about the vertical, seen from the new roll and pitch; near the
  // vertical (pitch beyond 45 degrees) the second form keeps its precision.
  const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p);
  double d;
  if (cp > kCos45) {
    d = std::atan2(cr * R[0][2] - sr * R[1][2], sp * (sr * R[0][2] + cr * R[1][2]) + cp * R[2][2]);
  } else {
    d = std::atan2(sp * R[0][1] + sr * cp * R[2][1],
                   cr * cp * (sp * R[2][1] - sr * cp * R[0][1] - cr * cp * R[1][1]) + R[1][1]);
  }
  yaw_ += d;

  roll_ = zeroIfNan(roll_);
  pitch_ = zeroIfNan(pitch_);
  yaw_ = zeroIfNan(yaw_);
}

void SensorsManager::updateFromCompass(const platform::Acceleration& a,
                                       const platform::MagneticField& m, double headingAccuracy) {
  roll_ = kAccelWeight * roll_ + (1.0 - kAccelWeight) * std::atan2(-a.x, -a.y);
  pitch_ = kAccelWeight * pitch_ +
           (1.0 - kAccelWeight) * std::atan2(a.z, std::sqrt(a.x * a.x + a.y * a.y));
  const double r = roll_, p = pitch_;
  const double cr = std::cos(r), sr = std::sin(r);
  yaw_ = std::atan2(cr * m.x - sr * m.y, -std::sin(p) * (sr * m.x + cr * m.y) - std::cos(p) * m.z);

  if (headingAccuracy > 0) {
    // Strength of the field perpendicular to gravity: |a x m| / |a|.
    const double cx = a.y * m.z - a.z * m.y;
    const double cy = a.z * m.x - a.x * m.z;
    const double cz = a.x * m.y - a.y * m.x;
    const double h = std::sqrt(cx * cx + cy * cy + cz * cz) /
                     std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // Without gravity (no accelerometer sample yet) there is no horizontal plane; a NaN here
    // would poison the filter and with it the interference detection for the whole session.
    if (!std::isfinite(h)) {
      roll_ = zeroIfNan(roll_);
      pitch_ = zeroIfNan(pitch_);
      yaw_ = zeroIfNan(yaw_);
      return;
    }
    fieldStrength_ = kFieldWeight * fieldStrength_ + (1.0 - kFieldWeight) * h;
    if (fieldStrength_ > fieldStrengthMax_) fieldStrengthMax_ = fieldStrength_;
    if (fieldStrength_ < fieldStrengthMin_) fieldStrengthMin_ = fieldStrength_;
  }

  roll_ = zeroIfNan(roll_);
  pitch_ = zeroIfNan(pitch_);
  yaw_ = zeroIfNan(yaw_);
}

}  // namespace kv::capture
