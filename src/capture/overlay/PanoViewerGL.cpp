/*
 * Runs a PanoViewer on its own run-loop thread and renders the panorama with GLES2 into an
 * offscreen context, reading the pixels back as frames for other threads. Public calls post work
 * to the loop. Gestures, stop, displayFrame and view wait for that work to finish; start and
 * setViewSize do not. Each display-link tick, or each displayFrame call, runs tUpdate, which draws
 * only when the view moved or no frame of the current size has been presented. tDraw rebuilds the
 * context, program, quad buffer and texture after a size change, then draws one full-view quad.
 * Failures go through fail, which records the error and stops the display link.
 */
#include "capture/overlay/PanoViewerGL.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "capture/stitch/TurboJpeg.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "viewing/GlShader.h"
#include "viewing/OffscreenGlContext.h"

namespace kv::capture {
namespace {

// Radians per degree.
constexpr double kDeg = std::numbers::pi / 180;

// A quad over the whole view; each fragment turns its view ray into the panorama's yaw and pitch.
// The camera looks down -z with y up; yaw turns it to the left (about +y), pitch upwards.
constexpr const char* kVertexShader = R"(
attribute vec2 position;
varying vec2 ndc;
void main() {
  ndc = position;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// atan(-d.x, -d.z) gives yaw 0 for a ray down -z and a positive yaw for one to the left. u maps
// +halfSpan.x to column 0 and -halfSpan.x to column 1, so with 360 degrees a yaw of π lands on
// column 0. In a closed panorama fract wraps u past the seam. v puts the top of the pitch span at
// row 0.
constexpr const char* kFragmentShader = R"(
precision highp float;
uniform sampler2D panorama;
uniform mat3 camera;    // view ray to world
uniform vec2 tanHalf;   // tangents of half the horizontal and vertical view angles
uniform vec2 halfSpan;  // half the panorama's horizontal and vertical angles, radians
uniform float closed;   // 1: a full circle, columns wrap around
varying vec2 ndc;
void main() {
  vec3 d = camera * vec3(ndc * tanHalf, -1.0);
  float yaw = atan(-d.x, -d.z);
  float pitch = atan(d.y, length(d.xz));
  float u = (halfSpan.x - yaw) / (2.0 * halfSpan.x);
  float v = (halfSpan.y - pitch) / (2.0 * halfSpan.y);
  if (closed > 0.5) u = fract(u);
  if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    gl_FragColor = vec4(texture2D(panorama, vec2(u, v)).rgb, 1.0);
  }
}
)";

// The image, shrunk by nearest samples when a side exceeds `limit` (the GL's texture size).
std::shared_ptr<const RgbImage> fitted(std::shared_ptr<const RgbImage> image, int limit) {
  if (image->width <= limit && image->height <= limit) return image;
  // The smaller of the two ratios makes both sides fit: 8192 x 1024 at a limit of 4096 gives k =
  // 0.5, so 4096 x 512.
  const double k = std::min(static_cast<double>(limit) / image->width,
                            static_cast<double>(limit) / image->height);
  auto out = std::make_shared<RgbImage>(std::max(1, static_cast<int>(image->width * k)),
                                        std::max(1, static_cast<int>(image->height * k)));
  for (int y = 0; y < out->height; ++y) {
    // Rounding can reach one past the last source row or column, hence the min with height - 1 and
    // width - 1.
    const std::uint8_t* in = image->row(std::min(image->height - 1, static_cast<int>(y / k)));
    std::uint8_t* row = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      std::copy_n(in + std::min(image->width - 1, static_cast<int>(x / k)) * 3, 3, row + x * 3);
    }
  }
  return out;
}

}  // namespace

// What lives on the engine thread: the panorama, the view, the context with its program and
// texture, and the display link.
struct PanoViewerGL::Gl {
  // The view's limits come from the panorama's angles. The display link ticks on the engine
  // thread's loop.
  Gl(platform::RunLoop& loop, Panorama p, int direction)
      : panorama(std::move(p)),
        viewer(limitsFor(panorama.fovxDegrees, panorama.fovyDegrees), direction),
        displayLink(loop) {}
  ~Gl() {
    // After release() the ids are zero and the context is gone, so nothing is deleted here.
    if (!context) return;
    if (texture) glDeleteTextures(1, &texture);
    if (buffer) glDeleteBuffers(1, &buffer);
    if (program) glDeleteProgram(program);
  }
  void release() {
    // Queued GL work finishes before the context is dropped.
    if (context) glFinish();
    texture = buffer = program = 0;
    context.reset();
  }

  Panorama panorama;
  PanoViewer viewer;
  platform::RepeatingTimer displayLink;
  Size size;
  bool sizeChanged = true;  // the context is (re)made at the view's size before the next draw
  bool drawn = false;       // a frame of the current size was presented
  std::unique_ptr<viewing::OffscreenGlContext> context;
  GLuint program = 0, texture = 0, buffer = 0;
  GLint position = -1, camera = -1, tanHalf = -1, halfSpan = -1, closed = -1;
};

PanoLimits PanoViewerGL::limitsFor(double fovxDegrees, double fovyDegrees) {
  const double fovx = std::clamp(fovxDegrees, 1.0, 360.0) * kDeg;
  const double fovy = std::clamp(fovyDegrees, 1.0, 180.0) * kDeg;
  PanoLimits l;
  // The tolerance absorbs rounding in 360 · kDeg.
  l.closed = fovx >= 2 * std::numbers::pi - 1e-6;
  l.yawMin = -fovx / 2;
  l.yawMax = fovx / 2;
  l.pitchMin = -fovy / 2;
  l.pitchMax = fovy / 2;
  // Keeping fovMax just under the vertical span leaves a non-empty pitch range in clamp. With 15
  // degrees, fovMax ≈ 0.2615 and fovMin falls to the same value.
  l.fovMax = std::min(1.2, fovy * 0.999);
  l.fovMin = std::min(0.35, l.fovMax);
  return l;
}

PanoViewerGL::PanoViewerGL(Size size, Panorama panorama, int direction, platform::Clock& clock)
    : thread_("pano-viewer", clock) {
  // Gl is made on the engine thread. Waiting here lets the constructor read gl_ next.
  thread_.loop().postAndWait([&] {
    gl_ = std::make_unique<Gl>(thread_.loop(), std::move(panorama), direction);
    gl_->size = size;
    gl_->viewer.setViewport(size.width, size.height);
  });
  // The caller goes on at once; every later call runs after the decode on the engine thread.
  if (!gl_->panorama.image) thread_.loop().post([this] { tDecode(); });
}

void PanoViewerGL::tDecode() {
  Panorama& p = gl_->panorama;
  // Moving the bytes out drops them from the panorama once decoded.
  const auto jpeg = std::move(p.jpeg);
  // With no image the panorama stays empty, so tDraw returns false from then on.
  if (!jpeg || jpeg->empty()) {
    fail("no panorama to show");
    return;
  }
  auto header = openJpeg(*jpeg);
  auto image = header
                   ? decodeJpegRgbScaled(*jpeg, std::clamp(static_cast<double>(kMaxDecodedWidth) /
                                                               std::max(1, header->width),
                                                           0.125, 1.0))
                   : Result<RgbImage>(header.error());
  if (!image || image->empty()) {
    fail("the panorama cannot be read" + (image ? std::string() : ": " + image.error().message));
    return;
  }
  p.image = std::make_shared<const RgbImage>(std::move(*image));
}

PanoViewerGL::~PanoViewerGL() {
  // The GL objects are deleted on the thread that made them, and the call waits for that.
  thread_.loop().postAndWait([this] {
    tStop();
    gl_.reset();  // texture, program and context go on the thread they were made on
  });
}

void PanoViewerGL::start() {
  running_ = true;
  thread_.loop().post([this] {
    gl_->viewer.start();
    gl_->drawn = false;  // the first frame is drawn whatever the view does
    // 16,667 µs is about 60 frames a second.
    gl_->displayLink.start(std::chrono::microseconds(16667), [this] { tUpdate(); });
  });
}

void PanoViewerGL::stop() {
  running_ = false;
  // Waits, so no frame is drawn after stop() returns.
  thread_.loop().postAndWait([this] { tStop(); });
}

bool PanoViewerGL::isRunning() const { return running_; }

void PanoViewerGL::tStop() {
  if (!gl_) return;
  gl_->displayLink.stop();
  // The GL pipeline is finished before stop() returns.
  if (gl_->context) glFinish();
}

void PanoViewerGL::setViewSize(Size size) {
  thread_.loop().post([this, size] {
    // An unchanged size keeps the context and texture.
    if (size.width == gl_->size.width && size.height == gl_->size.height) return;
    gl_->size = size;
    gl_->sizeChanged = true;
    gl_->drawn = false;
    gl_->viewer.setViewport(size.width, size.height);
  });
}

void PanoViewerGL::touchBegan(double x, double y) {
  // Capturing by reference is sound because postAndWait returns only after the lambda has run.
  thread_.loop().postAndWait([&] { gl_->viewer.touchBegan(x, y); });
}

void PanoViewerGL::touchMoved(double x, double y) {
  thread_.loop().postAndWait([&] { gl_->viewer.touchMoved(x, y); });
}

void PanoViewerGL::touchEnded() {
  thread_.loop().postAndWait([&] { gl_->viewer.touchEnded(); });
}

void PanoViewerGL::doubleTap(double x, double y) {
  thread_.loop().postAndWait([&] { gl_->viewer.doubleTap(x, y); });
}

void PanoViewerGL::pinchBegan() {
  thread_.loop().postAndWait([&] { gl_->viewer.pinchBegan(); });
}

void PanoViewerGL::pinch(double scale) {
  thread_.loop().postAndWait([&] { gl_->viewer.pinch(scale); });
}

bool PanoViewerGL::displayFrame() {
  bool drew = false;
  thread_.loop().postAndWait([&] { drew = tUpdate(); });
  return drew;
}

PanoViewerGL::View PanoViewerGL::view() const {
  View v;
  thread_.loop().postAndWait([&] {
    const PanoViewer& p = gl_->viewer;
    v = View{p.viewYaw(), p.viewPitch(), p.fov(), p.isAnimating()};
  });
  return v;
}

bool PanoViewerGL::tUpdate() {
  const bool changed = gl_->viewer.update();
  // drawn is false after start or a resize, so that first frame is drawn even if nothing moved.
  if (!changed && gl_->drawn) return false;  // nothing moved: the presented frame stands
  return tDraw();
}

void PanoViewerGL::fail(const std::string& message) {
  // Logs only when frames_.fail returns true. Stopping the display link ends the ticks.
  if (frames_.fail(message)) LOG(ERROR) << "post-capture viewer: " << message;
  gl_->displayLink.stop();
}

bool PanoViewerGL::tDraw() {
  Gl& g = *gl_;
  // Before the decode finishes, or at a zero size, nothing is drawn and no error is raised.
  if (g.size.width <= 0 || g.size.height <= 0 || !g.panorama.image || g.panorama.image->empty()) {
    return false;
  }
  const auto began = std::chrono::steady_clock::now();
  // The offscreen context has a fixed size, so a new size rebuilds the context and every GL object
  // on it.
  if (g.sizeChanged || !g.context) {
    g.release();
    auto context = viewing::OffscreenGlContext::create(g.size.width, g.size.height);
    if (!context) {
      fail(context.error().message);
      return false;
    }
    g.context = std::move(*context);
    g.sizeChanged = false;
    g.program = viewing::linkProgram(kVertexShader, kFragmentShader, "post-capture viewer");
    if (!g.program) {
      fail("the viewer's shaders do not build");
      return false;
    }
    g.position = glGetAttribLocation(g.program, "position");
    g.camera = glGetUniformLocation(g.program, "camera");
    g.tanHalf = glGetUniformLocation(g.program, "tanHalf");
    g.halfSpan = glGetUniformLocation(g.program, "halfSpan");
    g.closed = glGetUniformLocation(g.program, "closed");
    // Four corners for a triangle strip covering the whole view.
    const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenBuffers(1, &g.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, g.buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    // The panorama as one texture (rows top to bottom: t = 0 is its top), shrunk to the GL's
    // limit when larger; no mipmaps (any size), clamped at the edges (the wrap is the shader's).
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The floor of 64 guards against a zero size query.
    const auto image = fitted(g.panorama.image, std::max(64, maxSize));
    glGenTextures(1, &g.texture);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    // RGB rows are width · 3 bytes, so they need not be 4-byte aligned; a width of 5 gives 15-byte
    // rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image->width, image->height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image->pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Checks every call above at once and reports the texture's size with the error.
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
      fail("the panorama's texture (" + std::to_string(image->width) + " x " +
           std::to_string(image->height) + ") could not be made: GL error " + std::to_string(e));
      return false;
    }
  }
  const PanoViewer& v = g.viewer;
  const double yaw = v.viewYaw(), pitch = v.viewPitch();
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Yaw about +y after pitch about +x, as columns.
  const GLfloat camera[9] = {static_cast<GLfloat>(cy),      0,
                             static_cast<GLfloat>(-sy),     static_cast<GLfloat>(sy * sp),
                             static_cast<GLfloat>(cp),      static_cast<GLfloat>(cy * sp),
                             static_cast<GLfloat>(sy * cp), static_cast<GLfloat>(-sp),
                             static_cast<GLfloat>(cy * cp)};
  // The horizontal tangent is the vertical one times the aspect: fov 1.2 at 64 x 48 gives 0.684
  // vertically and 0.912 horizontally.
  const double tanV = std::tan(v.fov() / 2);
  const double aspect = static_cast<double>(g.size.width) / g.size.height;
  // These are the same clamps as in limitsFor, so the shader's span matches the view's limits.
  const double fovx = std::clamp(g.panorama.fovxDegrees, 1.0, 360.0) * kDeg;
  const double fovy = std::clamp(g.panorama.fovyDegrees, 1.0, 180.0) * kDeg;

  glViewport(0, 0, g.size.width, g.size.height);
  glDisable(GL_BLEND);
  glUseProgram(g.program);
  glUniformMatrix3fv(g.camera, 1, GL_FALSE, camera);
  glUniform2f(g.tanHalf, static_cast<GLfloat>(tanV * aspect), static_cast<GLfloat>(tanV));
  glUniform2f(g.halfSpan, static_cast<GLfloat>(fovx / 2), static_cast<GLfloat>(fovy / 2));
  glUniform1f(g.closed, v.limits().closed ? 1.0f : 0.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g.texture);
  // The sampler reads texture unit 0, the unit bound just above.
  glUniform1i(glGetUniformLocation(g.program, "panorama"), 0);
  glBindBuffer(GL_ARRAY_BUFFER, g.buffer);
  glEnableVertexAttribArray(static_cast<GLuint>(g.position));
  glVertexAttribPointer(static_cast<GLuint>(g.position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  auto frame = std::make_shared<OverlayFrame>();
  frame->width = g.size.width;
  frame->height = g.size.height;
  // The pixels read back here are what the presented frame carries.
  frame->rgba = g.context->readRgba();
  // When the context was rebuilt this frame, the time includes that setup.
  frame->drawSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Marks a frame of this size as presented, so tUpdate skips the next unchanged frame.
  g.drawn = true;
  frames_.present(std::move(frame));
  return true;
}

}  // namespace kv::capture
