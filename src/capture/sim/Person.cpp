#include "capture/sim/Person.h"

#include <algorithm>
#include <cmath>

namespace kv::capture::sim {

platform::RotationMatrix attitudeMatrix(const Orientation& o) {
  const double cy = std::cos(o.heading), sy = std::sin(o.heading);
  const double cp = std::cos(o.pitch), sp = std::sin(o.pitch);
  const double cr = std::cos(o.roll), sr = std::sin(o.roll);
  // z points back out of the screen, y0 is the top edge with no roll, x0 = y0 x z.
  const double z[3] = {-cp * cy, -cp * sy, -sp};
  const double y0[3] = {-sp * cy, -sp * sy, cp};
  const double x0[3] = {y0[1] * z[2] - y0[2] * z[1], y0[2] * z[0] - y0[0] * z[2],
                        y0[0] * z[1] - y0[1] * z[0]};
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = cr * x0[i] + sr * y0[i];
    y[i] = -sr * x0[i] + cr * y0[i];
  }
  return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

platform::Quaternion quaternionFromMatrix(const platform::RotationMatrix& m) {
  // Shepperd's method on the largest diagonal term.
  const double tr = m.m11 + m.m22 + m.m33;
  platform::Quaternion q;
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    q.w = 0.25 * s;
    q.x = (m.m32 - m.m23) / s;
    q.y = (m.m13 - m.m31) / s;
    q.z = (m.m21 - m.m12) / s;
  } else if (m.m11 > m.m22 && m.m11 > m.m33) {
    const double s = std::sqrt(1.0 + m.m11 - m.m22 - m.m33) * 2;
    q.w = (m.m32 - m.m23) / s;
    q.x = 0.25 * s;
    q.y = (m.m12 + m.m21) / s;
    q.z = (m.m13 + m.m31) / s;
  } else if (m.m22 > m.m33) {
    const double s = std::sqrt(1.0 + m.m22 - m.m11 - m.m33) * 2;
    q.w = (m.m13 - m.m31) / s;
    q.x = (m.m12 + m.m21) / s;
    q.y = 0.25 * s;
    q.z = (m.m23 + m.m32) / s;
  } else {
    const double s = std::sqrt(1.0 + m.m33 - m.m11 - m.m22) * 2;
    q.w = (m.m21 - m.m12) / s;
    q.x = (m.m13 + m.m31) / s;
    q.y = (m.m23 + m.m32) / s;
    q.z = 0.25 * s;
  }
  if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
  return q;
}

platform::RotationRate deviceRateBetween(const platform::RotationMatrix& a,
                                         const platform::RotationMatrix& b, double dt) {
  if (dt <= 0) return {};
  // Rows are device axes in world coordinates, so the rotation in device axes that takes a to
  // b is R = A B^T (R_ij = a_i . b_j); its axis-angle over dt is the rate.
  const double A[3][3] = {{a.m11, a.m12, a.m13}, {a.m21, a.m22, a.m23}, {a.m31, a.m32, a.m33}};
  const double B[3][3] = {{b.m11, b.m12, b.m13}, {b.m21, b.m22, b.m23}, {b.m31, b.m32, b.m33}};
  double R[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = A[i][0] * B[j][0] + A[i][1] * B[j][1] + A[i][2] * B[j][2];
    }
  }
  const double c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1) * 0.5, -1.0, 1.0);
  const double angle = std::acos(c);
  const double s = std::sin(angle);
  const double k = angle < 1e-9 ? 0.5 : angle / (2 * s);
  // The rotation's skew part, (R - R^T) / 2 = sin(angle) [axis]x; its sign follows the rate
  // the fusion integrates (R = I + dt [w]x).
  return {(R[2][1] - R[1][2]) * k / dt, (R[0][2] - R[2][0]) * k / dt,
          (R[1][0] - R[0][1]) * k / dt};
}

}  // namespace kv::capture::sim
