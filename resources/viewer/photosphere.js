// Equirectangular and cylindrical JPEG panoramas with photo-sphere metadata (the GPano fields of
// their XMP packet), shown on the inside of a sphere part or a cylinder part. Images wider than
// the GPU's texture limit are cut into vertical strips.
//
// Angles are degrees: longitude grows to the right with 0 at the full panorama's centre, latitude
// upwards. An image without metadata is taken as an equirectangular image all the way round.
import * as THREE from './three.module.js';

const RAD = Math.PI / 180;

function xmpPacket(bytes) {
  const header = 'http://ns.adobe.com/xap/1.0/\0';
  let i = 2;
  while (i + 4 < bytes.length && bytes[i] === 0xff) {
    const marker = bytes[i + 1];
    const length = (bytes[i + 2] << 8) | bytes[i + 3];
    if (marker === 0xda || length < 2) break;  // start of scan: no more metadata
    if (marker === 0xe1) {
      const start = i + 4;
      const head = new TextDecoder('latin1').decode(bytes.subarray(start, start + header.length));
      if (head === header) {
        return new TextDecoder('utf-8').decode(bytes.subarray(start + header.length, i + 2 + length));
      }
    }
    i += 2 + length;
  }
  return '';
}

function gpanoField(xmp, name) {
  const attr = new RegExp(`GPano:${name}\\s*=\\s*["']([^"']*)["']`).exec(xmp);
  if (attr) return attr[1];
  const element = new RegExp(`<GPano:${name}>([^<]*)</GPano:${name}>`).exec(xmp);
  return element ? element[1] : null;
}

// The panorama's geometry from its bytes and pixel size.
export function readPhotoSphere(bytes, width, height) {
  const xmp = xmpPacket(bytes);
  const int = (name, fallback) => {
    const v = Number.parseInt(gpanoField(xmp, name) ?? '', 10);
    return Number.isFinite(v) && v >= 0 ? v : fallback;
  };
  const projection = (gpanoField(xmp, 'ProjectionType') || 'equirectangular').toLowerCase();
  if (projection !== 'equirectangular' && projection !== 'cylindrical') {
    throw new Error(`the panorama's projection "${projection}" cannot be shown`);
  }
  const cropW = int('CroppedAreaImageWidthPixels', width);
  const cropH = int('CroppedAreaImageHeightPixels', height);
  const fullW = Math.max(cropW, int('FullPanoWidthPixels', cropW));
  const fullH = Math.max(cropH, int('FullPanoHeightPixels', projection === 'cylindrical' ? cropH : Math.round(fullW / 2)));
  const left = Math.min(int('CroppedAreaLeftPixels', Math.round((fullW - cropW) / 2)), fullW - cropW);
  const top = Math.min(int('CroppedAreaTopPixels', Math.round((fullH - cropH) / 2)), fullH - cropH);
  const geo = {
    projection,
    lonLeft: (left / fullW) * 360 - 180,
    lonRight: ((left + cropW) / fullW) * 360 - 180,
  };
  if (projection === 'equirectangular') {
    geo.latTop = 90 - (top / fullH) * 180;
    geo.latBottom = 90 - ((top + cropH) / fullH) * 180;
  } else {
    // Cylinder of radius 1: one pixel is 2π / fullW high, the horizon at the full image's middle.
    const unit = (2 * Math.PI) / fullW;
    geo.yTop = (fullH / 2 - top) * unit;
    geo.yBottom = (fullH / 2 - top - cropH) * unit;
    geo.latTop = Math.atan(geo.yTop) / RAD;
    geo.latBottom = Math.atan(geo.yBottom) / RAD;
  }
  geo.fullCircle = geo.lonRight - geo.lonLeft >= 359.9;
  return geo;
}

// The meshes of the panorama: one per texture strip.
export function buildPhotoSphere(bitmap, geo, maxTextureSize) {
  const group = new THREE.Group();
  group.scale.x = -1;  // seen from inside, so that the image is not mirrored
  const height = Math.min(bitmap.height, maxTextureSize);
  const stripWidth = Math.min(bitmap.width, maxTextureSize);
  const lonSpan = geo.lonRight - geo.lonLeft;
  for (let x = 0; x < bitmap.width; x += stripWidth) {
    const w = Math.min(stripWidth, bitmap.width - x);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = height;
    canvas.getContext('2d').drawImage(bitmap, x, 0, w, bitmap.height, 0, 0, w, height);
    const texture = new THREE.CanvasTexture(canvas);
    texture.minFilter = THREE.LinearFilter;
    texture.generateMipmaps = false;
    const material = new THREE.MeshBasicMaterial({ map: texture, side: THREE.DoubleSide });
    const lon0 = geo.lonLeft + (lonSpan * x) / bitmap.width;
    const lonW = (lonSpan * w) / bitmap.width;
    const segments = Math.max(4, Math.ceil(lonW / 3));
    let geometry;
    if (geo.projection === 'equirectangular') {
      geometry = new THREE.SphereBufferGeometry(
        10, segments, 64, (lon0 - 90) * RAD, lonW * RAD, (90 - geo.latTop) * RAD,
        (geo.latTop - geo.latBottom) * RAD);
    } else {
      geometry = new THREE.CylinderBufferGeometry(
        10, 10, 10 * (geo.yTop - geo.yBottom), segments, 1, true, (lon0 + 180) * RAD, lonW * RAD);
      geometry.translate(0, 10 * (geo.yTop + geo.yBottom) / 2, 0);
    }
    group.add(new THREE.Mesh(geometry, material));
  }
  return group;
}
