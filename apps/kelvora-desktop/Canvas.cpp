/*
 * Turns Qt mouse, wheel, gesture and key input into the toolkit's window events, and drives the
 * application's run loop from a 16 ms timer. Each pump runs due tasks, then refreshes the window
 * and syncs the viewer layer, then schedules a repaint. Pointer events over the live GL view go to
 * the renderer's widget. Elsewhere a press and its release are sorted into an alert button, a map
 * fling, a swipe, a scroll or a tap. The fields dragging_, doubleClicked_, pendingTap_ and map_
 * carry a gesture from press through moves and double click to release.
 */
#include "Canvas.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "ui/ArrowKeys.h"
#include "ui/Controls.h"
#include "ui/DoubleTap.h"
#include "ui/MapView.h"

namespace kv::desktop {
namespace {
// Interval of the pump timer, about 60 pumps a second.
constexpr int kFrameMs = 16;
// Points of horizontal travel a release must exceed, and also exceed its vertical travel, to count
// as a swipe.
constexpr int kSwipeThreshold = 30;
constexpr int kClickSlop = 4;  // points a click may move and still be a click
}  // namespace

Canvas::Canvas(ui::Window& window, platform::RunLoop& mainLoop, Artwork& art,
               std::function<ui::AlertView*()> topAlert, QWidget* parent)
    : QWidget(parent),
      window_(window),
      loop_(mainLoop),
      painter_(art, topAlert),
      topAlert_(std::move(topAlert)) {
  const ui::Rect b = window.bounds();
  setFixedSize(static_cast<int>(b.width), static_cast<int>(b.height));
  // Strong focus lets the canvas take key presses by click and by tab, so keyPressEvent is
  // reached.
  setFocusPolicy(Qt::StrongFocus);
  connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
  timer_.start(kFrameMs);
  // The pending tap fires once, a double-click interval after a click on the renderer; a double
  // click stops it first, so only single clicks become taps on the window.
  pendingTap_.setSingleShot(true);
  connect(&pendingTap_, &QTimer::timeout, this, [this] {
    window_.tapAt({double(tapAt_.x()), double(tapAt_.y())});
    pump();
  });
}

void Canvas::setViewerLayer(ViewerLayer* layer) {
  viewer_ = layer;
  // Without a layer the drawer is removed, and the Painter draws each GL view's still image
  // instead.
  if (!layer) return painter_.setGlDrawer(nullptr);
  painter_.setGlDrawer([this](QPainter& p, ui::GLView& gl, const QRectF& r) {
    // Returns true only for the view the layer currently shows; any other GL view returns false
    // and is painted with its still image.
    if (!viewer_ || viewer_->liveView() != &gl) return false;
    // A hole down to the renderer; what is drawn after the GL view (the bars) goes over it.
    p.save();
    // Clear mode sets the rectangle to zero alpha; a plain transparent fill in the default mode
    // would leave the pixels as they were.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(r, Qt::transparent);
    p.restore();
    return true;
  });
}

void Canvas::pump() {
  // Tasks run first, so the refresh and sync that follow see every change the tasks made to the
  // view tree.
  loop_.runUntilIdle();
  if (viewer_) {
    window_.refresh();
    viewer_->sync(window_);
  }
  update();
}

QWidget* Canvas::rendererAt(QPointF at) {
  // No target while an alert is up, so clicks reach the alert's buttons rather than the panorama.
  if (!viewer_ || !viewer_->liveView() || !viewer_->widget() || (topAlert_ && topAlert_())) {
    return nullptr;
  }
  ui::View* hit = window_.hitTest({at.x(), at.y()});
  // Only when the topmost view under the point is the live GL view itself; a bar drawn over it
  // keeps the event.
  return hit == viewer_->liveView() ? viewer_->widget() : nullptr;
}

void Canvas::forward(QWidget* to, QEvent* e) {
  // pos() is relative to each widget's parent, so this offset maps points correctly only when the
  // renderer and the canvas share a parent: with the renderer at (0,44), a click at (160,300)
  // arrives at (160,256).
  const QPoint offset = to->pos() - pos();
  if (auto* m = dynamic_cast<QMouseEvent*>(e)) {
    QMouseEvent copy(m->type(), m->position() - offset, m->scenePosition(), m->globalPosition(),
                     m->button(), m->buttons(), m->modifiers(), m->pointingDevice());
    QCoreApplication::sendEvent(to, &copy);
  } else if (auto* w = dynamic_cast<QWheelEvent*>(e)) {
    QWheelEvent copy(w->position() - offset, w->globalPosition(), w->pixelDelta(), w->angleDelta(),
                     w->buttons(), w->modifiers(), w->phase(), w->inverted());
    QCoreApplication::sendEvent(to, &copy);
  } else {
    QCoreApplication::sendEvent(to, e);  // gestures: the renderer fills its whole GL view
  }
}

QImage Canvas::render(double scale) {
  // Scale is pixels per point: a 320×480 window at scale 2 gives a 640×960 image that is still
  // painted in points.
  const ui::Rect b = window_.bounds();
  QImage img(static_cast<int>(b.width * scale), static_cast<int>(b.height * scale),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(Qt::black);
  QPainter p(&img);
  painter_.paint(p, window_);
  return img;
}

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter_.paint(p, window_);
}

void Canvas::mousePressEvent(QMouseEvent* e) {
  // The press position is kept for the release's travel and click tests.
  pressed_ = e->position().toPoint();
  doubleClicked_ = false;
  // Once set, dragging_ takes every move and the release to the renderer, even if the pointer
  // leaves the GL view.
  if ((dragging_ = rendererAt(e->position()))) return forward(dragging_, e);
  map_ = {};
  if (topAlert_ && topAlert_()) return;
  if (auto* map =
          dynamic_cast<ui::MapView*>(window_.hitTest({e->position().x(), e->position().y()}))) {
    // A weak pointer, so a map view removed mid-drag yields null and the drag stops.
    map_ = map->weakView();
    mapLast_ = e->position();
    mapVelocity_ = {};
    mapClock_.start();
  }
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) return forward(dragging_, e);
  auto* map = static_cast<ui::MapView*>(map_.get());
  if (!map) return;
  const QPointF d = e->position() - mapLast_;
  // Elapsed time is clamped to 1 ms so two moves in one millisecond never divide by zero: 6 points
  // after 12 ms gives 500 points a second.
  const double seconds = std::max(mapClock_.restart(), qint64(1)) / 1000.0;
  mapVelocity_ = d / seconds;
  mapLast_ = e->position();
  map->dragBy(d.x(), d.y());
  pump();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget* renderer = rendererAt(e->position());
  if (!renderer) {
    // The toolkit's double tap (the post-capture viewer zooms); its first click was a tap.
    if (topAlert_ && topAlert_()) return QWidget::mouseDoubleClickEvent(e);
    // A true result makes the next release return early, so the second click is not also taken as
    // a tap.
    doubleClicked_ = ui::doubleTapAt(window_, {e->position().x(), e->position().y()});
    if (!doubleClicked_) return QWidget::mouseDoubleClickEvent(e);
    return pump();
  }
  pendingTap_.stop();  // a double click zooms; it does not toggle the bars twice
  doubleClicked_ = true;
  // The following release goes to the renderer, and doubleClicked_ keeps it from arming a tap.
  dragging_ = renderer;
  forward(renderer, e);
}

bool Canvas::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    // Native gestures over the renderer are taken here, because QWidget has no dedicated handler
    // for them.
    if (QWidget* renderer = rendererAt(static_cast<QNativeGestureEvent*>(e)->position())) {
      forward(renderer, e);
      return true;
    }
  }
  return QWidget::event(e);
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  const QPoint d = at - pressed_;
  // The exchange clears dragging_ before forwarding, so a press that follows starts fresh.
  if (QWidget* renderer = std::exchange(dragging_, nullptr)) {
    forward(renderer, e);
    // Press at (100,300) and release at (103,302) travel (3,2), within the 4-point slop, so a tap
    // is armed rather than sent.
    if (!doubleClicked_ && std::abs(d.x()) <= kClickSlop && std::abs(d.y()) <= kClickSlop) {
      tapAt_ = at;
      pendingTap_.start(QApplication::doubleClickInterval());
    }
    return pump();
  }
  if (std::exchange(doubleClicked_, false)) return pump();  // the double tap's second release
  // map_ is cleared either way; a map press that stays within the slop falls through and is
  // handled as a tap.
  if (auto* map = static_cast<ui::MapView*>(std::exchange(map_, {}).get());
      map && (std::abs(d.x()) > kClickSlop || std::abs(d.y()) > kClickSlop)) {
    map->endDrag({mapVelocity_.x(), mapVelocity_.y()});
    return pump();
  }
  if (ui::AlertView* alert = topAlert_ ? topAlert_() : nullptr) {
    // The rectangles are those recorded by the last paint, in the same order as the alert's
    // buttons; a click outside them does nothing.
    const auto& rects = painter_.alertButtonRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].contains(at)) {
        alert->dismissWithClickedButtonIndex(static_cast<int>(i));
        break;
      }
    }
  } else if (std::abs(d.x()) > kSwipeThreshold && std::abs(d.x()) > std::abs(d.y())) {
    window_.swipeAt({double(pressed_.x()), double(pressed_.y())}, d.x());
  } else if (std::abs(d.y()) > 10) {
    // The sign is flipped, so a drag upward of 50 points scrolls by +50.
    window_.scrollAt({double(pressed_.x()), double(pressed_.y())}, -d.y());
  } else {
    window_.tapAt({double(at.x()), double(at.y())});
  }
  pump();
}

void Canvas::wheelEvent(QWheelEvent* e) {
  const QPointF at = e->position();
  if (QWidget* renderer = rendererAt(at)) return forward(renderer, e);
  // A wheel step of angle delta −120 scrolls by +60.
  window_.scrollAt({at.x(), at.y()}, -e->angleDelta().y() / 2.0);
  pump();
}

void Canvas::keyPressEvent(QKeyEvent* e) {
  ui::TextField* field = ui::TextField::firstResponder();
  if (!field && viewer_ && viewer_->liveView() && viewer_->widget() &&
      !(topAlert_ && topAlert_())) {
    // Only when no text field has focus and no alert is up; otherwise keys go to the field or to
    // the simulated phone below.
    QCoreApplication::sendEvent(viewer_->widget(), e);  // arrows turn, + and - zoom the panorama
    return pump();
  }
  if (!field) {
    // Elsewhere the arrows turn the simulated phone while a capture screen is up.
    const int dx = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
    const int dy = e->key() == Qt::Key_Up ? -1 : e->key() == Qt::Key_Down ? 1 : 0;
    // Non-arrow keys, or arrows that sendArrowKey does not take, go to QWidget's default handling.
    if ((dx || dy) && ui::sendArrowKey(dx, dy)) return pump();
    return QWidget::keyPressEvent(e);
  }
  switch (e->key()) {
    case Qt::Key_Backspace:
      field->deleteBackward();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      field->pressReturn();
      break;
    // Tab is handled like Return.
    case Qt::Key_Tab:
      field->pressReturn();
      break;
    case Qt::Key_Escape:
      ui::TextField::endEditing();
      break;
    default:
      // The first character must be printable, so keys whose text is a control character insert
      // nothing.
      if (!e->text().isEmpty() && e->text().at(0).isPrint()) {
        field->insertText(e->text().toStdString());
      }
  }
  // Pumping after each edit runs the field's follow-up tasks and redraws the change at once.
  pump();
}

}  // namespace kv::desktop
