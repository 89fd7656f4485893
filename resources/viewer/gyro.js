// Steering by the device's orientation, when the viewer document turns the gyroscope on and the
// browser reports device orientation. The view follows the device's turn relative to where it was
// when the first reading arrived, smoothed by the document's friction.
export class Gyro {
  constructor(viewer, friction) {
    this.viewer = viewer;
    this.friction = Math.min(0.95, Math.max(0, friction));
    this.origin = null;
    this.target = null;
    this.onOrientation = (e) => {
      if (e.alpha === null || e.beta === null) return;
      // alpha turns around the vertical axis (counter-clockwise), beta tilts forward/backward.
      const yaw = -e.alpha;
      const pitch = e.beta - 90;
      if (!this.origin) this.origin = { yaw: yaw - viewer.view.yaw, pitch: 0 };
      this.target = { yaw: yaw - this.origin.yaw, pitch: Math.max(-90, Math.min(90, pitch)) };
      viewer.requestFrame();
    };
    window.addEventListener('deviceorientation', this.onOrientation);
  }

  // One animation step; returns whether the view still moves towards the device's attitude.
  step() {
    if (!this.target) return false;
    const v = this.viewer.view;
    let dyaw = this.target.yaw - v.yaw;
    dyaw = ((((dyaw + 180) % 360) + 360) % 360) - 180;
    const dpitch = this.target.pitch - v.pitch;
    if (Math.abs(dyaw) < 0.01 && Math.abs(dpitch) < 0.01) return false;
    const k = 1 - this.friction;
    this.viewer.turnBy(dyaw * k, dpitch * k);
    return true;
  }

  stop() { window.removeEventListener('deviceorientation', this.onOrientation); }
}
