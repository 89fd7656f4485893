/*
 * Draws an equirectangular panorama on a textured cylinder with OpenGL ES 2 and turns gestures
 * into changes of pan, tilt and field of view. The PanoramaViewer constructor builds the shader
 * program and reads the texture size limit. CylindricalPanoramaViewer's constructor then calls its
 * load. load decodes the JPEG, uploads it as a tiled texture, derives the view limits and builds
 * one cylinder column per tile. Gesture methods either change the view directly or start an
 * animation. render steps any animation through advanceAnimation and draws only when something
 * changed or it is forced. enforceLimits clamps the view after every change.
 */
#include "viewing/PanoramaViewer.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "viewing/GlShader.h"
#include "viewing/JpegFile.h"

namespace kv::viewing {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Highest pitch the cylinder shows, up or down (80 degrees).
constexpr double kMaxPitch = 80 * kPi / 180;

// Passes each vertex's cylinder height through, so the fragment shader can compute the pitch per
// fragment.
constexpr char kVertexShader[] = R"(
attribute highp vec4 myVertex;
attribute mediump vec4 myUV;
uniform mediump mat4 myPMVMatrix;
varying mediump vec2 myTexCoord;
varying highp float myHeight;
void main() {
  gl_Position = myPMVMatrix * myVertex;
  myTexCoord = myUV.st;
  myHeight = myVertex.y;
}
)";

// The panoramas are equirectangular (rows linear in pitch) and drawn on a cylinder of radius 1,
// where a point at height y is seen at a pitch of atan(y): with `pitchSpan` (the radians of pitch
// the texture's height covers) above 0, each fragment takes its texture row from that pitch, so
// heights on screen are true; with 0 the mesh's own v is used.
constexpr char kFragmentShader[] = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D sampler2d;
uniform float pitchSpan;
varying mediump vec2 myTexCoord;
varying float myHeight;
void main() {
  vec2 uv = myTexCoord;
  if (pitchSpan > 0.0) uv.y = 0.5 - atan(myHeight) / pitchSpan;
  gl_FragColor = texture2D(sampler2d, uv);
}
)";

// Column-major 4x4 product a * b.
std::array<float, 16> multiply(const std::array<double, 16>& a, const std::array<double, 16>& b) {
  // Sums in double and rounds to float only when storing, for the GL uniform.
  std::array<float, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0;
      // Column-major layout: element (r, c) sits at c*4+r, so row r of a is a[k*4+r] and column c
      // of b is b[c*4+k].
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = static_cast<float>(s);
    }
  return out;
}
std::array<double, 16> multiplyD(const std::array<double, 16>& a, const std::array<double, 16>& b) {
  std::array<double, 16> out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}

}  // namespace

// Both parameters are unused. Every step is a GL call, so a context must be current;
// CylindricalPanoramaViewer loads after this constructor finishes.
PanoramaViewer::PanoramaViewer(const std::filesystem::path&, double) {
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  // This limit decides how load scales the decoded image and how the texture is tiled.
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  fragmentShader = compileShader(GL_FRAGMENT_SHADER, kFragmentShader, "panorama viewer");
  vertexShader = compileShader(GL_VERTEX_SHADER, kVertexShader, "panorama viewer");
  program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  // Attributes are bound to 0 and 1 before linking; draw enables and feeds those same indices.
  glBindAttribLocation(program, 0, "myVertex");
  glBindAttribLocation(program, 1, "myUV");
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) LOG(ERROR) << "panorama viewer: shader program does not link";
  glUseProgram(program);
  // The sampler reads texture unit 0, the unit draw activates.
  glUniform1i(glGetUniformLocation(program, "sampler2d"), 0);
  matrixUniform = glGetUniformLocation(program, "myPMVMatrix");
  pitchSpanUniform = glGetUniformLocation(program, "pitchSpan");
}

PanoramaViewer::~PanoramaViewer() {
  if (program) glDeleteProgram(program);
  if (vertexShader) glDeleteShader(vertexShader);
  if (fragmentShader) glDeleteShader(fragmentShader);
}

void PanoramaViewer::load(const std::filesystem::path&, double) {}

// Pixels from the centre to the top edge, divided by tan of half the vertical field; e.g. 600
// pixels high at fov pi/2 gives 300.
double PanoramaViewer::focalLength() const { return viewportHeight * 0.5 / std::tan(fov / 2); }

// Marks the view changed so the next render draws. Clamps fov first, then pan (only when partial),
// then tilt, because the pan and tilt bounds depend on the clamped fov. With bounce set, a
// velocity that hits a limit is reversed and halved.
void PanoramaViewer::enforceLimits() {
  changed = true;
  if (fov < fovMin) {
    fov = fovMin;
    if (bounce) fovVelocity = -0.5 * fovVelocity;
  }
  if (fov >= fovMax) {
    fov = fovMax;
    if (bounce) fovVelocity = -0.5 * fovVelocity;
  }
  if (partial) {
    // h approximates half the horizontal angle the view covers, widened by 1/cos(tiltMax) for
    // views tilted towards the limit. pan is kept h inside each end of the range.
    double h = std::atan(aspect * std::sin(fov / 2) / std::cos(tiltMax));
    const double half = (panMax - panMin) / 2;
    if (half < h) {
      // When the range is narrower than the view, fov shrinks until h equals half the range, and
      // both pan clamps then put pan in the middle.
      fov = 2 * std::asin(std::tan(half * std::cos(tiltMax)) / aspect);
      h = half;
    }
    if (pan > panMax - h) {
      pan = panMax - h;
      if (bounce) panVelocity = -0.5 * panVelocity;
    }
    if (pan < panMin + h) {
      pan = panMin + h;
      if (bounce) panVelocity = -0.5 * panVelocity;
    }
  }
  // The view's centre stays fov/2 inside each tilt limit. fovMax, at most 2*tiltMax, keeps that
  // range from being empty.
  if (tilt > tiltMax - fov / 2) {
    tilt = tiltMax - fov / 2;
    if (bounce) tiltVelocity = -0.5 * tiltVelocity;
  }
  if (tilt < tiltMin + fov / 2) {
    tilt = tiltMin + fov / 2;
    if (bounce) tiltVelocity = -0.5 * tiltVelocity;
  }
}

void PanoramaViewer::stopMotion() {
  changed = false;
  animating = false;
  dragging = false;
  bounce = false;
  panVelocity = tiltVelocity = fovVelocity = 0;
  animationProgress = 0;
}

// Returns whether a frame is needed. Without an animation, that is whether something changed since
// the last call, and the flag is cleared.
bool PanoramaViewer::advanceAnimation() {
  if (!animating) {
    const bool was = changed;
    changed = false;
    return was;
  }
  const double s = animationProgress / animationDuration;
  const double u = 1 - s;
  // The cubic Bezier weight of the four easing values at s = progress/duration. Each value moves
  // by velocity times this weight, and progress grows by the same weight, so the summed move
  // approaches velocity times duration. E.g. animateBy's values give 1.2 at s = 0, and all-ones
  // easing gives 1 at every step.
  const double b = easing[0] * u * u * u + 3 * easing[1] * u * u * s + 3 * easing[2] * u * s * s +
                   easing[3] * s * s * s;
  pan += panVelocity * b;
  tilt += tiltVelocity * b;
  fov += fovVelocity * b;
  enforceLimits();
  animationProgress += b;
  if (animationProgress > animationDuration) {
    animating = false;
    animationProgress = 0;
  }
  return true;
}

// Continues a drag using its last step's deltas, starting at 0.3 of them per frame and decaying.
// bounce makes a limit reverse and halve the motion.
void PanoramaViewer::startInertia(double dPan, double dTilt) {
  easing = {0.3, 0.1, 0, 0};
  animationDuration = 50;
  bounce = true;
  panVelocity = dPan;
  tiltVelocity = dTilt;
  fovVelocity = 0;
  animationProgress = 0;
  animating = true;
}

void PanoramaViewer::animateBy(double dPan, double dTilt, double targetFov, double duration) {
  easing = {1.2, 1.2, 0.5, 0.5};
  animationDuration = duration;
  bounce = false;
  panVelocity = dPan / duration;
  tiltVelocity = dTilt / duration;
  fovVelocity = (targetFov - fov) / duration;
  animationProgress = 0;
  animating = true;
}

void PanoramaViewer::startAutoRotation() {
  easing = {1, 1, 1, 1};
  animationDuration = 1'000'000;
  bounce = true;
  // 0.003 radians per frame, in the positive sense only when autoRotateDirection is exactly 1.0.
  panVelocity = autoRotateDirection == 1.0 ? 0.003 : -0.003;
  tiltVelocity = 0;
  fovVelocity = 0;
  animationProgress = 0;
  animating = true;
}

void PanoramaViewer::render(bool force) {
  // Drawing is skipped when nothing moved or changed, unless it is forced.
  if (!advanceAnimation() && !force) return;
  draw();
}

void PanoramaViewer::draw() {
  // A new panorama's first frame goes out without mipmaps; the next one makes them first.
  if (texture && texture->mipmapsPending()) {
    if (firstFrameDrawn_)
      texture->generateMipmaps();
    else
      changed = true;  // asks for that next frame
  }
  // Set anew each frame: a frame drawn without a texture leaves it false, so the next texture's
  // first frame skips mipmaps again.
  firstFrameDrawn_ = texture != nullptr;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  // A failed load leaves no texture or geometry: the grey background is the whole frame.
  if (!texture || !geometry) return;

  // A perspective projection whose vertical field is fov. c is the cotangent of half of it, and x
  // is divided by aspect.
  const double c = 1 / std::tan(fov / 2);
  std::array<double, 16> projection{};
  projection[0] = c / aspect;
  projection[5] = c;
  // Maps depth between nearPlane and farPlane into clip space looking down -z; projection[11] = -1
  // makes w equal -z.
  projection[10] = farPlane / (nearPlane - farPlane);
  projection[14] = nearPlane * farPlane / (nearPlane - farPlane);
  projection[11] = -1;
  // The view rotates the world by -tilt about x and by -pan about y. Because the product is rx *
  // ry, the pan rotation applies first.
  const double ct = std::cos(-tilt), st = std::sin(-tilt);
  std::array<double, 16> rx{1, 0, 0, 0, 0, ct, st, 0, 0, -st, ct, 0, 0, 0, 0, 1};
  const double cp = std::cos(-pan), sp = std::sin(-pan);
  std::array<double, 16> ry{cp, 0, -sp, 0, 0, 1, 0, 0, sp, 0, cp, 0, 0, 0, 0, 1};
  mvp = multiply(projection, multiplyD(rx, ry));

  glUseProgram(program);
  glUniformMatrix4fv(matrixUniform, 1, GL_FALSE, mvp.data());
  glUniform1f(pitchSpanUniform, static_cast<float>(pitchSpan));
  glActiveTexture(GL_TEXTURE0);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // Draws once per texture tile, binding that tile with its own position, UV and index buffers;
  // each column draws indexCount 16-bit indices.
  for (std::int32_t i = 0; i < geometry->count; ++i) {
    texture->bind(i);
    glBindBuffer(GL_ARRAY_BUFFER, geometry->positionBuffers[i]);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, geometry->uvBuffers[i]);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, geometry->indexBuffers[i]);
    glDrawElements(GL_TRIANGLES, geometry->indexCount, GL_UNSIGNED_SHORT, nullptr);
  }
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Stores pan minus the finger's offset angle from the centre; dragTo adds the new offset back, so
// the panorama moves with the finger.
void PanoramaViewer::touchBegan(double x, double y) {
  const double f = focalLength();
  panAnchor = pan - std::atan((x - viewportCenterX) / f);
  tiltAnchor = tilt - std::atan((y - viewportCenterY) / f);
  fovAtTouch = fov;
  dragging = false;
  animationProgress = 0;
  // Zero stands for "no drag step yet" in dragTo.
  lastPan = lastTilt = previousPan = previousTilt = 0;
  animating = false;
}

void PanoramaViewer::dragTo(double x, double y) {
  dragging = true;
  // Keeps the pan and tilt of the last two drag steps for touchEnded's inertia. On the first step,
  // previous is set equal to last, so the step gives no velocity.
  const double oldLastPan = lastPan, oldLastTilt = lastTilt;
  previousPan = lastPan;
  lastPan = pan;
  if (oldLastPan == 0) previousPan = pan;
  previousTilt = lastTilt;
  lastTilt = tilt;
  if (oldLastTilt == 0) previousTilt = tilt;
  const double f = focalLength();
  pan = panAnchor + std::atan((x - viewportCenterX) / f);
  tilt = tiltAnchor + std::atan((y - viewportCenterY) / f);
  enforceLimits();
}

int PanoramaViewer::touchEnded() {
  if (dragging) startInertia(lastPan - previousPan, lastTilt - previousTilt);
  dragging = false;
  return 0;
}

void PanoramaViewer::pinchZoom(double scale) {
  // The scale is relative to the pinch's start; e.g. scale 2 halves the fov held at touch.
  fov = fovAtTouch / scale;
  enforceLimits();
}

void PanoramaViewer::doubleTapZoom(double x, double y) {
  const double f = focalLength();
  // When zoomed out past halfway, animates over 30 steps to fovMin towards the tapped point;
  // otherwise it animates back out to fovMax in place.
  if (fov > (fovMin + fovMax) / 2) {
    const double dPan = std::atan((viewportCenterX - x) / f);
    const double dTilt = std::atan(std::cos(dPan) * (viewportCenterY - y) / f);
    animateBy(dPan, dTilt, fovMin, 30);
  } else {
    animateBy(0, 0, fovMax, 30);
  }
}

void PanoramaViewer::zoomTowards(double delta, double x, double y) {
  // At a zoom limit, a delta pushing further is ignored, so pan and tilt do not drift towards the
  // pointer.
  if ((fov == fovMin && delta > 0) || (fov == fovMax && delta < 0)) return;
  const double f = focalLength();
  const double dPan = std::atan((viewportCenterX - x) / f);
  const double dTilt = std::atan(std::cos(dPan) * (viewportCenterY - y) / f);
  const double k = delta * 0.001;
  // E.g. delta 100 gives k 0.1: at fov pi/2, fov drops by 0.1, and pan and tilt move a tenth of
  // the angle to the pointed spot. A negative delta zooms out.
  fov -= k * std::sin(fov);
  pan += k * dPan;
  tilt += k * dTilt;
  enforceLimits();
}

void PanoramaViewer::setPan(double value) {
  pan = value;
  enforceLimits();
}

double PanoramaViewer::getPan() const { return pan; }

void PanoramaViewer::setViewport(double width, double height) {
  aspect = width / height;
  // The centres sit half a pixel past the midpoint; e.g. width 400 gives 200.5.
  viewportCenterX = width * 0.5 + 0.5;
  viewportCenterY = height * 0.5 + 0.5;
  viewportWidth = static_cast<std::int32_t>(width);
  viewportHeight = static_cast<std::int32_t>(height);
  enforceLimits();
}

CylindricalPanoramaViewer::CylindricalPanoramaViewer(const std::filesystem::path& path,
                                                     double horizontalFovDegrees)
    : PanoramaViewer(path, horizontalFovDegrees) {
  // Called from this constructor's body, so this class's load runs and the base's GL program
  // already exists.
  load(path, horizontalFovDegrees);
}

CylindricalPanoramaViewer::~CylindricalPanoramaViewer() {
  columnAngles.clear();
  texture.reset();
  geometry.reset();
}

void CylindricalPanoramaViewer::load(const std::filesystem::path& path, double hfovDegrees) {
  // A failed load shows the grey background, never the panorama loaded before.
  auto dropPanorama = [this] {
    texture.reset();
    geometry.reset();
    // changed makes the next render draw the grey frame.
    changed = true;
  };
  auto image = loadJpegFile(path, maxTextureSize);
  if (!image) {
    dropPanorama();
    loadStatus_ = image.error();
    LOG(WARNING) << "panorama viewer: " << image.error().message;
    return;
  }
  // Written as a negation, so NaN is refused as well.
  if (!(hfovDegrees > 0 && hfovDegrees <= 360)) {
    dropPanorama();
    loadStatus_ = Error("horizontal field of view out of range: " + std::to_string(hfovDegrees));
    return;
  }
  auto tex = std::make_unique<TiledTexture>(maxTextureSize);
  tex->upload(image->pixels.data(), image->width, image->height, 3);
  // The decoded bytes are released once they are on the GPU.
  image->pixels = {};
  // Only exactly 360 degrees counts as a full panorama; any other value bounds pan.
  partial = hfovDegrees != 360.0;
  const double w = tex->aspect();
  const double B = partial ? hfovDegrees * kPi / 180 : 2 * kPi;
  // A full panorama gets panMin = panMax = 0; enforceLimits leaves its pan unbounded, since pan is
  // clamped only when partial.
  panMax = partial ? B : 0;
  panMin = 0;
  // The image's rows are linear in pitch: its height covers B / w radians. The cylinder shows
  // pitches up to kMaxPitch (a cylinder cannot reach the poles) at their true heights.
  pitchSpan = B / w;
  // E.g. a full panorama with texture aspect w = 2 gives pitchSpan pi, tiltMax 80 degrees, fovMax
  // pi/2 and a starting fov of pi/2.
  tiltMax = std::min(pitchSpan / 2, kMaxPitch);
  tiltMin = -tiltMax;
  pan = (panMin + panMax) / 2;
  fovMax = std::min(2 * tiltMax, kPi / 2);
  fovMin = 0.2;
  // Starts at fovMax unless that is below pi/4; in that case setViewport's enforceLimits brings
  // fov back down to fovMax.
  fov = std::max(fovMax, kPi / 4);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The old animation is cleared before setViewport clamps to the new limits; auto-rotation then
  // starts.
  stopMotion();
  setViewport(viewport[2], viewport[3]);
  startAutoRotation();
  const double A = partial ? hfovDegrees * kPi / 180 : 2 * kPi;
  columnAngles.clear();
  double sum = 0;
  for (std::int32_t i = 0; i < tex->count(); ++i) {
    columnAngles.push_back(A / tex->width() * tex->tileWidth(i));
    sum += columnAngles.back();
  }
  // Column angles are proportional to tile widths; the rounding left over goes to the first
  // column, so the angles sum exactly to A.
  columnAngles[0] += A - sum;
  // The height 2*tan(tiltMax) puts the cylinder's edges at pitch plus or minus tiltMax, since
  // height y is seen at pitch atan(y).
  geometry = std::make_unique<CylinderGeometry>(tex->count(), columnAngles,
                                                2 * std::tan(tiltMax), 40, 1.0);
  texture = std::move(tex);
  // Makes the new texture's first frame skip mipmap generation, as draw arranges.
  firstFrameDrawn_ = false;
  loadStatus_ = Status::Ok();
}

}  // namespace kv::viewing
