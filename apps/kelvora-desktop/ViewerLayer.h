// ViewerLayer: the local panorama renderer in the desktop window. The screens show a panorama in a
// ui::GLView; the layer keeps one PanoramaWidget (the OpenGL renderer) under the Canvas, at the
// frame of the topmost GL view on screen and loaded with that view's image. The Canvas leaves the
// GL view's rectangle clear, so the renderer shows through with the screen's bars drawn over it,
// and hands the pointer events it gets over the GL view to the widget (drag, wheel, pinch, double
// click); a single click still reaches the screen (the detail screen toggles its bars).
//
// Without a window (screenshots, offscreen Qt has no OpenGL) picture() draws the GL view with the
// same renderer through an offscreen EGL context and gives the image.
//
// Main thread (Qt's GUI thread, which runs the application's main run loop); owned by the host,
// beside its Canvas.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/RunLoop.h"
#include "ui/Overlays.h"
#include "ui/Window.h"

namespace kv::viewing {
class PanoramaWidget;
}

namespace kv::desktop {

class ViewerLayer {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

  // `parent`: the widget the Canvas sits in (the renderer goes under it); null for offscreen use.
  ViewerLayer(platform::RunLoop& loop, QWidget* parent);
  ~ViewerLayer();
  ViewerLayer(const ViewerLayer&) = delete;
  ViewerLayer& operator=(const ViewerLayer&) = delete;

  // Whether this build has the renderer's widget (Qt 6 OpenGL widgets).
  static bool available();

  // Finds the topmost GL view on screen and puts the renderer there, or hides it.
  void sync(ui::Window& window);
  // The GL view the renderer shows now (null: none, or no renderer).
  ui::GLView* liveView() const { return static_cast<ui::GLView*>(live_.get()); }
  // The widget, when there is one on screen.
  QWidget* widget() const;

  // The GL view's panorama drawn by the renderer offscreen at `pixels`, looking at the middle of
  // the image; a null image when it cannot be drawn (no image, no EGL). Kept for the next call.
  QImage picture(const ui::GLView& view, QSize pixels);

 private:
  // The image file the renderer reads (the bytes written once to the layer's folder).
  std::filesystem::path fileFor(const Bytes& bytes);

  platform::RunLoop& loop_;
  QPointer<QWidget> parent_;
  viewing::PanoramaWidget* widget_ = nullptr;  // owned by parent_
  WeakPtr<ui::View> live_;
  const void* shownBytes_ = nullptr;
  QTemporaryDir files_;
  Bytes fileBytes_;  // the bytes of `file_`, kept so their address is not reused meanwhile
  std::filesystem::path file_;
  struct Picture {
    Bytes bytes;
    QSize size;
    double hfov = 0;
    QImage image;
  } picture_;
};

}  // namespace kv::desktop
