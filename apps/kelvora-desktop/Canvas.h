// Canvas: the desktop window's one widget. It draws the application's window (the retained view
// tree) with the Painter and turns the mouse and keyboard into the toolkit's events: a click is a
// tap, a horizontal drag a swipe, a vertical drag or the wheel a scroll, typed text goes to the
// text field that has the focus. While an alert or sheet is up, clicks answer it.
// The application's main run loop runs inside Qt's event loop: a timer runs its due tasks and
// redraws.
// Qt's GUI thread (the application's main thread).
#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "Painter.h"
#include "platform/RunLoop.h"

namespace kv::desktop {

class Canvas : public QWidget {
 public:
  Canvas(ui::Window& window, platform::RunLoop& mainLoop, Artwork& art,
         std::function<ui::AlertView*()> topAlert);
  Painter& painter() { return painter_; }
  // Renders the window as it is now into an image (for screenshots), at `scale` pixels a point.
  QImage render(double scale);
  // Runs the main run loop's due tasks (called by the timer).
  void pump();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ui::Window& window_;
  platform::RunLoop& loop_;
  Painter painter_;
  std::function<ui::AlertView*()> topAlert_;
  QTimer timer_;
  QPoint pressed_;
};

}  // namespace kv::desktop
