// Pointer, wheel and keyboard steering of the viewer: the panorama follows a dragging finger or
// mouse, keeps turning after a flick and slows down by the document's friction each frame (60 Hz
// steps), zooms with the wheel, a pinch, + and -, turns with the arrow keys.
//
// Angles are degrees (yaw right, pitch up, fov vertical). The controls only ask the viewer to
// change its view; the viewer applies the limits.

const KEY_STEP_DEGREES = 5;
const ZOOM_STEP = 1.1;
// A release this soon after the last move is a flick: the view keeps turning.
const FLICK_MS = 150;

export class Controls {
  constructor(element, viewer) {
    this.element = element;
    this.viewer = viewer;
    this.pointers = new Map();  // pointerId -> {x, y}
    this.velocity = { yaw: 0, pitch: 0 };
    this.lastMove = null;       // {time, dyaw, dpitch}
    this.pinchDistance = 0;
    this.bind();
  }

  degreesPerPixel() {
    return this.viewer.view.fov / Math.max(1, this.element.clientHeight);
  }

  bind() {
    const el = this.element;
    el.addEventListener('pointerdown', (e) => {
      el.setPointerCapture(e.pointerId);
      this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      this.velocity = { yaw: 0, pitch: 0 };
      this.lastMove = null;
      if (this.pointers.size === 2) this.pinchDistance = this.distance();
      el.focus();
    });
    el.addEventListener('pointermove', (e) => {
      const p = this.pointers.get(e.pointerId);
      if (!p) return;
      const dx = e.clientX - p.x, dy = e.clientY - p.y;
      p.x = e.clientX;
      p.y = e.clientY;
      if (this.pointers.size === 2) {
        const d = this.distance();
        if (this.pinchDistance > 0 && d > 0) this.viewer.zoomBy(this.pinchDistance / d);
        this.pinchDistance = d;
        return;
      }
      // Dragging right brings what is on the left into view: the image follows the pointer.
      const k = this.degreesPerPixel();
      const dyaw = -dx * k, dpitch = dy * k;
      this.viewer.turnBy(dyaw, dpitch);
      this.lastMove = { time: performance.now(), dyaw, dpitch };
    });
    const end = (e) => {
      if (!this.pointers.delete(e.pointerId)) return;
      if (this.pointers.size === 0 && this.lastMove &&
          performance.now() - this.lastMove.time < FLICK_MS) {
        this.velocity = { yaw: this.lastMove.dyaw, pitch: this.lastMove.dpitch };
        this.viewer.requestFrame();
      }
      this.lastMove = null;
    };
    el.addEventListener('pointerup', end);
    el.addEventListener('pointercancel', end);
    el.addEventListener('wheel', (e) => {
      e.preventDefault();
      this.viewer.zoomBy(Math.pow(ZOOM_STEP, Math.sign(e.deltaY) * Math.min(3, Math.abs(e.deltaY) / 100 + 0.5)));
    }, { passive: false });
    el.addEventListener('keydown', (e) => {
      const keys = {
        ArrowLeft: () => this.viewer.turnBy(-KEY_STEP_DEGREES, 0),
        ArrowRight: () => this.viewer.turnBy(KEY_STEP_DEGREES, 0),
        ArrowUp: () => this.viewer.turnBy(0, KEY_STEP_DEGREES),
        ArrowDown: () => this.viewer.turnBy(0, -KEY_STEP_DEGREES),
        '+': () => this.viewer.zoomBy(1 / ZOOM_STEP),
        '=': () => this.viewer.zoomBy(1 / ZOOM_STEP),
        '-': () => this.viewer.zoomBy(ZOOM_STEP),
        f: () => this.viewer.toggleFullscreen(),
      };
      const action = keys[e.key];
      if (action) {
        e.preventDefault();
        this.velocity = { yaw: 0, pitch: 0 };
        action();
      }
    });
  }

  distance() {
    const [a, b] = Array.from(this.pointers.values());
    return Math.hypot(a.x - b.x, a.y - b.y);
  }

  // One animation step of the inertia; returns whether the view still moves.
  step(friction) {
    if (Math.abs(this.velocity.yaw) < 0.001 && Math.abs(this.velocity.pitch) < 0.001) {
      this.velocity = { yaw: 0, pitch: 0 };
      return false;
    }
    this.viewer.turnBy(this.velocity.yaw, this.velocity.pitch);
    this.velocity.yaw *= friction;
    this.velocity.pitch *= friction;
    return true;
  }
}
