/*
 * Places the one panorama renderer widget over the topmost GL view with an image, and renders such
 * a view offscreen for screenshots. Both paths load the image from a file: fileFor writes the
 * view's bytes into the layer's temporary folder, one file at a time. sync runs against the window
 * each time it is called; it creates the widget lazily, reloads only when the image changes, and
 * moves or shows it as needed. picture renders through an offscreen context and caches the last
 * result. Builds without KV_HAVE_VIEWER_WIDGET never show a widget and give null images.
 */
#include "ViewerLayer.h"

#include <QFile>
#include <numbers>

#ifdef KV_HAVE_VIEWER_WIDGET
#include "viewing/OffscreenGlContext.h"
#include "viewing/PanoramaViewer.h"
#include "viewing/qt/PanoramaWidget.h"
#endif

namespace kv::desktop {
namespace {

// The topmost visible GL view with an image, in drawing order (the last one drawn).
ui::GLView* topGlView(ui::View& v) {
  // A hidden or almost transparent view (alpha at most 0.01) hides its whole subtree.
  if (v.isHidden() || v.alpha() <= 0.01) return nullptr;
  ui::GLView* found = nullptr;
  if (auto* gl = dynamic_cast<ui::GLView*>(&v); gl && gl->stillImage()) found = gl;
  for (ui::View* child : v.subviews()) {
    // Later children overwrite earlier finds, so the last drawn GL view wins, including over a GL
    // parent.
    if (ui::GLView* g = topGlView(*child)) found = g;
  }
  return found;
}

}  // namespace

ViewerLayer::ViewerLayer(platform::RunLoop& loop, QWidget* parent) : loop_(loop), parent_(parent) {}

ViewerLayer::~ViewerLayer() = default;

bool ViewerLayer::available() {
#ifdef KV_HAVE_VIEWER_WIDGET
  return true;
#else
  return false;
#endif
}

QWidget* ViewerLayer::widget() const {
#ifdef KV_HAVE_VIEWER_WIDGET
  return widget_;
#else
  return nullptr;
#endif
}

std::filesystem::path ViewerLayer::fileFor(const Bytes& bytes) {
  // shared_ptr equality compares addresses, so the same bytes reuse the file already written.
  if (bytes == fileBytes_ && !file_.empty()) return file_;
  // If the temporary folder could not be made, the empty path makes the callers hide the widget or
  // return a null image.
  if (!files_.isValid()) return {};
  // One file, rewritten when the image changes: the renderer reads it once per load.
  const QString path = files_.filePath(QString("panorama-%1.jpg").arg(quintptr(bytes.get())));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(bytes->data()),
                                               qint64(bytes->size())) != qint64(bytes->size())) {
    // On a failed or short write, the previous file and its bytes stay as they were.
    return {};
  }
  f.close();
  // The old file is removed only after the new one is written.
  if (!file_.empty()) QFile::remove(QString::fromStdString(file_.string()));
  fileBytes_ = bytes;
  file_ = path.toStdString();
  return file_;
}

void ViewerLayer::sync(ui::Window& window) {
#ifdef KV_HAVE_VIEWER_WIDGET
  if (!parent_) return;
  ui::GLView* gl = topGlView(window);
  // The widget is hidden but kept, ready for the next GL view.
  if (!gl) {
    live_ = {};
    if (widget_) widget_->hide();
    return;
  }
  if (!widget_) {
    // Created on first need; parent_ owns it.
    widget_ = new viewing::PanoramaWidget(loop_, parent_);
    widget_->setObjectName("panoramaRenderer");
  }
  live_ = gl->weakView();
  // Only a change of image address reloads the renderer. Moving or resizing the view does not.
  if (shownBytes_ != gl->stillImage().get()) {
    const auto file = fileFor(gl->stillImage());
    // shownBytes_ is left unchanged, so the next sync tries to write the file again.
    if (file.empty()) {
      live_ = {};
      widget_->hide();
      return;
    }
    shownBytes_ = gl->stillImage().get();
    widget_->setPanorama(file, gl->horizontalFovDegrees());
  }
  const ui::Rect r = gl->frameInWindow();
  const QRect geometry(int(r.x), int(r.y), int(r.width), int(r.height));
  // The geometry is set only when it differs, so repeated syncs do not move the widget.
  if (widget_->geometry() != geometry) widget_->setGeometry(geometry);
  if (widget_->isHidden()) {
    widget_->show();
    widget_->lower();  // under the Canvas, which draws the bars over it
  }
#else
  (void)window;
#endif
}

QImage ViewerLayer::picture(const ui::GLView& view, QSize pixels) {
#ifdef KV_HAVE_VIEWER_WIDGET
  const Bytes& bytes = view.stillImage();
  // Either side under 16 pixels gives a null image.
  if (!bytes || pixels.width() < 16 || pixels.height() < 16) return {};
  // The cache key is the bytes, the pixel size and the horizontal field of view; any change
  // renders again.
  if (picture_.bytes == bytes && picture_.size == pixels &&
      picture_.hfov == view.horizontalFovDegrees()) {
    return picture_.image;
  }
  const auto file = fileFor(bytes);
  if (file.empty()) return {};
  // Each uncached call creates its own offscreen context and viewer.
  auto gl = viewing::OffscreenGlContext::create(pixels.width(), pixels.height());
  if (!gl) return {};
  viewing::CylindricalPanoramaViewer viewer(file, view.horizontalFovDegrees());
  if (!viewer.isLoaded()) return {};
  viewer.stopMotion();
  // The middle of the image: pan grows to the left from the image's right edge.
  viewer.setPan(viewer.partial ? viewer.panMax / 2 : std::numbers::pi);
  if (viewer.texture) viewer.texture->generateMipmaps();
  viewer.render(true);
  const auto rgb = (*gl)->readRgb();
  // The QImage only wraps the rgb buffer, so copy() is needed before that buffer goes out of
  // scope.
  QImage image(rgb.data(), pixels.width(), pixels.height(), pixels.width() * 3,
               QImage::Format_RGB888);
  picture_ = {bytes, pixels, view.horizontalFovDegrees(), image.copy()};
  return picture_.image;
#else
  (void)view;
  (void)pixels;
  return {};
#endif
}

}  // namespace kv::desktop
