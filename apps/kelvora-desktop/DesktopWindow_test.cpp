// The desktop window with a panorama on screen, in a real window on a virtual X server: the
// renderer shows through the drawn screen under its bars, and the pointer reaches it through the
// screen (a drag turns the view, a click reaches the screen once, a double click zooms).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "Canvas.h"
#include "ViewerLayer.h"
#include "platform/testing/TestMain.h"
#include "ui/Overlays.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "viewing/qt/PanoramaWidget.h"

namespace kv::desktop {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 320, kH = 480, kBar = 44;

// Four colour bands all around, as a JPEG.
std::shared_ptr<const std::vector<std::uint8_t>> bandsJpeg() {
  QImage img(1024, 256, QImage::Format_RGB32);
  QPainter p(&img);
  const QColor bands[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  for (int i = 0; i < 4; ++i) p.fillRect(i * 256, 0, 256, 256, bands[i]);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPG", 95);
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

class DesktopWindowTest : public testing::MainLoopTest {
 protected:
  static void SetUpTestSuite() {
    viewing::useGlesSurfaceFormat();
    static int argc = 1;
    static char name[] = "desktop_window_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    window_.setRootViewController(&screen_);
    auto gl = std::make_unique<ui::GLView>(ui::Rect{0, 0, kW, kH});
    gl->setStillImage(bandsJpeg());
    gl->setTapHandler([this] { ++taps_; });
    gl_ = screen_.view()->add(std::move(gl));
    auto bar = std::make_unique<ui::View>(ui::Rect{0, 0, kW, kBar});
    bar->setBackgroundColor(ui::Color::rgb(255, 0, 255));
    bar->setUserInteractionEnabled(false);
    screen_.view()->addSubview(std::move(bar));
    window_.refresh();

    canvas_ = std::make_unique<Canvas>(
        window_, loop(), art_, [] { return nullptr; }, &frame_);
    viewer_ = std::make_unique<ViewerLayer>(loop(), &frame_);
    canvas_->setViewerLayer(viewer_.get());
    frame_.setFixedSize(kW, kH);
    frame_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame_));
    canvas_->pump();
    renderer_ = dynamic_cast<viewing::PanoramaWidget*>(viewer_->widget());
    ASSERT_NE(renderer_, nullptr);
    for (int i = 0; i < 100 && renderer_->framesDrawn() == 0; ++i) QTest::qWait(50);
    ASSERT_GT(renderer_->framesDrawn(), 0);
    ASSERT_TRUE(renderer_->loadStatus()) << renderer_->loadStatus().error().message;
    renderer_->stopMotion();
  }
  void TearDown() override {
    canvas_->setViewerLayer(nullptr);
    viewer_.reset();
    canvas_.reset();
  }
  // What the X server shows of the window.
  QImage onScreen() {
    canvas_->pump();
    QTest::qWait(100);
    return frame_.screen()->grabWindow(frame_.winId()).toImage();
  }
  void advanceFrames(int n) {
    for (int i = 0; i < n; ++i) {
      loop().advance(16ms);
      canvas_->pump();
      QCoreApplication::processEvents();
    }
  }

  static inline QApplication* app_ = nullptr;
  Artwork art_{QStringLiteral(KV_SOURCE_DIR "/resources/images")};
  ui::Window window_{{0, 0, kW, kH}};
  ui::ViewController screen_;
  ui::GLView* gl_ = nullptr;
  QWidget frame_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<ViewerLayer> viewer_;
  viewing::PanoramaWidget* renderer_ = nullptr;
  int taps_ = 0;
};

TEST_F(DesktopWindowTest, TheRendererShowsUnderTheScreensBars) {
  EXPECT_EQ(viewer_->liveView(), gl_);
  EXPECT_EQ(renderer_->geometry(), QRect(0, 0, kW, kH));
  const QImage shot = onScreen();
  const QImage rendered = renderer_->grabFramebuffer();
  ASSERT_EQ(shot.size(), QSize(kW, kH));
  // The bar is drawn over the renderer.
  EXPECT_LT(distance(shot.pixel(kW / 2, kBar / 2), qRgb(255, 0, 255)), 30);
  // Below it, the window shows what the renderer drew (a colour band, not the canvas's black).
  for (int y : {kH / 2, kH - 40}) {
    const QRgb seen = shot.pixel(kW / 2, y);
    EXPECT_LT(distance(seen, rendered.pixel(kW / 2, y)), 40) << y;
    EXPECT_GT(distance(seen, qRgb(0, 0, 0)), 200) << y;
  }
}

TEST_F(DesktopWindowTest, PointerReachesTheRendererThroughTheScreen) {
  // A drag turns the view; it is not a tap.
  const double panBefore = renderer_->view().pan;
  QTest::mousePress(canvas_.get(), Qt::LeftButton, {}, QPoint(100, 300));
  QTest::mouseMove(canvas_.get(), QPoint(160, 300));
  QTest::mouseMove(canvas_.get(), QPoint(220, 300));
  QTest::mouseRelease(canvas_.get(), Qt::LeftButton, {}, QPoint(220, 300));
  EXPECT_NE(renderer_->view().pan, panBefore);
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(taps_, 0);

  // A click reaches the screen once the double-click time has passed.
  QTest::mouseClick(canvas_.get(), Qt::LeftButton, {}, QPoint(160, 300));
  EXPECT_EQ(taps_, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return taps_ == 1; }, 10000));  // a loaded machine is slow
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(taps_, 1);

  // A double click zooms in over the loop's frames and is no tap.
  const double fovBefore = renderer_->view().fov;
  QTest::mouseDClick(canvas_.get(), Qt::LeftButton, {}, QPoint(160, 300));
  advanceFrames(60);
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_LT(renderer_->view().fov, fovBefore);
  EXPECT_EQ(taps_, 1);

  // The wheel over the renderer zooms it, not the screen.
  const double fovWheel = renderer_->view().fov;
  QWheelEvent wheel(QPointF(160, 300), canvas_->mapToGlobal(QPointF(160, 300)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(canvas_.get(), &wheel);
  advanceFrames(30);
  EXPECT_NE(renderer_->view().fov, fovWheel);

  // Keys with no text field to type into turn the panorama.
  const double panKeys = renderer_->view().pan;
  QTest::keyClick(canvas_.get(), Qt::Key_Left);
  EXPECT_NE(renderer_->view().pan, panKeys);

  // Gone from the screen: the renderer hides.
  gl_->setHidden(true);
  canvas_->pump();
  EXPECT_EQ(viewer_->liveView(), nullptr);
  EXPECT_TRUE(renderer_->isHidden());
}

}  // namespace
}  // namespace kv::desktop
