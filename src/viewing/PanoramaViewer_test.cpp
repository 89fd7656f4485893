#include "viewing/PanoramaViewer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <fstream>

#include "platform/testing/TestMain.h"
#include "viewing/FrameLoop.h"
#include "viewing/JpegFile.h"
#include "viewing/OffscreenGlContext.h"

namespace kv::viewing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kPi = 3.14159265358979323846;
constexpr int kW = 160, kH = 100;  // the offscreen view

struct Rgb {
  int r, g, b;
};
// Eight colour columns across the image, left to right.
const Rgb kBands[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                       {0, 255, 255}, {255, 0, 255}, {255, 128, 0}, {128, 0, 255}};

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, int w, int h) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
  std::vector<std::uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// Coloured columns with a white horizon band of rows at the middle.
std::vector<std::uint8_t> columnsImage(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = kBands[x * 8 / w];
      if (std::abs(y - h / 2) <= h / 64) c = {255, 255, 255};
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
    }
  return rgb;
}

// A smooth pattern in which any misplaced or missing strip shows.
std::vector<std::uint8_t> rampImage(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05));
      p[2] = static_cast<std::uint8_t>(y * 255 / h);
    }
  return rgb;
}

class PanoramaViewerTest : public testing::MainLoopTest {
 protected:
  void SetUp() override {
    auto gl = OffscreenGlContext::create(kW, kH);
    ASSERT_TRUE(gl) << gl.error().message;
    gl_ = std::move(*gl);
  }

  fs::path writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = tempPath() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Draws the view and returns the pixel at (x, y) of the offscreen view.
  Rgb pixel(PanoramaViewer& v, int x, int y) {
    v.render(true);
    auto rgb = gl_->readRgb();
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
    return {p[0], p[1], p[2]};
  }

  static int band(const Rgb& c) {
    int best = -1, bestD = 1 << 30;
    for (int i = 0; i < 8; ++i) {
      const int d =
          std::abs(c.r - kBands[i].r) + std::abs(c.g - kBands[i].g) + std::abs(c.b - kBands[i].b);
      if (d < bestD) bestD = d, best = i;
    }
    return bestD < 90 ? best : -1;
  }

  // The band the cylinder shows at screen column x for a 360-degree image at `pan` (radians).
  static double bandAt(const PanoramaViewer& v, double x) {
    const double f = v.viewportHeight * 0.5 / std::tan(v.fov / 2);
    double angle = v.pan + std::atan((v.viewportCenterX - 0.5 - x) / f);
    angle = std::fmod(std::fmod(angle, 2 * kPi) + 2 * kPi, 2 * kPi);
    return 8 * (1 - angle / (2 * kPi));  // angle 0 is the right edge; bands count from the left
  }

  std::unique_ptr<CylindricalPanoramaViewer> makeViewer(const fs::path& path, double hfov = 360) {
    auto v = std::make_unique<CylindricalPanoramaViewer>(path, hfov);
    v->stopMotion();
    return v;
  }

  std::unique_ptr<OffscreenGlContext> gl_;
};

TEST_F(PanoramaViewerTest, ViewsShowTheExpectedColumnsAndHorizon) {
  const fs::path path = writeFile("columns.jpg", encode(columnsImage(1024, 512), 1024, 512));
  auto v = makeViewer(path);
  ASSERT_TRUE(v->isLoaded()) << v->loadStatus().error().message;
  EXPECT_FALSE(v->partial);
  EXPECT_DOUBLE_EQ(v->pan, 0);  // a full panorama starts at its seam

  const double pans[] = {0.3, 1.1, 2.0, 3.3, 4.0, 5.5, 6.0, -1.0, 12.0};
  const double fovs[] = {0.5, 0.9};
  for (double fov : fovs) {
    for (double pan : pans) {
      SCOPED_TRACE(::testing::Message() << "pan " << pan << " fov " << fov);
      v->fov = fov;
      v->tilt = 0;
      v->setPan(pan);
      for (int x : {1, kW / 2, kW - 2}) {
        const double expected = bandAt(*v, x);
        if (std::abs(expected - std::round(expected)) < 0.08) continue;  // on a boundary
        EXPECT_EQ(band(pixel(*v, x, kH / 4)), static_cast<int>(std::floor(expected)) % 8)
            << "column " << x;
      }
    }
  }

  // The horizon is at the centre at tilt 0 and moves down as the view looks up.
  v->setPan(0.3);
  v->tilt = 0;
  v->enforceLimits();
  const Rgb centre = pixel(*v, kW / 2, kH / 2);
  EXPECT_GT(std::min({centre.r, centre.g, centre.b}), 200);
  for (double tilt : {0.15, -0.15}) {
    v->tilt = tilt;
    v->enforceLimits();
    const double f = v->viewportHeight * 0.5 / std::tan(v->fov / 2);
    const int row = static_cast<int>(std::lround(v->viewportCenterY - 0.5 + f * std::tan(tilt)));
    const Rgb h = pixel(*v, kW / 2, row);
    EXPECT_GT(std::min({h.r, h.g, h.b}), 200) << "tilt " << tilt << " row " << row;
    EXPECT_NE(band(pixel(*v, kW / 2, kH / 2)),
              -1);  // no longer the white horizon
  }
}

TEST_F(PanoramaViewerTest, StripsAcrossTheTextureLimitLeaveNoSeam) {
  EXPECT_EQ(TiledTexture::stripWidths(5000, 2048),
            (std::vector<std::int32_t>{2048, 2048, 512, 256, 128, 8}));
  EXPECT_EQ(TiledTexture::stripWidths(4096, 2048), (std::vector<std::int32_t>{2048, 2048}));
  EXPECT_EQ(TiledTexture::stripWidths(1000, 256),
            (std::vector<std::int32_t>{256, 256, 256, 128, 64, 32, 8}));

  // 1024 pixels wide: one strip at the GL limit, six (192 x 5 + 64) at a limit of 192.
  const fs::path path = writeFile("ramp.jpg", encode(rampImage(1024, 128), 1024, 128));
  auto whole = makeViewer(path);
  ASSERT_TRUE(whole->isLoaded());
  ASSERT_EQ(whole->texture->count(), 1);
  auto tiled = makeViewer(tempPath() / "none.jpg");
  tiled->maxTextureSize = 192;
  tiled->load(path, 360);
  ASSERT_TRUE(tiled->isLoaded());
  ASSERT_EQ(tiled->texture->tileWidths(), (std::vector<std::int32_t>{192, 192, 192, 192, 192, 64}));
  EXPECT_TRUE(tiled->texture->mipmapped());
  // A new panorama's first frame goes out before its mipmaps; the frame after makes them.
  EXPECT_TRUE(tiled->texture->mipmapsPending());
  tiled->stopMotion();
  tiled->render(true);
  EXPECT_TRUE(tiled->texture->mipmapsPending());
  EXPECT_TRUE(tiled->changed) << "the next frame is due";
  tiled->render(false);
  EXPECT_FALSE(tiled->texture->mipmapsPending());

  // Views across every strip boundary look the same as with one texture.
  for (double pan = 0; pan < 2 * kPi; pan += 0.25) {
    for (auto* v : {whole.get(), tiled.get()}) {
      v->stopMotion();
      v->fov = 0.6;
      v->setPan(pan);
    }
    whole->render(true);
    const auto a = gl_->readRgb();
    tiled->render(true);
    const auto b = gl_->readRgb();
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LE(worst, 40) << "pan " << pan;  // mipmaps differ slightly; a seam would be ~128
  }
}

TEST_F(PanoramaViewerTest, GesturesOnTheFrameClock) {
  const fs::path path = writeFile("columns.jpg", encode(columnsImage(1024, 512), 1024, 512));
  CylindricalPanoramaViewer v(path, 360);
  ASSERT_TRUE(v.isLoaded());
  FrameLoop frames(loop(), v);
  frames.start();

  // After loading the view turns by 0.003 radians per frame.
  loop().advance(1s);
  EXPECT_NEAR(v.pan, 60 * 0.003, 1e-9);
  EXPECT_DOUBLE_EQ(v.fov, v.fovMax);  // starts fully zoomed out

  // A drag moves the image with the finger; the flick keeps it going with ever smaller steps.
  const double cx = v.viewportCenterX, cy = v.viewportCenterY;
  v.touchBegan(cx, cy);
  loop().advance(100ms);
  const double before = v.pan;
  const double f = v.viewportHeight * 0.5 / std::tan(v.fov / 2);
  for (int i = 1; i <= 4; ++i) v.dragTo(cx + 10 * i, cy);
  EXPECT_NEAR(v.pan, before + std::atan(40 / f),
              1e-9);  // dragging right looks left
  v.touchEnded();
  const double released = v.pan;
  double last = v.pan, lastStep = 1e9;
  for (int i = 0; i < 5; ++i) {
    loop().advance(200ms);
    const double step = v.pan - last;
    EXPECT_GT(step, 0);
    EXPECT_LT(step, lastStep);
    last = v.pan;
    lastStep = step;
  }
  const double firstSecond = v.pan - released;
  loop().advance(60s);
  const double rest = v.pan;
  loop().advance(1s);
  // The steps fade (as 1/n^2 of the frame count): a minute later it has all but stopped.
  EXPECT_LT(v.pan - rest, 0.02 * firstSecond);

  // Pinch limits.
  v.touchBegan(cx, cy);
  v.pinchZoom(100);
  EXPECT_DOUBLE_EQ(v.fov, 0.2);
  v.touchBegan(cx, cy);
  v.pinchZoom(0.01);
  EXPECT_DOUBLE_EQ(v.fov, v.fovMax);

  // Double tap: zooms in towards the tapped point, then back out.
  v.touchBegan(cx + 20, cy);
  const double panBefore = v.pan;
  v.doubleTapZoom(cx + 20, cy);
  loop().advance(1s);
  EXPECT_NEAR(v.fov, 0.2, 0.02);
  EXPECT_NEAR(v.pan, panBefore + std::atan((cx - (cx + 20)) / f), 0.01);
  v.touchBegan(cx, cy);
  v.doubleTapZoom(cx, cy);
  loop().advance(1s);
  EXPECT_NEAR(v.fov, v.fovMax, 0.02);
  frames.stop();
}

TEST_F(PanoramaViewerTest, PartialPanoramaStaysWithinItsEdges) {
  const fs::path path = writeFile("strip.jpg", encode(columnsImage(1200, 300), 1200, 300));
  CylindricalPanoramaViewer v(path, 120);
  ASSERT_TRUE(v.partial);
  EXPECT_NEAR(v.pan, 60 * kPi / 180, 1e-9);  // starts at its centre
  FrameLoop frames(loop(), v);
  frames.start();
  // Auto-rotation runs into the left edge and swings back.
  loop().advance(30s);
  const double h = std::atan(v.aspect * std::sin(v.fov / 2) / std::cos(v.tiltMax));
  EXPECT_LE(v.pan, v.panMax - h + 1e-9);
  EXPECT_GE(v.pan, v.panMin + h - 1e-9);
  EXPECT_LT(std::abs(v.panVelocity), 0.003);
  frames.stop();
  // No grey background at the far edges.
  for (double pan : {-10.0, 10.0}) {
    v.stopMotion();
    v.setPan(pan);
    v.render(true);
    const auto rgb = gl_->readRgb();
    int grey = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      grey += std::abs(rgb[i] - 128) < 6 && std::abs(rgb[i + 1] - 128) < 6 &&
              std::abs(rgb[i + 2] - 128) < 6;
    EXPECT_EQ(grey, 0) << "pan " << pan;
  }
}

TEST_F(PanoramaViewerTest, BrokenFilesGiveClearErrorsAndDrawGrey) {
  const auto good = encode(columnsImage(512, 256), 512, 256);
  std::vector<std::uint8_t> flipped = good;
  for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 64; ++i) flipped[i] ^= 0x5A;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),
       "jpeg error"},
      {"garbage", std::vector<std::uint8_t>(1000, 0x42), "jpeg error"},
      {"empty", {}, "jpeg error"},
      {"damaged", flipped, "jpeg error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CylindricalPanoramaViewer v(writeFile(std::string(c.name) + ".jpg", c.bytes), 360);
    EXPECT_FALSE(v.isLoaded());
    ASSERT_FALSE(v.loadStatus().ok());
    EXPECT_NE(v.loadStatus().error().message.find(c.message), std::string::npos)
        << v.loadStatus().error().message;
    const Rgb p = pixel(v, kW / 2, kH / 2);
    EXPECT_NEAR(p.r, 128, 2);
  }
  CylindricalPanoramaViewer missing(tempPath() / "missing.jpg", 360);
  EXPECT_NE(missing.loadStatus().error().message.find("can't open"), std::string::npos);
}

TEST_F(PanoramaViewerTest, DecoderScalesToTheLimits) {
  const fs::path path = writeFile("big.jpg", encode(columnsImage(2048, 1024), 2048, 1024));
  const struct {
    int maxTexture;
    int height;
  } cases[] = {{4096, 1024}, {1024, 1024}, {1000, 896}, {512, 512}, {130, 128}, {100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxTexture);
    auto image = loadJpegFile(path, c.maxTexture);
    if (c.height == 0) {
      EXPECT_FALSE(image.ok());
      continue;
    }
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->width, c.height * 2);
    EXPECT_EQ(image->components, 3);
  }
}

// The exported panorama is equirectangular (rows linear in pitch): a scene's verticals are image
// columns. Seen from any direction, looking up or down, each must stay a straight line on screen,
// here lines that run from 30 degrees below the horizon to 30 degrees above it.
TEST_F(PanoramaViewerTest, VerticalsStayStraightLookingUpAndDown) {
  constexpr int w = 2048, h = 1024, lines = 16;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 170);
  for (int y = 0; y < h; ++y) {
    const double pitch = (0.5 - (y + 0.5) / h) * 180;
    if (std::abs(pitch) > 30) continue;
    for (int k = 0; k < lines; ++k)
      for (int x = k * w / lines; x < k * w / lines + 4; ++x)
        std::fill_n(&rgb[(static_cast<std::size_t>(y) * w + x) * 3], 3, std::uint8_t{0});
  }
  auto v = makeViewer(writeFile("verticals.jpg", encode(rgb, w, h)));
  ASSERT_TRUE(v->isLoaded());
  v->fov = 0.9;
  for (double tilt : {0.0, 0.3, -0.3}) {
    for (double pan : {0.2, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "tilt " << tilt << " pan " << pan);
      v->tilt = tilt;
      v->setPan(pan);
      v->render(true);
      const auto frame = gl_->readRgb();
      // Centres of the dark runs of one screen row.
      auto centres = [&](int y) {
        std::vector<double> out;
        for (int x = 0; x < kW;) {
          auto dark = [&](int i) { return frame[(static_cast<std::size_t>(y) * kW + i) * 3] < 85; };
          if (!dark(x)) {
            ++x;
            continue;
          }
          double sum = 0, weight = 0;
          for (; x < kW && dark(x); ++x) {
            const double d = 170.0 - frame[(static_cast<std::size_t>(y) * kW + x) * 3];
            sum += d * x, weight += d;
          }
          out.push_back(sum / weight);
        }
        return out;
      };
      // Follow each line from the middle row up and down; fit x = a + b y; no row may stray.
      int checked = 0;
      for (double start : centres(kH / 2)) {
        std::vector<std::pair<int, double>> points{{kH / 2, start}};
        for (int dir : {-1, 1}) {
          double x = start;
          for (int y = kH / 2 + dir; y >= 0 && y < kH; y += dir) {
            double best = 1e9;
            for (double c : centres(y))
              if (std::abs(c - x) < std::abs(best - x)) best = c;
            if (std::abs(best - x) > 3) break;
            points.emplace_back(y, x = best);
          }
        }
        if (points.size() < 30 || start < 3 || start > kW - 4) continue;
        double sy = 0, sx = 0, syy = 0, sxy = 0;
        for (auto [y, x] : points) sy += y, sx += x, syy += double(y) * y, sxy += y * x;
        const double n = static_cast<double>(points.size());
        const double b = (n * sxy - sy * sx) / (n * syy - sy * sy), a = (sx - b * sy) / n;
        double worst = 0;
        for (auto [y, x] : points) worst = std::max(worst, std::abs(x - (a + b * y)));
        EXPECT_LT(worst, 0.6) << "line at column " << start;
        ++checked;
      }
      EXPECT_GE(checked, 2);
    }
  }
}

// The stitcher's panoramas are equirectangular: a row's pitch is linear in its position. Each
// dark band (at 50, 20 and -35 degrees) shows at its own pitch: in the centre of the view when
// the view looks at that pitch, and f tan(tilt - pitch) below the centre otherwise.
TEST_F(PanoramaViewerTest, RowsShowAtTheirPitch) {
  constexpr int w = 2048, h = 1024;
  const double bands[] = {50, 20, -35};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 170);
  for (double pitch : bands) {
    const int row = static_cast<int>(std::lround((0.5 - pitch / 180) * h));
    std::fill(rgb.begin() + static_cast<std::ptrdiff_t>(row - 2) * w * 3,
              rgb.begin() + static_cast<std::ptrdiff_t>(row + 2) * w * 3, std::uint8_t{0});
  }
  auto v = makeViewer(writeFile("rows.jpg", encode(rgb, w, h)));
  ASSERT_TRUE(v->isLoaded());
  v->fov = 0.6;
  for (double look : {50.0, 20.0, -35.0, 0.0}) {
    v->tilt = look * kPi / 180;
    v->setPan(1.0);
    v->enforceLimits();
    ASSERT_NEAR(v->tilt, look * kPi / 180, 1e-9) << "the view reaches " << look;
    v->render(true);
    const auto frame = gl_->readRgb();
    const double f = v->viewportHeight * 0.5 / std::tan(v->fov / 2);
    for (double pitch : bands) {
      const double expected =
          v->viewportCenterY - 0.5 + f * std::tan(v->tilt - pitch * kPi / 180);
      if (expected < 3 || expected > kH - 4) continue;  // not in view
      double sum = 0, weight = 0;
      for (int y = std::max(0, static_cast<int>(expected) - 8);
           y <= std::min(kH - 1, static_cast<int>(expected) + 8); ++y) {
        const double d = 170.0 - frame[(static_cast<std::size_t>(y) * kW + kW / 2) * 3];
        if (d > 40) sum += d * y, weight += d;
      }
      ASSERT_GT(weight, 0) << "band " << pitch << " looking at " << look;
      EXPECT_NEAR(sum / weight, expected, 1.0) << "band " << pitch << " looking at " << look;
    }
  }
}

}  // namespace
}  // namespace kv::viewing
