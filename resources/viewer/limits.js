// The view's limits: a rectilinear view (yaw, pitch, vertical fov, aspect) kept inside what the
// panorama covers, so that no empty area ever shows.
//
// Angles are degrees: yaw grows to the right (0 at the panorama's centre), pitch upwards, fov is
// the vertical field of view; aspect is width / height. `limits` holds fovMin, fovMax, pitchMin,
// pitchMax and, for panoramas that do not go all the way round, yawMin and yawMax (null else).

const RAD = Math.PI / 180;

// The largest |longitude| (degrees) any point of the view's frame reaches, for a view looking at
// yaw 0. Sampled along the frame: the extreme lies on it, at a corner when the view is pitched.
export function horizontalHalfExtent(pitch, fov, aspect) {
  const ty = Math.tan((fov / 2) * RAD);
  const tx = ty * aspect;
  const cp = Math.cos(pitch * RAD), sp = Math.sin(pitch * RAD);
  let extent = 0;
  const steps = 16;
  for (let i = 0; i <= steps; ++i) {
    const y = -ty + (2 * ty * i) / steps;
    // Camera looks along -z; the frame point (tx, y, -1) pitched about x.
    const z = y * sp - cp;
    const lon = Math.atan2(tx, -z) / RAD;
    extent = Math.max(extent, lon);
  }
  // Top and bottom edges between the corners never reach further than the corners.
  return extent;
}

// Horizontal field of view (degrees) of a view at pitch 0.
export function horizontalFov(fov, aspect) {
  return (2 * Math.atan(Math.tan((fov / 2) * RAD) * aspect)) / RAD;
}

function clampPitch(pitch, fov, limits) {
  const full = limits.pitchMin <= -90 && limits.pitchMax >= 90;
  if (full) return Math.min(90, Math.max(-90, pitch));
  const low = limits.pitchMin + fov / 2, high = limits.pitchMax - fov / 2;
  if (low > high) return (limits.pitchMin + limits.pitchMax) / 2;
  return Math.min(high, Math.max(low, pitch));
}

// Returns the nearest view within the limits (a new object; the input is not changed).
export function clampView(view, limits, aspect) {
  let { yaw, pitch, fov } = view;
  fov = Math.min(limits.fovMax, Math.max(limits.fovMin, fov));
  // The covered range wins over the document's smallest field of view.
  const pitchRange = limits.pitchMax - limits.pitchMin;
  if (pitchRange < 180 && fov > pitchRange) fov = pitchRange;
  pitch = clampPitch(pitch, fov, limits);

  if (limits.yawMin !== null && limits.yawMax !== null) {
    const half = (limits.yawMax - limits.yawMin) / 2;
    if (horizontalHalfExtent(pitch, fov, aspect) > half) {
      let lo = 0.5, hi = fov;
      for (let i = 0; i < 30; ++i) {
        const mid = (lo + hi) / 2;
        if (horizontalHalfExtent(clampPitch(pitch, mid, limits), mid, aspect) > half) hi = mid;
        else lo = mid;
      }
      fov = lo;
      pitch = clampPitch(pitch, fov, limits);
    }
    const extent = horizontalHalfExtent(pitch, fov, aspect);
    yaw = Math.min(limits.yawMax - extent, Math.max(limits.yawMin + extent, yaw));
  } else {
    yaw = ((((yaw + 180) % 360) + 360) % 360) - 180;
  }
  return { yaw, pitch, fov };
}
