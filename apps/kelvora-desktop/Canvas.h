// Canvas: the desktop window's one widget. It draws the application's window (the retained view
// tree) with the Painter and turns the mouse and keyboard into the toolkit's events: a click is a
// tap, a horizontal drag a swipe, a vertical drag or the wheel a scroll, typed text goes to the
// text field that has the focus. While an alert or sheet is up, clicks answer it.
// The application's main run loop runs inside Qt's event loop: a timer runs its due tasks and
// redraws. With a ViewerLayer the panorama renderer sits under the Canvas: the Canvas leaves the GL
// view's rectangle clear and hands the pointer events over it to the renderer's widget (a single
// click still reaches the screen, once the double-click time has passed without a second one).
// Qt's GUI thread (the application's main thread).
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "Painter.h"
#include "ViewerLayer.h"
#include "platform/RunLoop.h"

namespace kv::desktop {

class Canvas : public QWidget {
 public:
  Canvas(ui::Window& window, platform::RunLoop& mainLoop, Artwork& art,
         std::function<ui::AlertView*()> topAlert, QWidget* parent = nullptr);
  // The renderer under this canvas (not owned; may be null).
  void setViewerLayer(ViewerLayer* layer);
  Painter& painter() { return painter_; }
  // Renders the window as it is now into an image (for screenshots), at `scale` pixels a point.
  QImage render(double scale);
  // Runs the main run loop's due tasks (called by the timer).
  void pump();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ui::Window& window_;
  platform::RunLoop& loop_;
  Painter painter_;
  std::function<ui::AlertView*()> topAlert_;
  // Over the renderer's GL view: the widget that takes the event there, else null.
  QWidget* rendererAt(QPointF at);
  // Sends a copy of a pointer event to the renderer's widget, in its coordinates.
  void forward(QWidget* to, QEvent* e);

  QTimer timer_;
  QPoint pressed_;
  ViewerLayer* viewer_ = nullptr;
  QWidget* dragging_ = nullptr;  // the renderer while a press that began over it lasts
  QTimer pendingTap_;            // a click on the renderer, told to the screen unless doubled
  QPoint tapAt_;
  bool doubleClicked_ = false;
  // A drag that began over a map view pans it as the pointer moves.
  WeakPtr<ui::View> map_;
  QPointF mapLast_;
  QPointF mapVelocity_;  // points per second, from the last move
  QElapsedTimer mapClock_;
};

}  // namespace kv::desktop
