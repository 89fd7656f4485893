// PanoramaWidget: the interactive local panorama viewer as a Qt widget. It hosts a
// CylindricalPanoramaViewer in a QOpenGLWidget and maps the pointer to the viewer's gestures:
//   press / move / release   touchBegan / dragTo / touchEnded (a quick release flicks: inertia)
//   wheel                    zoomTowards the pointer
//   pinch (touch or pad)     pinchZoom
//   double click             doubleTapZoom (in towards the point, or back out)
//   + / - and arrows         zoom and turn by a step
// Animation runs on the given run loop's clock: a 60 Hz timer on that loop steps the viewer's
// animation and asks Qt for a paint when the view moved; painting only draws the view as it
// stands. The host must run the loop's due tasks from Qt's event loop (RunLoopPump does that).
//
// The viewer speaks OpenGL ES 2.0: call useGlesSurfaceFormat() before the QApplication is
// created, so that this widget's context and the window's share one kind of context.
//
// Lives on the main thread (Qt's GUI thread, which runs the run loop); owned by its parent widget
// or by the caller for a top-level window.
#pragma once

#include <QOpenGLWidget>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/Result.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "viewing/PanoramaViewer.h"

class QGestureEvent;

namespace kv::viewing {

// Sets Qt's default surface format to OpenGL ES 2.0 (what PanoramaViewer's shaders are written
// for). Call before constructing the QApplication.
void useGlesSurfaceFormat();

// Runs a RunLoop's due tasks from Qt's event loop every few milliseconds, so that timers posted on
// the application's main run loop fire while Qt's loop runs. Main thread; owned by the host.
class RunLoopPump : public QObject {
 public:
  explicit RunLoopPump(platform::RunLoop& loop, QObject* parent = nullptr);

 private:
  platform::RunLoop& loop_;
  QTimer timer_;
};

class PanoramaWidget : public QOpenGLWidget {
 public:
  // The view as the widget shows it now, in the viewer's own terms (radians).
  struct View {
    double pan = 0, tilt = 0, fov = 0;
  };

  explicit PanoramaWidget(platform::RunLoop& loop, QWidget* parent = nullptr);
  ~PanoramaWidget() override;

  // Shows the equirectangular (or cylindrical) JPEG at `path`; `horizontalFovDegrees` is 360 for a
  // full turn. Loads at once when the widget has its GL context, else when it first shows.
  void setPanorama(const std::filesystem::path& path, double horizontalFovDegrees);
  // The last load's outcome (Ok before any load); called after a load, e.g. from `onLoaded`.
  const Status& loadStatus() const { return loadStatus_; }
  // Called after each load (with the widget's context just used); may be empty.
  void setOnLoaded(std::function<void(const Status&)> onLoaded) { onLoaded_ = std::move(onLoaded); }

  View view() const;
  // Turns auto-rotation off (it starts with every load, as the viewer's design has it).
  void stopMotion();
  // Frames drawn so far (for tests and diagnostics).
  long framesDrawn() const { return frames_; }

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void loadNow();
  void releaseGl();  // deletes the viewer's GL objects while the context is current
  void frameTick();
  bool pinchEvent(QGestureEvent* e);
  void beginPinch();

  platform::RunLoop& loop_;
  platform::RepeatingTimer frameTimer_;
  std::unique_ptr<CylindricalPanoramaViewer> viewer_;
  std::filesystem::path path_;
  double horizontalFovDegrees_ = 360;
  bool loadPending_ = false;
  Status loadStatus_;
  std::function<void(const Status&)> onLoaded_;
  std::optional<View> keptView_;  // the view across a context loss (reparenting)
  double pinchScale_ = 1;
  bool pressed_ = false;
  long frames_ = 0;
};

}  // namespace kv::viewing
