// Painter: draws the retained view tree (src/ui) with QPainter: every view at its frame, clipped
// where it asks, in the look of the application (dark bars, white rows, our own artwork), and the
// alerts and sheets of the host's presenter over it. It also checks a drawn screen the way a
// reviewer would: text that does not fit its label, controls outside their superview or the
// window.
// Main thread (Qt's GUI thread, which is also the application's main run loop's thread).
#pragma once

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/AlertView.h"
#include "ui/Window.h"

namespace kv::desktop {

// Our artwork by the names the screens use ("TabBar-Gallery-Selected.png"), rendered from the
// SVG files of resources/images in the state's colour; and encoded images (thumbnails) decoded
// once per byte buffer.
class Artwork {
 public:
  explicit Artwork(QString directory) : dir_(std::move(directory)) {}
  // Null when there is no such image.
  QImage named(const std::string& name, QSize size);
  QImage decoded(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);

 private:
  QString dir_;
  QHash<QString, std::shared_ptr<QSvgRenderer>> svgs_;
  QHash<QString, QImage> rendered_;
  QHash<const void*, QImage> decoded_;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> keep_;
};

// The host's alert presenter: alerts and sheets on show, drawn over the window, answered by a
// click on one of their buttons.
class AlertLayer : public ui::AlertPresenter {
 public:
  AlertLayer() { ui::AlertPresenter::setCurrent(this); }
  ~AlertLayer() override { ui::AlertPresenter::setCurrent(nullptr); }
  void presentAlert(std::shared_ptr<ui::AlertView> alert) override { visible_.push_back(alert); }
  void removeAlert(const ui::AlertView& alert) override;
  ui::AlertView* top() const { return visible_.empty() ? nullptr : visible_.back().get(); }

 private:
  std::vector<std::shared_ptr<ui::AlertView>> visible_;
};

class Painter {
 public:
  // `topAlert` gives the alert or sheet to draw over the window (or nullptr).
  Painter(Artwork& art, std::function<ui::AlertView*()> topAlert)
      : art_(art), topAlert_(std::move(topAlert)) {}
  // Button rectangles of the alert drawn last, in window coordinates.
  const std::vector<QRectF>& alertButtonRects() const { return buttonRects_; }
  void paint(QPainter& p, ui::Window& window);
  // What a reviewer would object to on the drawn screen (empty: nothing).
  std::vector<std::string> problems(ui::Window& window);

  static QFont fontFor(const ui::Font& f);

 private:
  void paintView(QPainter& p, ui::View& v);
  void paintAlert(QPainter& p, ui::Window& window, ui::AlertView& alert);
  void checkView(ui::View& v, const ui::Rect& windowRect, std::vector<std::string>& out);

  Artwork& art_;
  std::function<ui::AlertView*()> topAlert_;
  std::vector<QRectF> buttonRects_;
};

}  // namespace kv::desktop
