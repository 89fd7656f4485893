#include "viewing/qt/PanoramaWidget.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <fstream>

#include "platform/testing/TestMain.h"

namespace kv::viewing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kW = 320, kH = 200;  // the window
// Eight colour columns, left to right, so that a turn of the view shows as a change of colour.
const QRgb kBands[8] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),   qRgb(255, 255, 0),
                        qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 128, 0), qRgb(128, 0, 255)};

void writeColumnsJpeg(const fs::path& path, int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb c = kBands[x * 8 / w];
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(qRed(c));
      p[1] = static_cast<std::uint8_t>(qGreen(c));
      p[2] = static_cast<std::uint8_t>(qBlue(c));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
}

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

class PanoramaWidgetTest : public testing::MainLoopTest {
 protected:
  static void SetUpTestSuite() {
    useGlesSurfaceFormat();
    static int argc = 1;
    static char name[] = "viewing_qt_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    writeColumnsJpeg(tempPath() / "columns.jpg", 2048, 512);
    widget_ = std::make_unique<PanoramaWidget>(loop());
    widget_->resize(kW, kH);
    widget_->setPanorama(tempPath() / "columns.jpg", 360);
    widget_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
    frame();  // makes sure the context exists and the panorama is loaded
    ASSERT_TRUE(widget_->loadStatus()) << widget_->loadStatus().error().message;
    widget_->stopMotion();  // no auto-rotation: the tests turn the view themselves
  }

  // Moves the run loop's clock by `frames` frame periods and lets Qt paint what they asked for.
  void runFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      loop().advance(std::chrono::nanoseconds(1'000'000'000 / 60));
      QCoreApplication::processEvents();
    }
  }
  QImage frame() { return widget_->grabFramebuffer(); }

  void drag(QPoint from, QPoint to, int steps) {
    QTest::mousePress(widget_.get(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) {
      QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / steps,
                       widget_->mapToGlobal(from + (to - from) * i / steps), Qt::NoButton,
                       Qt::LeftButton, {});
      QApplication::sendEvent(widget_.get(), &move);
      runFrames(1);
    }
    QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, to);
  }

  static QApplication* app_;
  std::unique_ptr<PanoramaWidget> widget_;
};
QApplication* PanoramaWidgetTest::app_ = nullptr;

// The picture follows the pointer: what was under the press point is under the release point,
// in every row (no tilt), and the frame shows it.
TEST_F(PanoramaWidgetTest, DragMovesThePictureWithThePointer) {
  const QImage before = frame();
  ASSERT_EQ(before.width(), kW);
  const double panBefore = widget_->view().pan;
  const QPoint from(100, 60), to(220, 60);
  // Slow drag: the last step is small, so the flick after release barely moves.
  drag(from, to, 12);
  widget_->stopMotion();
  runFrames(1);
  const QImage after = frame();
  EXPECT_GT(widget_->view().pan, panBefore);  // dragged right: the view turned left
  for (int y : {20, 60, 140, 180}) {
    SCOPED_TRACE(y);
    EXPECT_LT(distance(before.pixel(from.x(), y), after.pixel(to.x(), y)), 40);
  }
  EXPECT_GT(distance(before.pixel(kW / 2, kH / 2), after.pixel(kW / 2, kH / 2)), 100);
  // Kept for a person to look at.
  const fs::path dir = fs::path(KV_TEST_BINARY_DIR) / "frames";
  fs::create_directories(dir);
  before.save(QString::fromStdString((dir / "drag-before.png").string()));
  after.save(QString::fromStdString((dir / "drag-after.png").string()));
}

// A quick drag flicks: the view goes on turning after release, by shrinking steps, drawn on the
// loop's clock; a press holds it where it is.
TEST_F(PanoramaWidgetTest, FlickSlowsDownAndAPressStopsIt) {
  drag({60, 100}, {260, 100}, 4);
  const double released = widget_->view().pan;
  const long framesAtRelease = widget_->framesDrawn();
  runFrames(5);
  const double early = widget_->view().pan - released;
  EXPECT_GT(early, 0);
  EXPECT_GT(widget_->framesDrawn(), framesAtRelease);
  runFrames(40);
  const double before = widget_->view().pan;
  runFrames(5);
  const double late = widget_->view().pan - before;
  EXPECT_GT(late, 0);
  EXPECT_LT(late, early * 0.8);

  QTest::mousePress(widget_.get(), Qt::LeftButton, {}, {160, 100});
  const double held = widget_->view().pan;
  const long frames = widget_->framesDrawn();
  runFrames(10);
  EXPECT_DOUBLE_EQ(widget_->view().pan, held);
  EXPECT_LE(widget_->framesDrawn(), frames + 1);  // at most the press's own redraw
  QTest::mouseRelease(widget_.get(), Qt::LeftButton, {}, {160, 100});
}

// Wheel and double click zoom, within the viewer's limits; keys turn the view.
TEST_F(PanoramaWidgetTest, WheelDoubleClickAndKeysChangeTheView) {
  const double fov0 = widget_->view().fov;
  const QPoint centre(kW / 2, kH / 2);
  QWheelEvent in(centre, widget_->mapToGlobal(centre), {}, {0, 120}, Qt::NoButton, {},
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget_.get(), &in);
  EXPECT_LT(widget_->view().fov, fov0);
  for (int i = 0; i < 100; ++i) QApplication::sendEvent(widget_.get(), &in);
  const double narrowest = widget_->view().fov;
  EXPECT_NEAR(narrowest, 0.2, 1e-9);

  QTest::mouseDClick(widget_.get(), Qt::LeftButton, {}, centre);
  runFrames(40);  // the zoom animation runs on the loop's clock
  EXPECT_GT(widget_->view().fov, narrowest + 0.3);

  const double pan = widget_->view().pan;
  QTest::keyClick(widget_.get(), Qt::Key_Left);
  EXPECT_GT(widget_->view().pan, pan);
}

TEST_F(PanoramaWidgetTest, BrokenFileShowsGreyAndSaysWhy) {
  std::ofstream(tempPath() / "cut.jpg", std::ios::binary) << "\xff\xd8\xff\xe0 not a jpeg";
  Status seen;
  widget_->setOnLoaded([&](const Status& s) { seen = s; });
  widget_->setPanorama(tempPath() / "cut.jpg", 360);
  ASSERT_FALSE(seen);
  EXPECT_FALSE(widget_->loadStatus());
  const QImage grey = frame();
  EXPECT_LT(distance(grey.pixel(kW / 2, kH / 2), qRgb(128, 128, 128)), 6);
}

}  // namespace
}  // namespace kv::viewing
