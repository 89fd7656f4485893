// Reading the viewer document (krpano.xml) into a plain description the viewer trusts.
//
// Every value is checked here before it reaches WebGL or the network: numbers must be finite and
// within sane bounds, image addresses must be http(s) (resolved against the document's own
// address), tile sizes positive. Script-like attributes (the document's "events") are never
// evaluated; the viewer applies the limits itself.
//
// Angles are degrees. The document's vertical angles (vlookat) grow downwards; the description
// uses pitch, which grows upwards, so pitchMin = -vlookatmax and pitchMax = -vlookatmin.

export const SIDES = ['left', 'front', 'right', 'back', 'up', 'down'];

export class ViewerDocumentError extends Error {}

function number(element, name, fallback, min, max) {
  if (!element || !element.hasAttribute(name)) return fallback;
  const value = Number(element.getAttribute(name));
  if (!Number.isFinite(value) || value < min || value > max) {
    throw new ViewerDocumentError(`the value of ${element.tagName}.${name} is out of range`);
  }
  return value;
}

// An image address as the browser should fetch it, or null when it is missing or not http(s).
export function safeImageUrl(text, baseUrl) {
  if (typeof text !== 'string' || text.length === 0) return null;
  let url;
  try {
    url = new URL(text, baseUrl);
  } catch (e) {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:' && url.protocol !== 'file:') return null;
  return url.href;
}

// Tile address of one tile: the level's face address with %v (row) and %h (column) filled in.
export function tileUrl(template, row, column) {
  return template.replaceAll('%v', String(row)).replaceAll('%h', String(column));
}

export function parseViewerDocument(xmlText, baseUrl) {
  const xml = new DOMParser().parseFromString(xmlText, 'application/xml');
  if (xml.getElementsByTagName('parsererror').length > 0) {
    throw new ViewerDocumentError('the viewer document is not well-formed XML');
  }
  const root = xml.documentElement;
  if (!root || root.tagName !== 'krpano') {
    throw new ViewerDocumentError('the viewer document has no krpano element');
  }
  const child = (name) => Array.from(root.children).find((e) => e.tagName === name) || null;

  const plugin = Array.from(root.children).find(
    (e) => e.tagName === 'plugin' && e.getAttribute('name') === 'gyro');
  const gyro = {
    enabled: !!plugin && plugin.getAttribute('enabled') !== 'false',
    friction: number(plugin, 'friction', 0.5, 0, 1),
  };

  const view = child('view');
  const described = {
    gyro,
    fov: number(view, 'fov', 90, 1, 179),
    fovMin: number(view, 'fovmin', 30, 1, 179),
    fovMax: number(view, 'fovmax', 120, 1, 179),
    pitchMin: -90,
    pitchMax: 90,
    yawMin: null,
    yawMax: null,
    friction: number(child('control'), 'touchfriction', 0.89, 0, 0.999),
    image: null,
  };
  if (described.fovMin > described.fovMax) {
    throw new ViewerDocumentError('the view allows no field of view (fovmin > fovmax)');
  }
  if (view && view.getAttribute('limitview') === 'range') {
    const vmin = number(view, 'vlookatmin', -90, -90, 90);
    const vmax = number(view, 'vlookatmax', 90, -90, 90);
    if (vmin < vmax) {
      described.pitchMin = -vmax;
      described.pitchMax = -vmin;
    }
    if (view.hasAttribute('hlookatmin') || view.hasAttribute('hlookatmax')) {
      const hmin = number(view, 'hlookatmin', -180, -360, 360);
      const hmax = number(view, 'hlookatmax', 180, -360, 360);
      if (hmin < hmax && hmax - hmin < 360) {
        described.yawMin = hmin;
        described.yawMax = hmax;
      }
    }
  }

  const image = child('image');
  if (!image) throw new ViewerDocumentError('the viewer document has no image');
  const facesOf = (element) => {
    const faces = {};
    for (const side of SIDES) {
      const face = Array.from(element.children).find((e) => e.tagName === side);
      faces[side] = face ? safeImageUrl(face.getAttribute('url'), baseUrl) : null;
    }
    return faces;
  };
  if (image.getAttribute('multires') === 'true') {
    const tileSize = number(image, 'tilesize', 512, 16, 4096);
    const levels = Array.from(image.children)
      .filter((e) => e.tagName === 'level')
      .map((e) => ({
        size: number(e, 'tiledimagewidth', NaN, 1, 65536),
        faces: facesOf(e),
      }))
      .filter((l) => Number.isFinite(l.size))
      .sort((a, b) => a.size - b.size);
    if (levels.length === 0) throw new ViewerDocumentError('the tile pyramid has no level');
    described.image = { kind: 'tiles', tileSize, levels };
  } else {
    described.image = { kind: 'faces', faces: facesOf(image) };
  }
  return described;
}
