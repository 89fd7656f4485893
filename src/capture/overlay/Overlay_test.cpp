#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <string>

#include "capture/overlay/IndicatorsGL.h"
#include "capture/overlay/OverlayScene.h"
#include "platform/testing/Threads.h"
#include "viewing/OffscreenGlContext.h"

namespace kv::capture {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int W = 320, H = 80;
// Where the halves' ring is drawn: between 0.44 H and 0.49 H from a half's centre.
constexpr double kRingRadius = 0.465 * H;

struct Pixel {
  int r, g, b, a;
};

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
  Pixel at(double x, double y) const {
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    if (ix < 0 || iy < 0 || ix >= width || iy >= height) return {0, 0, 0, 0};
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(iy) * width + ix) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

bool isWhite(Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200 && p.a > 200; }
bool isClear(Pixel p) { return p.a < 12; }
bool isGreen(Pixel p) { return p.g > 90 && p.r < 30 && p.b < 30 && p.a > 90; }
bool isBlue(Pixel p) { return p.b > 90 && p.r < 30 && p.g < 30 && p.a > 90; }
bool isRed(Pixel p) { return p.r > 150 && p.g < 30 && p.b < 30; }

std::string show(Pixel p) {
  return "rgba(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) +
         "," + std::to_string(p.a) + ")";
}

class OverlaySceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gl = viewing::OffscreenGlContext::create(W, H);
    ASSERT_TRUE(gl) << gl.error().message;
    gl_ = std::move(*gl);
  }
  Pixels render(OverlayScene& scene, const GuidanceState& s) {
    scene.update(s);
    scene.draw();
    glFinish();
    Pixels px{W, H, std::vector<std::uint8_t>(W * H * 4)};
    std::vector<std::uint8_t> up(px.rgba.size());
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < H; ++y) std::copy_n(&up[(H - 1 - y) * W * 4], W * 4, &px.rgba[y * W * 4]);
    return px;
  }
  Pixels render(const GuidanceState& s) {
    OverlayScene scene(W, H, s.usesMotion);
    return render(scene, s);
  }
  std::unique_ptr<viewing::OffscreenGlContext> gl_;
};

GuidanceState state(double meet, int direction) {
  GuidanceState s;
  s.meetProgress = meet;
  s.direction = direction;
  s.usesMotion = false;
  return s;
}

// Each half is one side of the ring, open towards the other: the far side of a half's centre
// shows white, its open side shows whatever is behind.
TEST_F(OverlaySceneTest, HalvesMoveTogetherAsTheTargetIsApproached) {
  struct Case {
    const char* name;
    double meet;
    int direction;
    double leftX, rightX;  // where the halves' centres must be
  } cases[] = {
      {"target far", 0, 1, W / 3.0, 2 * W / 3.0},
      {"near, turning left", 0.5, 1, W / 3.0, W / 2.0},
      {"on target, turning left", 1, 1, W / 3.0, W / 3.0},
      {"near, turning right", 0.5, -1, W / 2.0, 2 * W / 3.0},
      {"on target, turning right", 1, -1, 2 * W / 3.0, 2 * W / 3.0},
      {"direction not chosen yet", 0.7, 0, W / 3.0, 2 * W / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels px = render(state(c.meet, c.direction));
    EXPECT_TRUE(isWhite(px.at(c.leftX - kRingRadius, H / 2.0)))
        << show(px.at(c.leftX - kRingRadius, H / 2.0));
    EXPECT_TRUE(isWhite(px.at(c.rightX + kRingRadius, H / 2.0)))
        << show(px.at(c.rightX + kRingRadius, H / 2.0));
    if (c.leftX == c.rightX) {
      // Joined: the whole ring, top and bottom included.
      EXPECT_TRUE(isWhite(px.at(c.leftX, H / 2.0 - kRingRadius)));
      EXPECT_TRUE(isWhite(px.at(c.leftX, H / 2.0 + kRingRadius)));
    } else {
      EXPECT_TRUE(isClear(px.at(c.leftX + kRingRadius, H / 2.0)))
          << show(px.at(c.leftX + kRingRadius, H / 2.0));
      EXPECT_TRUE(isClear(px.at(c.rightX - kRingRadius, H / 2.0)))
          << show(px.at(c.rightX - kRingRadius, H / 2.0));
    }
    // Nothing between the halves' outer edges and the frame's sides.
    EXPECT_TRUE(isClear(px.at(4, H / 2.0)));
    EXPECT_TRUE(isClear(px.at(W - 4, H / 2.0)));
  }
}

// The green ring (below the left half's centre) fills clockwise from 3 o'clock with the hold
// angle; the blue disc (above the right half's centre) from 12 o'clock with the coverage.
TEST_F(OverlaySceneTest, HoldRingAndCoverageDiscShowTheirSweeps) {
  const double r = 0.1 * H;  // a point well inside either disc
  const double d = r / std::sqrt(2.0);
  struct Case {
    const char* name;
    double hold, coverage;
    bool ringBelow, ringAbove;                  // ring centre +- r vertically
    bool upRight, downRight, downLeft, upLeft;  // disc quadrants
  } cases[] = {
      {"nothing held, nothing covered", 0, 0, false, false, false, false, false, false},
      {"holding halfway, a quarter covered", kPi, kPi / 2, true, false, true, false, false, false},
      {"held, three quarters covered", 2 * kPi, 1.5 * kPi, true, true, true, true, true, false},
      {"beyond a full turn", 3 * kPi, 2.5 * kPi, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuidanceState s = state(1, 1);  // joined at W/3
    s.holdAngle = c.hold;
    s.coverage = c.coverage;
    const Pixels px = render(s);
    const double x = W / 3.0, ringY = H / 2.0 + 0.25 * H, discY = H / 2.0 - 0.25 * H;
    auto ringPixel = [&](double dy) { return px.at(x, ringY + dy); };
    EXPECT_EQ(isGreen(ringPixel(r)), c.ringBelow) << show(ringPixel(r));
    EXPECT_EQ(isGreen(ringPixel(-r)), c.ringAbove) << show(ringPixel(-r));
    auto discPixel = [&](double dx, double dy) { return px.at(x + dx, discY + dy); };
    EXPECT_EQ(isBlue(discPixel(d, -d)), c.upRight) << show(discPixel(d, -d));
    EXPECT_EQ(isBlue(discPixel(d, d)), c.downRight) << show(discPixel(d, d));
    EXPECT_EQ(isBlue(discPixel(-d, d)), c.downLeft) << show(discPixel(-d, d));
    EXPECT_EQ(isBlue(discPixel(-d, -d)), c.upLeft) << show(discPixel(-d, -d));
    // Both sit inside the joined ring, which stays white around them.
    EXPECT_TRUE(isWhite(px.at(x - kRingRadius, H / 2.0)));
  }
}

TEST_F(OverlaySceneTest, CoverageScaleShrinksTheDiscsSweep) {
  GuidanceState s = state(0, 1);
  s.coverage = kPi;
  s.coverageScale = 0.4;  // 0.4 pi: up-right quadrant only
  const Pixels px = render(s);
  const double d = 0.07 * H, x = 2 * W / 3.0, y = H / 2.0 - 0.25 * H;
  EXPECT_TRUE(isBlue(px.at(x + d, y - 1.5 * d)));
  EXPECT_FALSE(isBlue(px.at(x + d, y + d)));
}

// A rolled device turns each half (and the elements it carries) about its centre; a pitched
// one shrinks one half.
TEST_F(OverlaySceneTest, TiltedDeviceTurnsAndShrinksTheHalves) {
  GuidanceState s = state(0, 1);
  s.leftHalfAngle = kPi / 2;  // a quarter turn clockwise on screen
  s.rightHalfScale = 0.5;
  s.holdAngle = 2 * kPi;
  s.coverage = 2 * kPi;
  const Pixels px = render(s);
  const double lx = W / 3.0, rx = 2 * W / 3.0, y = H / 2.0;
  // The left half's closed side now faces up, its ring's offset now points left.
  EXPECT_TRUE(isWhite(px.at(lx, y - kRingRadius))) << show(px.at(lx, y - kRingRadius));
  EXPECT_TRUE(isClear(px.at(lx, y + kRingRadius + 0.5)));
  EXPECT_TRUE(isClear(px.at(lx - 0.7 * kRingRadius, y + 0.7 * kRingRadius)));
  EXPECT_TRUE(isGreen(px.at(lx - 0.25 * H, y))) << show(px.at(lx - 0.25 * H, y));
  EXPECT_FALSE(isGreen(px.at(lx, y + 0.25 * H)));
  // The right half at half size, its disc at half the offset.
  EXPECT_TRUE(isWhite(px.at(rx + kRingRadius / 2, y))) << show(px.at(rx + kRingRadius / 2, y));
  EXPECT_TRUE(isClear(px.at(rx + kRingRadius, y)));
  EXPECT_TRUE(isBlue(px.at(rx, y - 0.125 * H))) << show(px.at(rx, y - 0.125 * H));
  EXPECT_FALSE(isBlue(px.at(rx, y - 0.25 * H - 0.1 * H)));
}

TEST_F(OverlaySceneTest, LevelBubbleOnlyOnTheDeviceMotionPathColouredByLevel) {
  const double x = 2 * W / 3.0 + 0.185 * H, y = H / 2.0 - 0.25 * H;  // levelX 1 from the disc
  struct Case {
    LevelState level;
    bool (*colour)(Pixel);
  } cases[] = {{LevelState::kTilted, isRed}, {LevelState::kNearlyLevel, isGreen}};
  for (const Case& c : cases) {
    GuidanceState s = state(0, 1);
    s.usesMotion = true;
    s.levelX = 1;
    s.levelState = c.level;
    const Pixels px = render(s);
    EXPECT_TRUE(c.colour(px.at(x, y))) << show(px.at(x, y));
    EXPECT_TRUE(isClear(px.at(x + 0.1 * H, y)));
  }
  GuidanceState level = state(0, 1);
  level.usesMotion = true;
  level.levelState = LevelState::kLevel;
  const Pixel centre = render(level).at(2 * W / 3.0, y);
  EXPECT_TRUE(centre.b > 60 && centre.r < 20 && centre.g < 20) << show(centre);

  GuidanceState noGyro = state(0, 1);
  noGyro.levelX = 1;
  OverlayScene scene(W, H, false);
  EXPECT_EQ(scene.levelBubble(), nullptr);
  EXPECT_TRUE(isClear(render(scene, noGyro).at(x, y)));
}

TEST_F(OverlaySceneTest, TexturesFollowTheSceneSizesAndRedrawOnlyOnANewSweep) {
  OverlayScene scene(W, H, true);
  EXPECT_EQ(scene.holdRing().textureSide(), 59);  // int(0.74 H), not a power of two
  EXPECT_EQ(scene.coverageDisc().textureSide(), 32);
  EXPECT_EQ(scene.levelBubble()->textureSide(), 8);
  GuidanceState s = state(0, 1);
  s.usesMotion = true;
  s.holdAngle = 1;
  render(scene, s);
  render(scene, s);
  EXPECT_FALSE(scene.holdRing().hasMipmaps());
  EXPECT_TRUE(scene.coverageDisc().hasMipmaps());
  EXPECT_EQ(scene.holdRing().textureRedraws(), 1);
  EXPECT_EQ(scene.coverageDisc().textureRedraws(), 1);
  s.holdAngle = 1.5;
  render(scene, s);
  EXPECT_EQ(scene.holdRing().textureRedraws(), 2);
  EXPECT_EQ(scene.coverageDisc().textureRedraws(), 1);
  EXPECT_EQ(scene.levelBubble()->textureRedraws(), 1);
}

using platform::testing::threadCount;

TEST(IndicatorsGLTest, DrawsWhileStartedOnlyOnceTheStateExistsAndStopsCleanly) {
  const int threadsBefore = threadCount();
  std::atomic<bool> ready{false};
  std::atomic<int> asked{0};
  std::promise<void> askedThrice;
  auto source = [&]() -> std::optional<GuidanceState> {
    if (++asked == 3) askedThrice.set_value();
    if (!ready) return std::nullopt;
    return state(1, 1);
  };
  {
    IndicatorsGL overlay({W, H}, source);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    overlay.start();
    ASSERT_EQ(askedThrice.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    EXPECT_EQ(overlay.frames().count(), 0u);  // the tracker is not ready: nothing drawn
    ready = true;
    ASSERT_TRUE(overlay.frames().waitFor(3, 30)) << overlay.frames().error();
    auto frame = overlay.frames().latest();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, W);
    EXPECT_EQ(frame->height, H);
    Pixels px{W, H, frame->rgba};
    EXPECT_TRUE(isWhite(px.at(W / 3.0 - kRingRadius, H / 2.0)));
    EXPECT_TRUE(isWhite(px.at(W / 3.0 + kRingRadius, H / 2.0)));

    overlay.stop();
    EXPECT_FALSE(overlay.isRunning());
    const auto stoppedAt = overlay.frames().count();
    const int askedAtStop = asked;
    overlay.setStateSource(source);  // a round trip through the overlay thread
    overlay.setStateSource(source);
    EXPECT_EQ(overlay.frames().count(), stoppedAt);  // the display link is off
    EXPECT_EQ(asked, askedAtStop);
    overlay.setViewSize({W / 2, H / 2});
    overlay.start();
    ASSERT_TRUE(overlay.frames().waitFor(stoppedAt + 1, 30));
    EXPECT_EQ(overlay.frames().latest()->width, W / 2);
  }
  EXPECT_EQ(threadCount(), threadsBefore);  // the overlay thread is gone
}

}  // namespace
}  // namespace kv::capture
