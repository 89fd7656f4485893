/*
 * Shows one cylindrical panorama in a Qt OpenGL widget and turns mouse, wheel, key, touch and
 * touchpad input into calls on a CylindricalPanoramaViewer. The viewer is built only while a GL
 * context is current: setPanorama loads right away if GL is ready, and otherwise sets loadPending_
 * for initializeGL to pick up. When the context is destroyed, the current view is saved in
 * keptView_, the viewer is dropped, and the next initializeGL rebuilds it with that view. A 60 Hz
 * frame timer on the platform run loop steps the animation and asks for a repaint, while
 * RunLoopPump drains that run loop from a Qt timer.
 */
#include "viewing/qt/PanoramaWidget.h"

#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QPinchGesture>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <cmath>

#include "viewing/GlDriverPin.h"

namespace kv::viewing {
namespace {
constexpr int kPumpMs = 4;
constexpr double kKeyTurn = 0.08;  // radians per arrow key press
// The same size as one wheel notch in wheelEvent, so a plus or minus key zooms as far as one
// notch.
constexpr double kKeyZoom = 120;   // one wheel notch
}  // namespace

// Qt applies a default surface format only to contexts created after it is set, so this must run
// before any PanoramaWidget creates its context. It requests OpenGL ES 2.0 with a 16-bit depth
// buffer.
void useGlesSurfaceFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setRenderableType(QSurfaceFormat::OpenGLES);
  format.setVersion(2, 0);
  format.setDepthBufferSize(16);
  QSurfaceFormat::setDefaultFormat(format);
}

RunLoopPump::RunLoopPump(platform::RunLoop& loop, QObject* parent) : QObject(parent), loop_(loop) {
  timer_.setTimerType(Qt::PreciseTimer);
  // Every 4 ms the Qt event loop runs the platform loop's pending work, which includes the
  // widget's frame timer.
  connect(&timer_, &QTimer::timeout, this, [this] { loop_.runUntilIdle(); });
  timer_.start(kPumpMs);
}

PanoramaWidget::PanoramaWidget(platform::RunLoop& loop, QWidget* parent)
    : QOpenGLWidget(parent), loop_(loop), frameTimer_(loop) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  setCursor(Qt::OpenHandCursor);
  // 1'000'000'000 / 60 truncates to 16,666,666 ns, about 60 ticks per second.
  frameTimer_.start(std::chrono::nanoseconds(1'000'000'000 / 60), [this] { frameTick(); });
}

// The frame timer is stopped first so that no tick reaches a viewer being torn down. The GL
// objects can only be released with the context current, so this step is skipped when there is no
// context.
PanoramaWidget::~PanoramaWidget() {
  frameTimer_.stop();
  if (viewer_ && context()) {
    makeCurrent();
    releaseGl();
    doneCurrent();
  }
}

// Forgets any saved view, so a new panorama starts from the viewer's own initial view.
void PanoramaWidget::setPanorama(const std::filesystem::path& path, double horizontalFovDegrees) {
  path_ = path;
  horizontalFovDegrees_ = horizontalFovDegrees;
  keptView_.reset();
  loadPending_ = true;
  if (isValid()) {
    makeCurrent();
    loadNow();
    doneCurrent();
    update();
  }
}

PanoramaWidget::View PanoramaWidget::view() const {
  // Without a viewer, this returns the view saved during a context change, or a default View.
  if (!viewer_) return keptView_.value_or(View{});
  return View{viewer_->pan, viewer_->tilt, viewer_->fov};
}

void PanoramaWidget::stopMotion() {
  if (viewer_) viewer_->stopMotion();
}

void PanoramaWidget::initializeGL() {
  keepGlDriverLoaded();
  // The viewer reads the drawable's size when it loads: give it the widget's, in device pixels.
  const qreal dpr = devicePixelRatioF();
  // The viewport is in device pixels: an 800×600 widget at ratio 2 gives 1600×1200.
  glViewport(0, 0, static_cast<GLsizei>(width() * dpr), static_cast<GLsizei>(height() * dpr));
  // Reparenting a QOpenGLWidget replaces its context: drop the GL objects with the old one and
  // build them again (same panorama, same view) in the next initializeGL.
  connect(
      context(), &QOpenGLContext::aboutToBeDestroyed, this,
      [this] {
        if (!viewer_) return;
        keptView_ = View{viewer_->pan, viewer_->tilt, viewer_->fov};
        // A reload is scheduled only if a panorama was ever set.
        loadPending_ = !path_.empty();
        makeCurrent();
        releaseGl();
        doneCurrent();
      },
      Qt::DirectConnection);
  if (loadPending_) loadNow();
}

// Reuses the existing viewer through load, or creates a new one. It restores the saved view after
// loading, stopping motion first so that no earlier flick keeps moving. The load status is then
// passed to onLoaded_, if it is set.
void PanoramaWidget::loadNow() {
  loadPending_ = false;
  if (viewer_)
    viewer_->load(path_, horizontalFovDegrees_);
  else
    viewer_ = std::make_unique<CylindricalPanoramaViewer>(path_, horizontalFovDegrees_);
  // Given in widget units, not device pixels, to match the mouse positions passed to the viewer,
  // as resizeGL also does.
  viewer_->setViewport(width(), height());
  loadStatus_ = viewer_->loadStatus();
  if (keptView_) {
    viewer_->stopMotion();
    viewer_->fov = keptView_->fov;
    viewer_->tilt = keptView_->tilt;
    viewer_->setPan(keptView_->pan);
    keptView_.reset();
  }
  if (onLoaded_) onLoaded_(loadStatus_);
}

void PanoramaWidget::releaseGl() { viewer_.reset(); }

void PanoramaWidget::resizeGL(int w, int h) {
  // Gestures work in the widget's own (device-independent) units, as the mouse events give them.
  (void)w, (void)h;
  // A zero-sized widget would give the viewer an empty viewport, so it is skipped.
  if (viewer_ && width() > 0 && height() > 0) viewer_->setViewport(width(), height());
}

void PanoramaWidget::paintGL() {
  if (!viewer_) {
    // Grey fill while no panorama is loaded.
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  // The frame timer steps the animation; painting only draws the view as it stands.
  viewer_->draw();
  ++frames_;
}

void PanoramaWidget::frameTick() {
  // A repaint is requested only when advanceAnimation reports a change.
  if (viewer_ && viewer_->advanceAnimation()) update();
}

void PanoramaWidget::mousePressEvent(QMouseEvent* e) {
  if (!viewer_ || e->button() != Qt::LeftButton) return QOpenGLWidget::mousePressEvent(e);
  // pressed_ records that a left-button drag began here, and mouseMoveEvent passes moves to the
  // viewer only while it is set.
  pressed_ = true;
  setCursor(Qt::ClosedHandCursor);
  viewer_->touchBegan(e->position().x(), e->position().y());
  e->accept();
}

void PanoramaWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!viewer_ || !pressed_) return QOpenGLWidget::mouseMoveEvent(e);
  viewer_->dragTo(e->position().x(), e->position().y());
  e->accept();
}

void PanoramaWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!viewer_ || !pressed_ || e->button() != Qt::LeftButton)
    return QOpenGLWidget::mouseReleaseEvent(e);
  pressed_ = false;
  setCursor(Qt::OpenHandCursor);
  viewer_->touchEnded();
  e->accept();
}

void PanoramaWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!viewer_ || e->button() != Qt::LeftButton) return QOpenGLWidget::mouseDoubleClickEvent(e);
  // The press before this began a touch; the release that follows must neither drag nor flick.
  pressed_ = false;
  viewer_->doubleTapZoom(e->position().x(), e->position().y());
  e->accept();
}

void PanoramaWidget::wheelEvent(QWheelEvent* e) {
  if (!viewer_) return QOpenGLWidget::wheelEvent(e);
  // One notch is 120; a touchpad sends pixels, which count as eighths of a notch each.
  double delta = e->angleDelta().y();
  // A touchpad's pixel delta is scaled by 15, so 8 pixels count as 120, one notch. When both
  // deltas are present, the pixel delta wins.
  if (!e->pixelDelta().isNull()) delta = e->pixelDelta().y() * 15.0;
  if (delta != 0) viewer_->zoomTowards(delta, e->position().x(), e->position().y());
  e->accept();
}

void PanoramaWidget::keyPressEvent(QKeyEvent* e) {
  if (!viewer_) return QOpenGLWidget::keyPressEvent(e);
  const double cx = width() * 0.5, cy = height() * 0.5;
  switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      viewer_->zoomTowards(kKeyZoom, cx, cy);
      break;
    case Qt::Key_Minus:
      viewer_->zoomTowards(-kKeyZoom, cx, cy);
      break;
    case Qt::Key_Left:
      viewer_->stopMotion();
      // Left raises pan and Right lowers it.
      viewer_->setPan(viewer_->pan + kKeyTurn);
      break;
    case Qt::Key_Right:
      viewer_->stopMotion();
      viewer_->setPan(viewer_->pan - kKeyTurn);
      break;
    case Qt::Key_Up:
      viewer_->stopMotion();
      viewer_->tilt += kKeyTurn;
      // Tilt is set directly, so enforceLimits must bring it back inside the viewer's limits.
      viewer_->enforceLimits();
      break;
    case Qt::Key_Down:
      viewer_->stopMotion();
      viewer_->tilt -= kKeyTurn;
      viewer_->enforceLimits();
      break;
    default:
      return QOpenGLWidget::keyPressEvent(e);
  }
  e->accept();
}

// The pinch scales from the field of view at its start. pinchScale_ restarts at 1 for the touchpad
// path, which multiplies into it.
void PanoramaWidget::beginPinch() {
  viewer_->stopMotion();
  viewer_->fovAtTouch = viewer_->fov;
  pinchScale_ = 1;
}

bool PanoramaWidget::pinchEvent(QGestureEvent* e) {
  auto* pinch = static_cast<QPinchGesture*>(e->gesture(Qt::PinchGesture));
  if (!pinch || !viewer_) return false;
  if (pinch->state() == Qt::GestureStarted) beginPinch();
  if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
    viewer_->pinchZoom(pinch->totalScaleFactor());
  e->accept(pinch);
  return true;
}

bool PanoramaWidget::event(QEvent* e) {
  // A gesture event that is not a pinch, or arrives with no viewer loaded, falls through to the
  // base class.
  if (e->type() == QEvent::Gesture && pinchEvent(static_cast<QGestureEvent*>(e))) return true;
  if (e->type() == QEvent::NativeGesture && viewer_) {
    // Touchpad pinch: the events carry the change of scale since the last one.
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::BeginNativeGesture) beginPinch();
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      // Each touchpad event gives only the change since the last one, so the changes are
      // multiplied together: 0.1 then 0.1 gives 1.1 × 1.1 = 1.21. A value of -1 or below makes the
      // product zero or negative, and such a scale is skipped.
      pinchScale_ *= 1 + g->value();
      if (pinchScale_ > 0) viewer_->pinchZoom(pinchScale_);
    }
    return true;
  }
  return QOpenGLWidget::event(e);
}

}  // namespace kv::viewing
