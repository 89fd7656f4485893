#include "capture/stitch/output/Thumbnail.h"

#include <gtest/gtest.h>

namespace kv::capture {
namespace {

// An image whose red channel is the column band (0..9 across) and green the row band.
RgbImage bands(int w, int h) {
  RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      img.row(y)[3 * x] = static_cast<std::uint8_t>(x * 10 / w * 25);
      img.row(y)[3 * x + 1] = static_cast<std::uint8_t>(y * 10 / h * 25);
      img.row(y)[3 * x + 2] = 0;
    }
  return img;
}

TEST(Thumbnail, RatioZeroGivesNoImage) {
  EXPECT_FALSE(thumbnailImageWithRatio(bands(100, 100), 0, 200, 100).has_value());
  EXPECT_FALSE(thumbnailImageWithRatio(bands(100, 100), -1, 200, 100).has_value());
  EXPECT_FALSE(thumbnailImageWithRatio(RgbImage(), 2, 200, 100).has_value());
}

TEST(Thumbnail, NarrowImageKeepsItsMiddleBand) {
  // 1000 x 1000, ratio 2, 200 x 100: scaled to 200 x 200, rows 50..150 kept, i.e. source rows
  // 250..750: green bands 2..7.
  auto t = thumbnailImageWithRatio(bands(1000, 1000), 2, 200, 100);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 200);
  EXPECT_EQ(t->height, 100);
  EXPECT_NEAR(t->row(2)[1], 50, 3);    // top: band 2
  EXPECT_NEAR(t->row(97)[1], 175, 3);  // bottom: band 7
  EXPECT_NEAR(t->row(50)[3 * 2], 0, 3);      // full width: left edge band 0
  EXPECT_NEAR(t->row(50)[3 * 197], 225, 3);  // right edge band 9
}

TEST(Thumbnail, WideImageKeepsItsMiddleStrip) {
  // 3000 x 1000 with ratio 2: the middle 2000 x 1000 (columns 500..2500, red bands 1..8).
  auto t = thumbnailImageWithRatio(bands(3000, 1000), 2, 200, 100);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 200);
  EXPECT_EQ(t->height, 100);
  EXPECT_NEAR(t->row(50)[3 * 2], 25, 3);
  EXPECT_NEAR(t->row(50)[3 * 197], 200, 3);
  EXPECT_NEAR(t->row(2)[1], 0, 3);
  EXPECT_NEAR(t->row(97)[1], 225, 3);
}

TEST(Thumbnail, DownscalingAveragesFineDetail) {
  // A one-pixel checkerboard reduced 8 times is flat grey, not a moire of black and white.
  RgbImage checker(800, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 800; ++x)
      for (int c = 0; c < 3; ++c) checker.row(y)[3 * x + c] = ((x + y) & 1) ? 255 : 0;
  RgbImage small = resampleImage(checker, 100, 50);
  for (int y = 5; y < 45; y += 7)
    for (int x = 5; x < 95; x += 9) EXPECT_NEAR(small.row(y)[3 * x], 127.5, 3);
}

TEST(Thumbnail, ShooterResolutionHeight) {
  EXPECT_EQ(shooterResolutionHeight("iPhone 4"), 800);
  EXPECT_EQ(shooterResolutionHeight("iPod touch 4G"), 800);
  EXPECT_EQ(shooterResolutionHeight("iPad 2G"), 800);
  EXPECT_EQ(shooterResolutionHeight("iPhone 3GS"), 800);
  EXPECT_EQ(shooterResolutionHeight("iPhone 5"), 1300);
  EXPECT_EQ(shooterResolutionHeight(""), 1300);
}

TEST(Thumbnail, GalleryThumbnailSizes) {
  auto jpeg = encodeJpegRgb(bands(1200, 300), 90);
  ASSERT_TRUE(jpeg.ok());
  const struct { bool tablet; double scale; int w, h; } cases[] = {
      {false, 1, 320, 110}, {false, 2, 640, 220}, {true, 1, 768, 264}, {false, 0, 320, 110}};
  for (const auto& c : cases) {
    auto thumb = thumbnailDataWithData(*jpeg, c.tablet, c.scale);
    ASSERT_TRUE(thumb.ok());
    auto img = decodeJpegRgb(*thumb);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
  }
  EXPECT_FALSE(thumbnailDataWithData(std::vector<std::uint8_t>(10, 0), false, 1).ok());
}


// The gallery thumbnail decodes a large panorama reduced; it matches the one made from the whole
// decoded image, and the reduction steps are libjpeg's eighths.
TEST(Thumbnail, ReducedDecodeGivesTheSameThumbnail) {
  auto jpeg = encodeJpegRgb(bands(4000, 600), 95);
  ASSERT_TRUE(jpeg.ok());
  const struct { double minScale; int w, h; } scales[] = {
      {1.0, 4000, 600}, {0.5, 2000, 300}, {0.3, 1500, 225}, {0.26, 1500, 225}, {0.01, 500, 75}};
  for (const auto& c : scales) {
    auto img = decodeJpegRgbScaled(*jpeg, c.minScale);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, c.w) << c.minScale;
    EXPECT_EQ(img->height, c.h) << c.minScale;
  }
  auto full = decodeJpegRgb(*jpeg);
  ASSERT_TRUE(full.ok());
  auto want = thumbnailImageWithRatio(*full, kGalleryThumbnailRatio, 320, 110);
  auto thumb = thumbnailDataWithData(*jpeg, false, 1);
  ASSERT_TRUE(want && thumb.ok());
  auto got = decodeJpegRgb(*thumb);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->pixels.size(), want->pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < got->pixels.size(); ++i)
    sum += std::abs(got->pixels[i] - want->pixels[i]);
  EXPECT_LT(sum / static_cast<double>(got->pixels.size()), 2.0);
}

}  // namespace
}  // namespace kv::capture
