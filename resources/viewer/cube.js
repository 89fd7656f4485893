// The cube of a published panorama: six faces at distance 1 around the camera, either one image
// per face or a pyramid of tiles. With tiles, the coarsest listed level covers every face first;
// a finer level is loaded only where the view needs it (only its tiles in view), as the user zooms.
//
// Axes (three.js): the camera looks along -z at yaw 0; +x right, +y up. The front face is at
// z = -1. Face images have their top row up (side faces) or towards the front's far side (up
// and down faces), as the service renders them.
import * as THREE from './three.module.js';
import { SIDES, tileUrl } from './document.js';

// Rotation and position of each face's plane (a plane faces +z before its transform).
const FACE_TRANSFORMS = {
  front: { position: [0, 0, -1], rotation: [0, 0, 0] },
  right: { position: [1, 0, 0], rotation: [0, -Math.PI / 2, 0] },
  back: { position: [0, 0, 1], rotation: [0, Math.PI, 0] },
  left: { position: [-1, 0, 0], rotation: [0, Math.PI / 2, 0] },
  up: { position: [0, 1, 0], rotation: [Math.PI / 2, 0, 0] },
  down: { position: [0, -1, 0], rotation: [-Math.PI / 2, 0, 0] },
};

// A finer level is wanted once the screen shows more than this share of its pixels per degree.
const LEVEL_THRESHOLD = 0.7;

export class CubePanorama {
  // `image` as read by parseViewerDocument; `onChange` asks the viewer for a new frame;
  // `onError` reports an image that could not be loaded.
  constructor(image, { onChange, onError }) {
    this.group = new THREE.Group();
    this.image = image;
    this.onChange = onChange;
    this.onError = onError;
    this.loader = new THREE.TextureLoader();
    this.loader.setCrossOrigin('anonymous');
    this.faceGroups = {};
    this.tiles = new Map();  // key "level/side/row/col" -> mesh (loaded or loading)
    this.requested = [];     // tile and face addresses in request order
    this.pending = 0;
    for (const side of SIDES) {
      const g = new THREE.Group();
      const t = FACE_TRANSFORMS[side];
      g.position.set(...t.position);
      g.rotation.set(...t.rotation);
      this.group.add(g);
      this.faceGroups[side] = g;
    }
    if (image.kind === 'faces') {
      for (const side of SIDES) this.addQuad(side, image.faces[side], -1, -1, 2, 2, 0);
    } else {
      this.ensureLevel(0, null);
    }
  }

  // A textured square on face `side`: left/top corner (x, y) in face units [-1, 1] (y down),
  // `w` by `h` units. `order` draws finer levels over coarser ones.
  addQuad(side, url, x, y, w, h, order) {
    const geometry = new THREE.PlaneBufferGeometry(w, h);
    const material = new THREE.MeshBasicMaterial({ color: 0x000000, side: THREE.FrontSide,
                                                   depthTest: false, depthWrite: false });
    const mesh = new THREE.Mesh(geometry, material);
    mesh.position.set(x + w / 2, -(y + h / 2), 0);
    mesh.renderOrder = order;
    mesh.visible = false;
    this.faceGroups[side].add(mesh);
    if (!url) return mesh;
    this.requested.push(url);
    this.pending += 1;
    this.loader.load(
      url,
      (texture) => {
        texture.minFilter = THREE.LinearFilter;
        texture.generateMipmaps = false;
        texture.wrapS = texture.wrapT = THREE.ClampToEdgeWrapping;
        material.map = texture;
        material.color.set(0xffffff);
        material.needsUpdate = true;
        mesh.visible = true;
        this.pending -= 1;
        this.onChange();
      },
      undefined,
      () => {
        this.pending -= 1;
        this.onError(`an image of the panorama could not be loaded (${url})`);
      });
    return mesh;
  }

  // Loads the tiles of level `index` (in the image's list, coarsest first); with a camera only
  // those in its view.
  ensureLevel(index, camera) {
    const level = this.image.levels[index];
    const n = Math.ceil(level.size / this.image.tileSize);
    let frustum = null;
    if (camera) {
      camera.updateMatrixWorld();
      frustum = new THREE.Frustum().setFromMatrix(
        new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
    }
    for (const side of SIDES) {
      const template = level.faces[side];
      if (!template) continue;
      for (let row = 0; row < n; ++row) {
        for (let col = 0; col < n; ++col) {
          const key = `${index}/${side}/${row}/${col}`;
          if (this.tiles.has(key)) continue;
          const px = (col * this.image.tileSize) / level.size;
          const py = (row * this.image.tileSize) / level.size;
          const pw = Math.min(this.image.tileSize, level.size - col * this.image.tileSize) / level.size;
          const ph = Math.min(this.image.tileSize, level.size - row * this.image.tileSize) / level.size;
          const x = -1 + 2 * px, y = -1 + 2 * py, w = 2 * pw, h = 2 * ph;
          if (frustum && !this.tileInView(side, x, y, w, h, frustum)) continue;
          this.tiles.set(key, this.addQuad(side, tileUrl(template, row, col), x, y, w, h, index));
        }
      }
    }
  }

  tileInView(side, x, y, w, h, frustum) {
    const g = this.faceGroups[side];
    g.updateMatrixWorld();
    const box = new THREE.Box3();
    for (const [cx, cy] of [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]) {
      box.expandByPoint(new THREE.Vector3(cx, -cy, 0).applyMatrix4(g.matrixWorld));
    }
    return frustum.intersectsBox(box);
  }

  // The level whose pixel density suits a view `fov` degrees high on `heightPx` screen pixels.
  levelFor(fov, heightPx) {
    const wanted = (90 * heightPx) / fov * LEVEL_THRESHOLD;
    const levels = this.image.levels;
    for (let i = 0; i < levels.length; ++i) if (levels[i].size >= wanted) return i;
    return levels.length - 1;
  }

  // Called after the view changed: loads what the view needs of the fitting level.
  update(camera, heightPx) {
    if (this.image.kind !== 'tiles') return;
    const index = this.levelFor(camera.fov, heightPx);
    if (index > 0) this.ensureLevel(index, camera);
  }

  isComplete() { return this.pending === 0; }
}
