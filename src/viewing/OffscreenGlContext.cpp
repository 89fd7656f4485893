/*
 * Creates a windowless OpenGL ES 2 context through EGL, with a framebuffer object whose colour
 * texture is the render target. create tries Mesa's surfaceless platform display, then the default
 * display, and picks a config. It makes the context current without a surface, or with a 1x1
 * pbuffer when that is refused. It then allocates the texture, attaches it and leaves the
 * framebuffer bound with the viewport set. The read methods pull pixels back and flip them to
 * top-down order. The destructor releases GL objects before the EGL handles.
 */
#include "viewing/OffscreenGlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "viewing/GlDriverPin.h"

namespace kv::viewing {

// Defined only here, so the header needs no EGL include. Each field keeps its "no object" value
// until create fills it, and the destructor tests those values.
struct OffscreenGlContext::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

namespace {

EGLDisplay openDisplay() {
  // Looked up at run time, since the extension entry point may be absent.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Client extensions, where platform extensions are listed, are queried with no display; a null
  // result skips the surfaceless attempt.
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (getPlatformDisplay && extensions &&
      std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // If the surfaceless display cannot be initialised, the default display is tried.
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

Error eglError(const std::string& what) {
  char code[16];
  // eglGetError reports the thread's last EGL error, so this is called right after the failing
  // call.
  std::snprintf(code, sizeof code, "0x%x", eglGetError());
  return Error("GL: " + what + " (EGL error " + code + ")");
}

}  // namespace

Result<std::unique_ptr<OffscreenGlContext>> OffscreenGlContext::create(int width, int height) {
  // Each dimension must be 1..16384 before any EGL work starts.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return Error("GL: size out of range: " + std::to_string(width) + "x" + std::to_string(height));
  }
  // The constructor is private, hence new. On each early return, gl's destructor releases whatever
  // EGL objects were made so far.
  std::unique_ptr<OffscreenGlContext> gl(new OffscreenGlContext());
  gl->egl_ = std::make_unique<Egl>();
  Egl& e = *gl->egl_;
  e.display = openDisplay();
  if (e.display == EGL_NO_DISPLAY)
    return eglError("no EGL display (is Mesa's libegl-mesa0 installed?)");
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                  EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // Selects GLES as the API for the config search and context creation that follow.
  eglBindAPI(EGL_OPENGL_ES_API);
  if (!eglChooseConfig(e.display, configAttribs, &config, 1, &configs) || configs == 0) {
    // The surfaceless platform may offer configurations without pbuffers: take any GLES2 one.
    const EGLint anyAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    if (!eglChooseConfig(e.display, anyAttribs, &config, 1, &configs) || configs == 0) {
      return eglError("no GLES2 configuration");
    }
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  e.context = eglCreateContext(e.display, config, EGL_NO_CONTEXT, contextAttribs);
  if (e.context == EGL_NO_CONTEXT) return eglError("cannot create a GLES2 context");
  // Binding no surface needs surfaceless-context support. When it is refused, a 1x1 pbuffer serves
  // only to make the context current, since drawing goes to the framebuffer object.
  if (!eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, e.context)) {
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    e.surface = eglCreatePbufferSurface(e.display, config, pbufferAttribs);
    if (e.surface == EGL_NO_SURFACE ||
        !eglMakeCurrent(e.display, e.surface, e.surface, e.context)) {
      return eglError("cannot make the context current");
    }
  }
  keepGlDriverLoaded();
  gl->width_ = width;
  gl->height_ = height;
  glGenTextures(1, &gl->colour_);
  glBindTexture(GL_TEXTURE_2D, gl->colour_);
  // Allocates storage only; the contents are undefined until drawn.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &gl->framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer_);
  // The framebuffer stays bound afterwards, so later draws land in this texture.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->colour_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", status);
    return Error(std::string("Failed to make complete framebuffer object ") + code);
  }
  // The viewport covers the whole target.
  glViewport(0, 0, width, height);
  return gl;
}

OffscreenGlContext::~OffscreenGlContext() {
  // A context from a failed create may lack a context or surface; each is released only if it was
  // made.
  if (!egl_ || egl_->display == EGL_NO_DISPLAY) return;
  if (egl_->context != EGL_NO_CONTEXT) {
    // GL objects are deleted while the context is still current, before it is unbound and
    // destroyed.
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colour_) glDeleteTextures(1, &colour_);
    eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(egl_->display, egl_->context);
  }
  if (egl_->surface != EGL_NO_SURFACE) eglDestroySurface(egl_->display, egl_->surface);
  eglTerminate(egl_->display);
}

std::vector<std::uint8_t> OffscreenGlContext::readRgba() const {
  // Waits for all queued drawing, so the read sees finished pixels.
  glFinish();
  std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width_) * height_ * 4);
  // Alignment 1 makes rows exactly width*4 bytes, matching the buffer's size.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<std::uint8_t> rgba(bottomUp.size());
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y) {
    // GL returns the bottom row first, so output row y takes input row height-1-y; e.g. with
    // height 4, row 0 comes from row 3.
    std::copy_n(&bottomUp[(height_ - 1 - y) * row], row, &rgba[y * row]);
  }
  return rgba;
}

// Drops each pixel's alpha byte from the already flipped RGBA copy.
std::vector<std::uint8_t> OffscreenGlContext::readRgb() const {
  const std::vector<std::uint8_t> rgba = readRgba();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = &rgba[static_cast<std::size_t>(y) * width_ * 4];
    std::uint8_t* dst = &rgb[static_cast<std::size_t>(y) * width_ * 3];
    for (int x = 0; x < width_; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return rgb;
}

const char* OffscreenGlContext::rendererName() const {
  // Valid only while this context is current; the string belongs to the GL implementation.
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

}  // namespace kv::viewing
