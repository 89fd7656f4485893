#include "capture/overlay/IndicatorsGL.h"

#include <GLES2/gl2.h>

#include <chrono>

#include "capture/overlay/OverlayScene.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "viewing/OffscreenGlContext.h"

namespace kv::capture {

// What lives on the overlay thread: the context with the view's framebuffer, the scene and the
// display link.
struct IndicatorsGL::Gl {
  explicit Gl(platform::RunLoop& loop) : displayLink(loop) {}
  std::unique_ptr<viewing::OffscreenGlContext> context;
  std::unique_ptr<OverlayScene> scene;
  platform::RepeatingTimer displayLink;
};

IndicatorsGL::IndicatorsGL(Size size, StateSource source, platform::Clock& clock)
    : clock_(clock), thread_("overlay", clock), source_(std::move(source)), size_(size) {
  thread_.loop().postAndWait([this] { gl_ = std::make_unique<Gl>(thread_.loop()); });
}

IndicatorsGL::~IndicatorsGL() {
  thread_.loop().postAndWait([this] {
    tStop();
    gl_.reset();  // scene and context go on the thread they were made on
  });
}

IndicatorsGL& IndicatorsGL::shared(Size size, StateSource source) {
  // Lives as long as the process: the overlay thread is never torn down while screens run.
  static IndicatorsGL* overlay = new IndicatorsGL(size, source);
  overlay->setViewSize(size);
  overlay->setStateSource(std::move(source));
  return *overlay;
}

void IndicatorsGL::start() {
  running_ = true;
  thread_.loop().post([this] { tStart(); });
}

void IndicatorsGL::stop() {
  running_ = false;
  thread_.loop().postAndWait([this] { tStop(); });
}

bool IndicatorsGL::isRunning() const { return running_; }

void IndicatorsGL::setViewSize(Size size) {
  thread_.loop().post([this, size] {
    if (size.width == size_.width && size.height == size_.height) return;
    size_ = size;
    sceneWantsRebuild_ = true;
  });
}

void IndicatorsGL::setStateSource(StateSource source) {
  thread_.loop().postAndWait([this, &source] { source_ = std::move(source); });
}

void IndicatorsGL::tStart() {
  // The display link: one frame per display refresh on this thread's run loop.
  gl_->displayLink.start(std::chrono::microseconds(16667), [this] { update(); });
}

void IndicatorsGL::tStop() {
  if (!gl_) return;
  gl_->displayLink.stop();
  if (gl_->context) glFinish();
}

void IndicatorsGL::update() {
  if (!source_) return;
  const std::optional<GuidanceState> state = source_();
  if (!state) return;  // the tracker is not ready yet
  const auto began = std::chrono::steady_clock::now();
  if (sceneWantsRebuild_ || !gl_->context) {
    gl_->scene.reset();
    gl_->context.reset();
    auto context = viewing::OffscreenGlContext::create(size_.width, size_.height);
    if (!context) {
      if (frames_.fail(context.error().message)) {
        LOG(ERROR) << "capture overlay: " << context.error().message;
      }
      gl_->displayLink.stop();
      return;
    }
    gl_->context = std::move(*context);
    gl_->scene = std::make_unique<OverlayScene>(size_.width, size_.height, state->usesMotion);
    sceneWantsRebuild_ = false;
  }
  gl_->scene->update(*state);
  gl_->scene->draw();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  present(size_.width, size_.height, seconds);
}

void IndicatorsGL::present(int width, int height, double drawSeconds) {
  auto frame = std::make_shared<OverlayFrame>();
  frame->width = width;
  frame->height = height;
  frame->premultiplied = true;
  frame->rgba = gl_->context->readRgba();
  frame->drawSeconds = drawSeconds;
  frames_.present(std::move(frame));
}

}  // namespace kv::capture
