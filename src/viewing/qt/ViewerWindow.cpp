/*
 * Shows one panorama in a top-level Qt window until it closes, with Qt's event loop driving the
 * application's run loop, and returns the load error if any.
 */
#include "viewing/qt/ViewerWindow.h"

#include <QApplication>
#include <QShortcut>
#include <QTimer>

#include "platform/RunLoop.h"
#include "viewing/qt/PanoramaWidget.h"

namespace kv::viewing {

Status runViewerWindow(const std::filesystem::path& path, double horizontalFovDegrees,
                       const std::string& title) {
  useGlesSurfaceFormat();
  // Static because QApplication keeps the argc and argv it is given for its whole life.
  static int argc = 1;
  static char name[] = "kelvora";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  platform::RunLoop loop;
  loop.bindToCurrentThread();
  RunLoopPump pump(loop);
  PanoramaWidget window(loop);
  window.setWindowTitle(QString::fromStdString(title));
  window.resize(1280, 720);
  Status status;
  window.setOnLoaded([&](const Status& loaded) {
    if (loaded) return;
    status = loaded;
    // Deferred to a zero-delay timer because exit() has no effect before the event loop runs, and
    // the load may finish before exec().
    QTimer::singleShot(0, &app, [&app] { app.exit(1); });
  });
  QShortcut escape(QKeySequence(Qt::Key_Escape), &window, [&window] { window.close(); });
  QShortcut quit(QKeySequence(Qt::Key_Q), &window, [&window] { window.close(); });
  window.setPanorama(path, horizontalFovDegrees);
  window.show();
  QApplication::exec();
  return status;
}

}  // namespace kv::viewing
