#include "Canvas.h"

#include "ui/ArrowKeys.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "ui/Controls.h"

namespace kv::desktop {
namespace {
constexpr int kFrameMs = 16;
constexpr int kSwipeThreshold = 30;
}  // namespace

Canvas::Canvas(ui::Window& window, platform::RunLoop& mainLoop, Artwork& art,
               std::function<ui::AlertView*()> topAlert)
    : window_(window), loop_(mainLoop), painter_(art, topAlert), topAlert_(std::move(topAlert)) {
  const ui::Rect b = window.bounds();
  setFixedSize(static_cast<int>(b.width), static_cast<int>(b.height));
  setFocusPolicy(Qt::StrongFocus);
  connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
  timer_.start(kFrameMs);
}

void Canvas::pump() {
  loop_.runUntilIdle();
  update();
}

QImage Canvas::render(double scale) {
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

void Canvas::mousePressEvent(QMouseEvent* e) { pressed_ = e->position().toPoint(); }

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  const QPoint d = at - pressed_;
  if (ui::AlertView* alert = topAlert_ ? topAlert_() : nullptr) {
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
    window_.scrollAt({double(pressed_.x()), double(pressed_.y())}, -d.y());
  } else {
    window_.tapAt({double(at.x()), double(at.y())});
  }
  pump();
}

void Canvas::wheelEvent(QWheelEvent* e) {
  const QPointF at = e->position();
  window_.scrollAt({at.x(), at.y()}, -e->angleDelta().y() / 2.0);
  pump();
}

void Canvas::keyPressEvent(QKeyEvent* e) {
  ui::TextField* field = ui::TextField::firstResponder();
  if (!field) {
    const int dx = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
    const int dy = e->key() == Qt::Key_Up ? -1 : e->key() == Qt::Key_Down ? 1 : 0;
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
    case Qt::Key_Tab:
      field->pressReturn();
      break;
    case Qt::Key_Escape:
      ui::TextField::endEditing();
      break;
    default:
      if (!e->text().isEmpty() && e->text().at(0).isPrint()) {
        field->insertText(e->text().toStdString());
      }
  }
  pump();
}

}  // namespace kv::desktop
