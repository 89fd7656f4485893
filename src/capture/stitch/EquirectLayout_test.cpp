#include "capture/stitch/EquirectLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv::capture {
namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
constexpr float kVertical = 0.88f;  // about 50 degrees

TEST(EquirectLayout, WidthFromHeight) {
  const EquirectLayout l = equirectLayout(kVertical, kTwoPi, 1300, 0, 0);
  const double p = 16 * std::tan(kVertical / 2.0);
  EXPECT_EQ(l.width, std::lround(8 * kTwoPi / std::atan(p / 1300)));
  EXPECT_EQ(l.height, 1300);
  // Square pixels at the horizon: one column's yaw equals one row's pitch step there.
  EXPECT_NEAR(kTwoPi / l.width, 2 * std::tan(kVertical / 2) / 1300, 1e-6);
  EXPECT_NEAR(l.bandAngle, 16 * kTwoPi / l.width, 1e-7);
}

TEST(EquirectLayout, MaximumWidthLowersTheHeight) {
  const EquirectLayout natural = equirectLayout(kVertical, kTwoPi, 1300, 0, 0);
  const EquirectLayout limited = equirectLayout(kVertical, kTwoPi, 1300, 0, 4000);
  EXPECT_EQ(limited.width, 4000);
  const double p = 16 * std::tan(kVertical / 2.0);
  EXPECT_EQ(limited.height, std::lround(p / std::tan(8 * kTwoPi / 4000)));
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
  // Wider than natural: all of the circle, a narrower vertical span.
  const EquirectLayout wide = equirectLayout(kVertical, kTwoPi, 180, natural.width * 2, 0);
  EXPECT_FLOAT_EQ(wide.horizontalSpan, kTwoPi);
  EXPECT_LT(wide.verticalSpan, kVertical);
  EXPECT_NEAR(wide.verticalSpan, 2 * std::atan(180 * std::tan(8 * kTwoPi / wide.width) / 16), 1e-6);
}

}  // namespace
}  // namespace kv::capture
