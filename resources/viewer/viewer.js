// The Kelvora panorama viewer: shows the viewer document's cube (single faces or the tile
// pyramid) or a photo-sphere JPEG with WebGL through three.js, and lets the user look around.
//
// One global: window.kelvoraViewer, the running viewer, which also tells tests and the desktop
// host how far it got (ready, firstFrameMs, errors, requested images, view).
//
// Frames are drawn on demand: after a change of the view, while inertia or the gyroscope moves it,
// and when an image arrives.
import * as THREE from './three.module.js';
import { parseViewerDocument } from './document.js';
import { clampView } from './limits.js';
import { Controls } from './controls.js';
import { Gyro } from './gyro.js';
import { CubePanorama } from './cube.js';
import { readPhotoSphere, buildPhotoSphere } from './photosphere.js';

const RAD = Math.PI / 180;

export class KelvoraViewer {
  constructor(element) {
    this.element = element;
    this.startedAt = performance.now();
    this.ready = false;
    this.firstFrameMs = null;
    this.errors = [];
    this.view = { yaw: 0, pitch: 0, fov: 90 };
    this.limits = { fovMin: 30, fovMax: 120, pitchMin: -90, pitchMax: 90, yawMin: null, yawMax: null };
    this.friction = 0.89;
    this.content = null;
    this.gyro = null;
    this.frameRequested = false;
    this.renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(0x000000, 1);
    element.appendChild(this.renderer.domElement);
    this.camera = new THREE.PerspectiveCamera(90, 1, 0.01, 100);
    this.camera.rotation.order = 'YXZ';
    this.scene = new THREE.Scene();
    this.controls = new Controls(element, this);
    this.addFullscreenButton();
    new ResizeObserver(() => this.resize()).observe(element);
    this.resize();
  }

  addFullscreenButton() {
    if (!document.fullscreenEnabled) return;
    const button = document.createElement('button');
    button.className = 'kv-fullscreen';
    button.type = 'button';
    button.title = 'Full screen';
    button.setAttribute('aria-label', 'Full screen');
    // Four corner marks, drawn here so that no font or image file is needed.
    button.innerHTML = '<svg width="20" height="20" viewBox="0 0 20 20" fill="none" ' +
      'stroke="white" stroke-width="2"><path d="M2 7V2h5M13 2h5v5M18 13v5h-5M7 18H2v-5"/></svg>';
    button.addEventListener('click', () => this.toggleFullscreen());
    this.element.appendChild(button);
  }

  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (this.element.requestFullscreen) this.element.requestFullscreen().catch(() => {});
  }

  aspect() {
    return Math.max(1, this.element.clientWidth) / Math.max(1, this.element.clientHeight);
  }

  resize() {
    const w = Math.max(1, this.element.clientWidth), h = Math.max(1, this.element.clientHeight);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.setView(this.view);
  }

  showMessage(text) {
    let box = this.element.querySelector('.kv-message');
    if (!box) {
      box = document.createElement('div');
      box.className = 'kv-message';
      box.setAttribute('role', 'status');
      this.element.appendChild(box);
    }
    box.textContent = text;
  }

  fail(text) {
    this.errors.push(text);
    this.showMessage(text);
  }

  // The view, clamped to the panorama's limits.
  setView(view) {
    this.view = clampView(view, this.limits, this.aspect());
    this.requestFrame();
  }
  turnBy(dyaw, dpitch) {
    this.setView({ ...this.view, yaw: this.view.yaw + dyaw, pitch: this.view.pitch + dpitch });
  }
  zoomBy(factor) {
    this.setView({ ...this.view, fov: this.view.fov * factor });
  }

  requestFrame() {
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame(() => this.frame());
  }

  frame() {
    this.frameRequested = false;
    let moving = this.controls.step(this.friction);
    if (this.gyro && this.gyro.step()) moving = true;
    this.camera.fov = this.view.fov;
    this.camera.updateProjectionMatrix();
    this.camera.rotation.set(this.view.pitch * RAD, -this.view.yaw * RAD, 0);
    this.camera.updateMatrixWorld();
    if (this.content && this.content.update) {
      this.content.update(this.camera, this.renderer.domElement.height);
    }
    this.renderer.render(this.scene, this.camera);
    if (this.ready && this.firstFrameMs === null && (!this.content.isComplete || this.content.isComplete())) {
      this.firstFrameMs = performance.now() - this.startedAt;
      this.element.dispatchEvent(new CustomEvent('kv-first-frame', { detail: this.firstFrameMs }));
    }
    if (moving) this.requestFrame();
  }

  // Shows the viewer document at `url`.
  async openDocument(url) {
    const answer = await fetch(url, { cache: 'no-store' });
    if (!answer.ok) throw new Error(`the viewer document could not be loaded (HTTP ${answer.status})`);
    const described = parseViewerDocument(await answer.text(), answer.url || url);
    this.friction = described.friction;
    // Ranges are kept half a degree inside the covered area: the service's faces blend the
    // image's last pixels with the empty area around it.
    const inset = (v, d) => (v === null ? null : v + d);
    const partialPitch = described.pitchMax - described.pitchMin < 180;
    this.limits = {
      fovMin: described.fovMin, fovMax: described.fovMax,
      pitchMin: partialPitch ? described.pitchMin + 0.5 : described.pitchMin,
      pitchMax: partialPitch ? described.pitchMax - 0.5 : described.pitchMax,
      yawMin: inset(described.yawMin, 0.5), yawMax: inset(described.yawMax, -0.5),
    };
    const cube = new CubePanorama(described.image, {
      onChange: () => this.requestFrame(),
      onError: (text) => this.fail(text),
    });
    this.content = cube;
    this.scene.add(cube.group);
    if (described.gyro.enabled && 'DeviceOrientationEvent' in window) {
      this.gyro = new Gyro(this, described.gyro.friction);
    }
    this.ready = true;
    this.setView({ yaw: 0, pitch: 0, fov: described.fov });
  }

  // Shows an equirectangular or cylindrical JPEG at `url`.
  async openImage(url) {
    const answer = await fetch(url);
    if (!answer.ok) throw new Error(`the panorama could not be loaded (HTTP ${answer.status})`);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    } catch (e) {
      throw new Error('the panorama is not a readable JPEG image');
    }
    const geo = readPhotoSphere(bytes, bitmap.width, bitmap.height);
    const maxTexture = this.renderer.capabilities.maxTextureSize;
    const group = buildPhotoSphere(bitmap, geo, maxTexture);
    this.content = { group, isComplete: () => true };
    this.scene.add(group);
    this.limits = {
      fovMin: 20, fovMax: 110,
      pitchMin: Math.max(-90, geo.latBottom), pitchMax: Math.min(90, geo.latTop),
      yawMin: geo.fullCircle ? null : geo.lonLeft, yawMax: geo.fullCircle ? null : geo.lonRight,
    };
    this.ready = true;
    this.setView({ yaw: 0, pitch: 0, fov: 75 });
  }

  // Colours of canvas pixels at points given in CSS pixels from the top left (tests, previews).
  samplePixels(points) {
    const gl = this.renderer.getContext();
    const scale = this.renderer.domElement.width / Math.max(1, this.element.clientWidth);
    const height = this.renderer.domElement.height;
    return points.map(([x, y]) => {
      const out = new Uint8Array(4);
      gl.readPixels(Math.round(x * scale), Math.round(height - 1 - y * scale), 1, 1, gl.RGBA,
                    gl.UNSIGNED_BYTE, out);
      return [out[0], out[1], out[2]];
    });
  }
}

// Starts the viewer as the page's address asks: ?image=ADDRESS for a photo-sphere JPEG,
// ?xml=ADDRESS for another document, otherwise krpano.xml beside the page.
export function startViewerFromPage(element, location) {
  const viewer = new KelvoraViewer(element);
  window.kelvoraViewer = viewer;
  const params = new URLSearchParams(location.search);
  const image = params.get('image');
  const doc = params.get('xml') || 'krpano.xml';
  const resolve = (text) => {
    const url = new URL(text, location.href);
    if (!['https:', 'http:', 'file:'].includes(url.protocol)) throw new Error('unsupported address');
    return url.href;
  };
  const open = image ? viewer.openImage(resolve(image)) : viewer.openDocument(resolve(doc));
  open.catch((e) => viewer.fail(e.message || String(e)));
  element.focus();
  return viewer;
}
