#include "capture/stitch/pano.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "capture/sim/PhotoScene.h"
#include "capture/sim/SimulatedCapture.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/stitch/JpegPlanes.h"
#include "capture/stitch/Simd.h"
#include "capture/stitch/StripLayout.h"

namespace kv::capture {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A small virtual camera (a quarter of a phone's sensor) over a small synthetic scene, shared
// by the tests of this file: rendering it once keeps the suite fast.
std::shared_ptr<const RgbImage> smallScene() {
  static const auto scene =
      std::make_shared<const RgbImage>(sim::makeSyntheticScene(2048, 1024, 3));
  return scene;
}

const sim::VirtualCamera& smallCamera() {
  static const sim::VirtualCamera camera(smallScene(),
                                         sim::CameraModel{648, 484, 34, 92, 0.1f, 1.0f});
  return camera;
}

const sim::SimulatedCapture& fullCircle() {
  static const sim::SimulatedCapture capture = [] {
    sim::CaptureScript script;
    script.seed = 5;
    auto c = sim::makeSimulatedCapture(smallCamera(), script);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }();
  return capture;
}

// skip: a photo truncated to a third. ahead: each photo is decoded ahead (`depth` photos ahead of
// the add), as a re-stitch does, and photo `decoy` is offered ahead as other bytes than the ones
// then added. withRoll: offered with its roll, so that its frame is rendered ahead too, but photo
// `wrongRoll` with another roll than the one then added.
struct Ahead {
  bool on = false;
  int decoy = -1;
  bool withRoll = false;
  int wrongRoll = -1;
  std::size_t depth = 1;
};
void stitchAll(pano& p, const sim::SimulatedCapture& c, int skip = -1, Ahead ahead = {}) {
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, /*lowRes=*/true);
  std::vector<std::vector<std::uint8_t>> photos = c.jpegs;
  if (skip >= 0) photos[skip].resize(photos[skip].size() / 3);
  std::vector<std::uint8_t> copy;
  if (ahead.decoy >= 0) copy = c.jpegs[c.jpegs.size() - 1 - ahead.decoy];
  auto offer = [&](std::size_t i) {
    if (!ahead.on || i >= photos.size()) return;
    const int k = static_cast<int>(i);
    const float roll =
        static_cast<float>(c.record.images[i].r) + (k == ahead.wrongRoll ? 0.01f : 0);
    p.decodeAhead(k == ahead.decoy ? copy : photos[i],
                  ahead.withRoll ? std::optional<float>(roll) : std::nullopt);
  };
  for (std::size_t i = 0; i < ahead.depth; ++i) offer(i);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    offer(i + ahead.depth);
    Status s = p.loadImage(photos[i], c.record.images[i], turnDirectionFromSign(c.record.ori));
    EXPECT_EQ(s.ok(), static_cast<int>(i) != skip) << "photo " << i;
  }
  p.finish(c.record.is360 ? OpenState::kClosed : OpenState::kOpen);
}

// Largest error of the neighbour yaw differences against the truth, in degrees.
double neighbourYawError(const pano& p, const sim::SimulatedCapture& c) {
  auto frames = p.frameReports();
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.index < b.index; });
  double worst = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double got = frames[i].yaw - frames[i - 1].yaw;
    const double want = c.truth[frames[i].index].yaw - c.truth[frames[i - 1].index].yaw;
    worst = std::max(worst, std::fabs(got - want) / kDeg);
  }
  return worst;
}

TEST(Pano, VirtualCaptureClosesTheCircleWithTrueYaws) {
  pano p;
  stitchAll(p, fullCircle());
  EXPECT_EQ(p.frameCount(), 14);
  EXPECT_EQ(p.openState(), OpenState::kClosed);
  EXPECT_EQ(p.fovDegrees(), 360);
  EXPECT_LT(neighbourYawError(p, fullCircle()), 0.35);
  // The relaid frames span the circle: the closing shift brings the last frame back to the first.
  const fram* left = p.leftEnd();
  EXPECT_NEAR(left->yaw + 2 * p.halfFovX() * left->shift - p.rightEnd()->yaw, 2 * std::numbers::pi,
              1e-3);

  auto image = p.renderEquirect(200);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->height, 200);
  EXPECT_GT(image->width, 1000);
  // The JPEG is made strip by strip while rendering: decoded, it is the same picture.
  auto jpeg = p.encodeEquirect(200);
  ASSERT_TRUE(jpeg.ok());
  auto decoded = decodeJpegRgb(*jpeg);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->width, image->width);
  ASSERT_EQ(decoded->height, image->height);
  double sum = 0;
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    sum += std::abs(decoded->pixels[i] - image->pixels[i]);
  EXPECT_LT(sum / static_cast<double>(image->pixels.size()), 3.0);
}

// Neighbour-yaw errors against the truth, degrees: every neighbour pair and, for a closed
// circle, the closing pair (what the others leave of 360 degrees).
struct YawErrors {
  double rms = 0, max = 0;
};
YawErrors yawErrors(const pano& p, const sim::SimulatedCapture& c) {
  auto frames = p.frameReports();
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.index < b.index; });
  const int dir = c.record.ori == -1 ? -1 : 1;
  std::vector<double> errors;
  double closing = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double got = dir * (frames[i].yaw - frames[i - 1].yaw);
    const double want = dir * (c.truth[frames[i].index].yaw - c.truth[frames[i - 1].index].yaw);
    errors.push_back((got - want) / kDeg);
    closing -= errors.back();
  }
  if (p.openState() == OpenState::kClosed) errors.push_back(closing);
  YawErrors out;
  for (double e : errors) {
    out.rms += e * e;
    out.max = std::max(out.max, std::fabs(e));
  }
  out.rms = errors.empty() ? 0 : std::sqrt(out.rms / errors.size());
  return out;
}

// Captures of real photographs: a long horizon under an empty sky over a finely textured field
// (where a correlation peak slides along the horizon), buildings among foliage, a snowfield
// under a forest; turning either way, with the phone's roll, pitch and yaw-record noise.
struct RealCase {
  const char* scene;
  int direction;
  std::uint32_t seed;
};

class PanoRealPhotos : public testing::TestWithParam<RealCase> {};

TEST_P(PanoRealPhotos, EveryPhotoPlacedWithinATenthOfADegree) {
  const RealCase& rc = GetParam();
  auto scene =
      sim::loadPhotoScene(std::string(KV_SOURCE_DIR) + "/resources/scenes/" + rc.scene + ".jpg");
  ASSERT_TRUE(scene.ok()) << scene.error().message;
  const sim::VirtualCamera camera(std::make_shared<const RgbImage>(std::move(*scene)),
                                  sim::CameraModel{648, 484, 34, 92, 0.1f, 1.0f});
  sim::CaptureScript script;
  script.direction = rc.direction;
  script.seed = rc.seed;
  auto capture = sim::makeSimulatedCapture(camera, script);
  ASSERT_TRUE(capture.ok());
  pano p;
  stitchAll(p, *capture);
  EXPECT_EQ(p.frameCount(), 14);
  EXPECT_EQ(p.openState(), OpenState::kClosed);
  const YawErrors e = yawErrors(p, *capture);
  EXPECT_LE(e.rms, 0.05);
  EXPECT_LE(e.max, 0.15);
  // Every pair was checked on windows of its overlap, and says how sure and how well it met.
  for (const FrameReport& f : p.frameReports()) {
    SCOPED_TRACE(testing::Message() << "photo " << f.index);
    EXPECT_GE(f.fineWindows, 3);
    EXPECT_GT(f.shiftSigmaDegrees, 0);
    EXPECT_LT(f.shiftSigmaDegrees, 0.1);
    EXPECT_GT(f.seamNcc, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PanoRealPhotos,
                         testing::Values(RealCase{"field", 1, 11}, RealCase{"field", -1, 12},
                                         RealCase{"campus", 1, 13}, RealCase{"ridge", -1, 14}),
                         [](const testing::TestParamInfo<RealCase>& info) {
                           return std::string(info.param.scene) +
                                  (info.param.direction == 1 ? "Left" : "Right");
                         });

TEST(Pano, IntegerPeakSwitchKeepsWholePixelShifts) {
  // Before finish's relayout (which rescales only the frame width), each correlated shift is a
  // whole number of correlation pixels with the switch off, and a finer one with it on.
  pano integer, fine;
  integer.setSubpixelPeak(false);
  stitchAll(integer, fullCircle());
  stitchAll(fine, fullCircle());
  const auto frames = integer.frameReports();
  int fractional = 0;
  for (const FrameReport& f : frames) {
    SCOPED_TRACE(testing::Message() << "photo " << f.index);
    ASSERT_GT(f.peakValue, 0);  // every pair and the closing one were correlated
    EXPECT_FLOAT_EQ(f.shift * kCorrelationSize, std::round(f.shift * kCorrelationSize));
    EXPECT_FLOAT_EQ(f.verticalShift * kCorrelationSize,
                    std::round(f.verticalShift * kCorrelationSize));
  }
  for (const FrameReport& f : fine.frameReports()) {
    const float px = f.shift * kCorrelationSize;
    if (std::fabs(px - std::round(px)) > 1e-3f) ++fractional;
  }
  EXPECT_GT(fractional, 0);
  EXPECT_LT(neighbourYawError(fine, fullCircle()), neighbourYawError(integer, fullCircle()));
}

TEST(Pano, ExportRowsAreLinearInPitch) {
  // Dark lines drawn round the scene at known pitches come out on the rows an equirectangular
  // image puts them: (top pitch - pitch) / the columns' angle per pixel.
  RgbImage scene = sim::makeSyntheticScene(2048, 1024, 3);
  std::vector<double> lines;  // the pitch of each line's centre row
  for (double pitch : {20.0, 8.0, -14.0}) {
    const int row = static_cast<int>(std::lround((90 - pitch) / 180 * scene.height));
    for (int y = row - 1; y <= row + 1; ++y)
      std::fill(scene.row(y), scene.row(y) + scene.width * 3, 0);
    lines.push_back(90 - (row + 0.5) * 180 / scene.height);
  }
  const sim::VirtualCamera camera(std::make_shared<const RgbImage>(std::move(scene)),
                                  sim::CameraModel{648, 484, 34, 92, 0, 0.5f});
  sim::CaptureScript script;
  script.pitchDegrees = 0;
  script.rollDegrees = 0;
  script.seed = 8;
  auto capture = sim::makeSimulatedCapture(camera, script);
  ASSERT_TRUE(capture.ok());
  pano p;
  stitchAll(p, *capture);
  ASSERT_EQ(p.openState(), OpenState::kClosed);
  auto image = p.renderEquirect(600);
  ASSERT_TRUE(image.ok());
  const double degPerPixel = 360.0 / image->width;
  EXPECT_NEAR(degPerPixel * image->height, (p.pitchMax - p.pitchMin) / kDeg, 2 * degPerPixel);
  for (double pitch : lines) {
    const double want = ((p.pitchMax / kDeg) - pitch) / degPerPixel - 0.5;
    // The darkest row near there (the mean over the whole width).
    int best = -1;
    double darkest = 1e9;
    for (int y = std::max(0, static_cast<int>(want) - 40);
         y < std::min(image->height, static_cast<int>(want) + 40); ++y) {
      double sum = 0;
      for (int x = 0; x < image->width * 3; ++x) sum += image->row(y)[x];
      if (sum < darkest) darkest = sum, best = y;
    }
    EXPECT_NEAR(best, want, 1.5) << "line at " << pitch << " degrees";
  }
}

// Decoding ahead on the workers, as a re-stitch does: the truncated photo fails on its worker
// and again on the engine thread, and photo 10's ahead decode is of other bytes than the ones
// added, so it is discarded; every photo still lands where it belongs.
TEST(Pano, UndecodablePhotoIsDroppedAndTheRestStitched) {
  pano p;
  stitchAll(p, fullCircle(), /*skip=*/6, {.on = true, .decoy = 10, .withRoll = true, .depth = 2});
  EXPECT_EQ(p.frameCount(), 13);
  EXPECT_EQ(p.fovDegrees(), 360);
  // Photos 5 and 7 do not overlap; they are placed by the tracker's distance (carried over the
  // dropped photo), the rest by correlation.
  auto frames = p.frameReports();
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.index < b.index; });
  const auto& truth = fullCircle().truth;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double got = frames[i].yaw - frames[i - 1].yaw;
    const double want = truth[frames[i].index].yaw - truth[frames[i - 1].index].yaw;
    EXPECT_LT(std::fabs(got - want) / kDeg, frames[i].index == 7 ? 3.0 : 0.35) << frames[i].index;
  }
}

// Frames rendered on the workers are the ones the add would render: the same panorama, to the
// byte, with every photo decoded ahead, rendered ahead, one rendered ahead with another roll
// (re-rendered by the add), and photos offered three ahead (the third waits its turn).
TEST(Pano, DecodingAndRenderingAheadGiveTheSamePanorama) {
  pano plain;
  stitchAll(plain, fullCircle());
  auto want = plain.renderEquirect(160);
  ASSERT_TRUE(want.ok());
  for (Ahead ahead : {Ahead{.on = true}, Ahead{.on = true, .withRoll = true},
                      Ahead{.on = true, .withRoll = true, .wrongRoll = 4},
                      Ahead{.on = true, .withRoll = true, .depth = 3}}) {
    pano p;
    stitchAll(p, fullCircle(), -1, ahead);
    auto got = p.renderEquirect(160);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->pixels == want->pixels) << ahead.withRoll << " " << ahead.wrongRoll;
  }
}

// The AVX2 forms of the loops (frame render, cylinder sampling, NCC grid, blend rows, export)
// give the baseline forms' numbers: the same yaws and the same panorama, to the byte.
TEST(Pano, BaselineAndAvx2FormsGiveTheSamePanorama) {
  if (!cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  pano fast;
  stitchAll(fast, fullCircle());
  auto want = fast.renderEquirect(160);
  ASSERT_TRUE(want.ok());
  BaselineSimdOnly only;
  pano baseline;
  stitchAll(baseline, fullCircle());
  auto got = baseline.renderEquirect(160);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->pixels == want->pixels);
  const auto a = fast.frameReports(), b = baseline.frameReports();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].yaw, b[i].yaw) << i;
    EXPECT_EQ(a[i].seamNcc, b[i].seamNcc) << i;
  }
}

// An image shrunk by whole blocks of f x f pixels (box filter), as floats.
std::vector<float> shrunk(const RgbImage& image, int f) {
  const int w = image.width / f, h = image.height / f;
  std::vector<float> out(static_cast<std::size_t>(w) * h * 3, 0.0f);
  for (int y = 0; y < h * f; ++y)
    for (int x = 0; x < w * f; ++x)
      for (int c = 0; c < 3; ++c)
        out[(static_cast<std::size_t>(y / f) * w + x / f) * 3 + c] +=
            image.row(y)[3 * x + c] / static_cast<float>(f * f);
  return out;
}

// Full resolution: a camera of 1040 x 776, decoded at 5/8 scale into 512-pixel frames, is
// exported again from the photos at full size (1024-pixel frames): the same picture
// at the same places as the usual export at that height, the same bytes whether the frames'
// rows are kept in one band or in many, and a photo that cannot be read again is an error that
// leaves the capture's own export as it was.
TEST(Pano, FullResolutionIsTheSamePanoramaAtThePhotosScale) {
  const sim::VirtualCamera camera(smallScene(), sim::CameraModel{1040, 776, 34, 92, 0.1f, 1.0f});
  sim::CaptureScript script;
  script.photos = 3;
  script.spanDegrees = 3 * 360.0 / 14;
  script.seed = 7;
  auto c = sim::makeSimulatedCapture(camera, script);
  ASSERT_TRUE(c.ok());
  pano p;
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, /*lowRes=*/true);
  for (std::size_t i = 0; i < c->jpegs.size(); ++i)
    ASSERT_TRUE(
        p.loadImage(c->jpegs[i], c->record.images[i], turnDirectionFromSign(c->record.ori)).ok());
  p.finish(OpenState::kOpen);
  ASSERT_EQ(p.decodeScale(), 5);
  EXPECT_EQ(p.fullResolutionFrameSize(), 1024);
  // One pixel per photo pixel: the roll-safe crop keeps about 960 of the sensor's 1040 columns,
  // which span the frame's height; the panorama keeps the height all frames cover.
  const int height = p.fullResolutionHeight();
  EXPECT_GT(height, 800);
  EXPECT_LT(height, 960);

  const pano::PhotoSource photos = [&](int index) -> Result<std::vector<std::uint8_t>> {
    return c->jpegs.at(static_cast<std::size_t>(index));
  };
  auto full = p.encodeEquirectFullResolution(photos);
  ASSERT_TRUE(full.ok()) << full.error().message;
  auto fullImage = decodeJpegRgb(*full);
  ASSERT_TRUE(fullImage.ok());
  auto usual = p.renderEquirect(height);
  ASSERT_TRUE(usual.ok());
  ASSERT_EQ(fullImage->width, usual->width);
  ASSERT_EQ(fullImage->height, height);
  // Sharper, but in the same place: shrunk by 8 the two agree to a few levels.
  const auto a = shrunk(*fullImage, 8), b = shrunk(*usual, 8);
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  EXPECT_LT(sum / static_cast<double>(a.size()), 2.5);

  auto banded = p.encodeEquirectFullResolution(photos, 0, /*bandBytes=*/8 << 20);
  ASSERT_TRUE(banded.ok());
  EXPECT_TRUE(*banded == *full) << "banded rows differ";

  auto before = p.renderEquirect(120);
  ASSERT_TRUE(before.ok());
  const pano::PhotoSource lost = [&](int index) -> Result<std::vector<std::uint8_t>> {
    if (index == 1) return Error("gone");
    return c->jpegs.at(static_cast<std::size_t>(index));
  };
  auto failed = p.encodeEquirectFullResolution(lost);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("photo 1"), std::string::npos) << failed.error().message;
  auto after = p.renderEquirect(120);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->pixels == before->pixels);
}

TEST(Pano, SinglePhotoIsAnOpenStripOneFrameWide) {
  pano p;
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, true);
  ASSERT_TRUE(p.addFirstPhoto(fullCircle().jpegs[0], 0).ok());
  const float half = p.halfFovX();
  p.finish(OpenState::kUndecided);
  EXPECT_EQ(p.openState(), OpenState::kOpen);
  EXPECT_EQ(p.fovDegrees(), static_cast<int>(half * 360 / std::numbers::pi));
  EXPECT_NEAR(p.yawMax, 2 * half, 1e-6);
  auto image = p.renderEquirect(100);
  ASSERT_TRUE(image.ok());
  EXPECT_GT(image->width, 0);
}

TEST(Pano, CorruptFirstPhotoIsAnErrorAndChangesNothing) {
  pano p;
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, true);
  const std::vector<std::uint8_t> garbage(1000, 0x42);
  EXPECT_FALSE(p.addFirstPhoto(garbage, 0).ok());
  EXPECT_EQ(p.frameCount(), 0);
  p.finish(OpenState::kUndecided);  // nothing to finish
  EXPECT_FALSE(p.renderEquirect(100).ok());
  EXPECT_TRUE(p.loadImage(fullCircle().jpegs[0], {}, TurnDirection::kLeft).ok());
  EXPECT_EQ(p.frameCount(), 1);
}

TEST(Pano, TheCaptureSizeComesFromTheFirstPhotoThatDecodes) {
  // Photo 0's header claims 65000 x 65000; its data cannot fill that.
  const auto& c = fullCircle();
  std::vector<std::uint8_t> bad = c.jpegs[0];
  std::size_t sof = 2;
  while (sof + 9 < bad.size() &&
         !(bad[sof] == 0xFF && (bad[sof + 1] == 0xC0 || bad[sof + 1] == 0xC2)))
    ++sof;
  ASSERT_LT(sof + 9, bad.size());
  for (int at : {5, 7}) {
    bad[sof + at] = 65000 >> 8;
    bad[sof + at + 1] = 65000 & 0xFF;
  }
  // The photos are decoded ahead, as a re-stitch does: the size is taken from photo 1's planes
  // decoded on the worker.
  pano p;
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, /*lowRes=*/true);
  p.decodeAhead(bad);
  p.decodeAhead(c.jpegs[1]);
  EXPECT_FALSE(p.loadImage(bad, c.record.images[0], turnDirectionFromSign(c.record.ori)).ok());
  for (std::size_t i = 1; i < c.jpegs.size(); ++i) {
    if (i + 1 < c.jpegs.size()) p.decodeAhead(c.jpegs[i + 1]);
    Status s = p.loadImage(c.jpegs[i], c.record.images[i], turnDirectionFromSign(c.record.ori));
    EXPECT_TRUE(s.ok()) << "photo " << i << ": " << s.error().message;
  }
  EXPECT_EQ(p.frameCount(), static_cast<int>(c.jpegs.size()) - 1);
}

TEST(Pano, FrameGeometryOfAPhoneSensor) {
  // 2592 x 1936 at 1024-pixel frames decodes at half size; the 8-degree roll-safe crop and the
  // sensor on its side give the frame's millimetres.
  RgbImage flat(2592, 1936);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 100);
  auto jpeg = encodeJpegRgb(flat, 80);
  ASSERT_TRUE(jpeg.ok());
  pano p;
  p.setUp(34, OpenState::kUndecided, 3, kDefaultTolerance, false);
  ASSERT_TRUE(p.addFirstPhoto(*jpeg, 0).ok());
  EXPECT_EQ(p.decodeScale(), 4);
  EXPECT_EQ(p.imageWidth(), 1296);
  EXPECT_EQ(p.imageHeight(), 968);
  const double s = std::sin(8 * kDeg), c = std::cos(8 * kDeg), k = 1 - 2 * s * s;
  EXPECT_NEAR(p.cropInvWidth(), k / (c * 1296 - s * 968), 1e-9);
  EXPECT_NEAR(p.cropInvHeight(), k / (c * 968 - s * 1296), 1e-9);
  EXPECT_NEAR(p.frameWidth(), 36 / (p.cropInvHeight() * 1296), 1e-4);
  EXPECT_NEAR(p.frameHeight(), 36 / (p.cropInvWidth() * 1296), 1e-4);
  EXPECT_NEAR(p.halfFovX(), std::atan(0.5 * p.frameWidth() / 34), 1e-6);
  EXPECT_NEAR(p.rightEnd()->yaw, p.halfFovX(), 1e-7);
}

TEST(StripLayout, OpenOrClosedAtTheBoundary) {
  const float h = 0.3f;
  const float boundary = static_cast<float>(2 * std::numbers::pi - 1.5 * h);
  EXPECT_EQ(decideOpenState(boundary, 0, h),
            OpenState::kOpen);  // reaching it exactly is still open
  EXPECT_EQ(decideOpenState(std::nextafter(boundary, 10.0f), 0, h), OpenState::kClosed);
  EXPECT_EQ(decideOpenState(boundary - 0.01f, 0, h), OpenState::kOpen);
}

TEST(StripLayout, SpanRules) {
  const float h = 0.3f;
  // Closed: always 360 degrees; the frame width follows from the measured span.
  StripSpan closed = spanOfStrip(5.0f, h, h, 0.7f, true);
  EXPECT_EQ(closed.fovDegrees, 360);
  EXPECT_NEAR(closed.halfFovX, std::numbers::pi / ((5.0 - h) / (2 * h) + 0.7), 1e-6);
  // One photo: span 0, one frame wide.
  StripSpan one = spanOfStrip(h, h, h, 0, false);
  EXPECT_EQ(one.fovDegrees, static_cast<int>(h * 360 / std::numbers::pi));
  EXPECT_FLOAT_EQ(one.halfFovX, h);
  // An open strip wider than 359 degrees is capped and its frames narrowed.
  StripSpan wide = spanOfStrip(6.2f, h, h, 0, false);
  EXPECT_EQ(wide.fovDegrees, 359);
  const double t = (6.2 - h) / (2 * h) + 1;
  EXPECT_NEAR(wide.halfFovX, std::numbers::pi * 359 / (t * 360), 1e-6);
  EXPECT_LT(wide.halfFovX, h);
}

TEST(StripLayout, ClosingErrorGoesToTheLeastSurePair) {
  // Twelve true steps of 30 degrees with the frame width known; pair 4 measured 0.6 degrees
  // long.
  const float h = 0.35f;
  const double step = 2 * std::numbers::pi / 12;
  std::vector<float> shifts(12, static_cast<float>(step / (2 * h)));
  shifts[4] += static_cast<float>(0.6 * kDeg / (2 * h));
  const std::vector<float> original = shifts;
  // Equally sure pairs: the shifts stay as they are (the relayout narrows the frames alike).
  std::vector<float> equal = shifts;
  shareClosingError(equal, std::vector<float>(12, static_cast<float>(0.02 * kDeg)), h);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(equal[i], original[i], 1e-4) << i;
  // Pair 4 unsure: it takes the error; the others keep their true steps after the relayout.
  std::vector<float> sigmas(12, static_cast<float>(0.02 * kDeg));
  sigmas[4] = static_cast<float>(0.5 * kDeg);
  shareClosingError(shifts, sigmas, h);
  double sum = 0;
  for (float s : shifts) sum += s;
  double sumBefore = 0;
  for (float s : original) sumBefore += s;
  EXPECT_NEAR(sum, sumBefore, 1e-5);
  const StripSpan span = spanOfStrip(0, 0, h, static_cast<float>(sum), true);
  // The unsure pair comes back from 0.6 degrees to within a few hundredths.
  for (int i = 0; i < 12; ++i)
    EXPECT_NEAR(2 * span.halfFovX * shifts[i] / kDeg, step / kDeg, i == 4 ? 0.05 : 0.01)
        << "pair " << i;
}

}  // namespace
}  // namespace kv::capture
