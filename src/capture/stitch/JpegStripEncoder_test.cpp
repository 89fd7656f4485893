/*
 * Tests JpegStripEncoder in two ways: strips of 1, 16 and 28 rows together cover a 97 x 45
 * gradient and decode back close to it, and wrong row counts or sizes make add or finish fail.
 */
#include "capture/stitch/JpegStripEncoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/stitch/Image.h"

namespace kv::capture {
namespace {

RgbImage gradient(int w, int h) {
  RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      // The blue channel changes with both x and y, so every block has detail in two directions.
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return img;
}

// Strips of any size (one row, uneven, the rest at once) make the image the whole would make.
TEST(JpegStripEncoder, StripsMakeTheWholeImage) {
  const RgbImage img = gradient(97, 45);
  JpegStripEncoder enc(97, 45, 95);
  // The rows are passed as packed, 97 * 3 = 291 bytes apart.
  const std::size_t stride = 97 * 3;
  ASSERT_TRUE(enc.add(img.row(0), 1, stride).ok());
  ASSERT_TRUE(enc.add(img.row(1), 16, stride).ok());
  ASSERT_TRUE(enc.add(img.row(17), 28, stride).ok());
  auto jpeg = enc.finish();
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
  auto back = decodeJpegRgb(*jpeg);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->width, 97);
  ASSERT_EQ(back->height, 45);
  double sum = 0;
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    sum += std::abs(back->pixels[i] - img.pixels[i]);
  // The mean absolute error per byte must stay below 3 at quality 95.
  EXPECT_LT(sum / static_cast<double>(img.pixels.size()), 3.0);
}

TEST(JpegStripEncoder, WrongRowCountsAndSizesAreErrors) {
  const RgbImage img = gradient(16, 8);
  {
    JpegStripEncoder enc(16, 8, 95);
    // 48 is 16 pixels * 3 bytes, one packed row.
    ASSERT_TRUE(enc.add(img.row(0), 4, 48).ok());
    EXPECT_FALSE(enc.finish().ok());  // rows missing
  }
  {
    JpegStripEncoder enc(16, 8, 95);
    EXPECT_FALSE(enc.add(img.row(0), 9, 48).ok());  // more rows than the image has
  }
  // These sizes fail in the constructor, so both add and finish return the stored error.
  for (auto [w, h] : {std::pair{0, 8}, std::pair{16, -1}, std::pair{70000, 8}}) {
    JpegStripEncoder enc(w, h, 95);
    EXPECT_FALSE(enc.add(img.row(0), 1, 48).ok()) << w << "x" << h;
    EXPECT_FALSE(enc.finish().ok());
  }
}

}  // namespace
}  // namespace kv::capture
