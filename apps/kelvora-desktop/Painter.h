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
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/AlertView.h"
#include "ui/Overlays.h"
#include "ui/Window.h"

namespace kv::ui {
class MapView;
}

namespace kv::desktop {

// Our artwork by the names the screens use ("TabBar-Gallery-Selected.png"), rendered from the
// SVG files of resources/images in the state's colour; and encoded images (thumbnails) decoded
// once per byte buffer, in a bounded cache.
//
// Decoding runs on the artwork's worker threads, so that a list scrolling new thumbnails into
// view never waits for the JPEG decoder: decoded() answers a null image until the decode has
// finished and the next drawing takes it (the window redraws every frame). With synchronous
// decoding (screenshots) decoded() decodes in place.
// Main thread; the workers touch only the finished-decodes inbox.
class Artwork {
 public:
  explicit Artwork(QString directory);
  ~Artwork();
  Artwork(const Artwork&) = delete;
  Artwork& operator=(const Artwork&) = delete;

  // Null when there is no such image.
  QImage named(const std::string& name, QSize size);
  // Null while the decode runs (or when the bytes are not an image).
  QImage decoded(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);
  void setSynchronousDecoding(bool s) { synchronous_ = s; }
  // Waits for the running decodes (tests, benchmarks, shutdown).
  void waitForDecodes();
  // Decodes started on workers so far (the benchmark reports it).
  std::size_t asyncDecodeCount() const { return asyncDecodes_; }

 private:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct Inbox {
    std::mutex mutex;
    std::vector<std::pair<Bytes, QImage>> done;
  };
  void takeFinished();
  void remember(const Bytes& bytes, QImage img);

  QString dir_;
  QHash<QString, std::shared_ptr<QSvgRenderer>> svgs_;
  QHash<QString, QImage> rendered_;
  QHash<const void*, QImage> decoded_;
  std::vector<Bytes> keep_;
  QHash<const void*, Bytes> pending_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  QThreadPool workers_;
  bool synchronous_ = false;
  std::size_t asyncDecodes_ = 0;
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

  // Draws a GL view's content in `r` (its own coordinates) instead of its still image; returns
  // false to fall back to the still image. The window clears the rectangle for the renderer
  // under it; screenshots draw the renderer's offscreen picture.
  using GlDrawer = std::function<bool(QPainter& p, ui::GLView& view, const QRectF& r)>;
  void setGlDrawer(GlDrawer drawer) { glDrawer_ = std::move(drawer); }

 private:
  void paintView(QPainter& p, ui::View& v);
  void paintKeyboard(QPainter& p, ui::Window& window);
  // Tiles (a grid where one is not there yet) and pins of a map view.
  void paintMap(QPainter& p, ui::MapView& map, const QRectF& r);
  void paintAlert(QPainter& p, ui::Window& window, ui::AlertView& alert);
  void checkView(ui::View& v, const ui::Rect& windowRect, std::vector<std::string>& out);

  Artwork& art_;
  std::function<ui::AlertView*()> topAlert_;
  std::vector<QRectF> buttonRects_;
  GlDrawer glDrawer_;
};

}  // namespace kv::desktop
