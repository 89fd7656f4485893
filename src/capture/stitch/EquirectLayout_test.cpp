#include "capture/stitch/EquirectLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv::capture {
namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
constexpr float kVertical = 0.88f;  // about 50 degrees

TEST(EquirectLayout, WidthFromHeightHasSquarePixelsInAngle) {
  const EquirectLayout l = equirectLayout(kVertical, kTwoPi, 1300, 0, 0);
  EXPECT_EQ(l.width, std::lround(kTwoPi * 1300 / kVertical));
  EXPECT_EQ(l.height, 1300);
  // One column's yaw equals one row's pitch, everywhere (rows linear in pitch): the image is the
  // middle of a sphere twice as wide as high.
  EXPECT_NEAR(kTwoPi / l.width, kVertical / 1300, 1e-6);
  EXPECT_NEAR(l.pixelAngle, kTwoPi / l.width, 1e-9);
}

TEST(EquirectLayout, MaximumWidthLowersTheHeight) {
  const EquirectLayout natural = equirectLayout(kVertical, kTwoPi, 1300, 0, 0);
  const EquirectLayout limited = equirectLayout(kVertical, kTwoPi, 1300, 0, 4000);
  EXPECT_EQ(limited.width, 4000);
  EXPECT_EQ(limited.height, std::lround(kVertical * 4000 / kTwoPi));
  EXPECT_LT(limited.height, 1300);
  // A maximum above the natural width changes nothing.
  const EquirectLayout roomy = equirectLayout(kVertical, kTwoPi, 1300, 0, natural.width + 1);
  EXPECT_EQ(roomy.width, natural.width);
  EXPECT_EQ(roomy.height, 1300);
}

TEST(EquirectLayout, GivenWidth) {
  const EquirectLayout natural = equirectLayout(kVertical, kTwoPi, 180, 0, 0);
  // Narrower than natural: the horizontal span is cropped to what fits.
  const EquirectLayout narrow = equirectLayout(kVertical, kTwoPi, 180, natural.width / 2, 0);
  EXPECT_NEAR(narrow.horizontalSpan, kTwoPi / 2, 0.01);
  EXPECT_FLOAT_EQ(narrow.verticalSpan, kVertical);
  // Wider than natural: all of the circle, a narrower vertical span at the same pixel angle.
  const EquirectLayout wide = equirectLayout(kVertical, kTwoPi, 180, natural.width * 2, 0);
  EXPECT_FLOAT_EQ(wide.horizontalSpan, kTwoPi);
  EXPECT_NEAR(wide.verticalSpan, 180 * kTwoPi / wide.width, 1e-6);
  EXPECT_LT(wide.verticalSpan, kVertical);
}

}  // namespace
}  // namespace kv::capture
