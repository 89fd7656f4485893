#include "capture/stitch/JpegPlanes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/stitch/Image.h"

namespace kv::capture {
namespace {

TEST(JpegPlanes, DecodeScale) {
  const struct { int w, h, frame, scale; } cases[] = {
      {2592, 1936, 1024, 4},  // 1296 x 968
      {2592, 1936, 512, 2},   // 648 x 484
      {3264, 2448, 1024, 3},
      {640, 480, 512, 8},     // not larger than the frame in both sides: full scale
      {1024, 1024, 1024, 8},
      {8000, 6000, 512, 1},   // d = 0 is below 2: scale 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeScaleFor(c.w, c.h, c.frame), c.scale) << c.w << "x" << c.h << " " << c.frame;
}

RgbImage gradient(int w, int h) {
  RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 90;
    }
  return img;
}

TEST(JpegPlanes, DecodesScaledPlanes) {
  auto jpeg = encodeJpegRgb(gradient(320, 240), 95);
  ASSERT_TRUE(jpeg.ok());
  YCbCrPlanes planes;
  planes.allocate(160, 120);
  ASSERT_TRUE(decodeJpegPlanes(*jpeg, 4, planes).ok());
  // Luma of the gradient at the centre: 0.299 R + 0.587 G + 0.114 B.
  const float expected = 0.299f * 127 + 0.587f * 127 + 0.114f * 90;
  EXPECT_NEAR(planes.y[60 * 160 + 80], expected, 4);
  EXPECT_EQ(planes.chromaWidth * planes.chromaHeight, 80 * 60);
  // 4:4:4 photos are brought to half-size chroma too.
  auto full = encodeJpegRgb(gradient(320, 240), 95, /*subsample420=*/false);
  ASSERT_TRUE(full.ok());
  YCbCrPlanes planes444;
  planes444.allocate(160, 120);
  ASSERT_TRUE(decodeJpegPlanes(*full, 4, planes444).ok());
  EXPECT_NEAR(planes444.cr[30 * 80 + 40], planes.cr[30 * 80 + 40], 3);
}

// Odd sizes: libjpeg-turbo pads the luma rows to an even width at 4:2:0 (found by fuzzing: a
// 53 x 32 photo wrote one byte past the plane); the decoded picture is the same as at even sizes.
TEST(JpegPlanes, OddSizesStayInsideThePlanes) {
  for (bool subsample420 : {true, false})
    for (auto [w, h] : {std::pair{53, 32}, {53, 33}, {54, 33}, {7, 5}}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << (subsample420 ? " 4:2:0" : " 4:4:4"));
      auto jpeg = encodeJpegRgb(gradient(w, h), 95, subsample420);
      ASSERT_TRUE(jpeg.ok());
      YCbCrPlanes planes;
      planes.allocate(w, h);
      ASSERT_TRUE(decodeJpegPlanes(*jpeg, 8, planes).ok());
      const float last = 0.299f * (w - 1) * 255 / w + 0.587f * (h - 1) * 255 / h + 0.114f * 90;
      EXPECT_NEAR(planes.y[static_cast<std::size_t>(h - 1) * w + (w - 1)], last, 12);
      EXPECT_NEAR(planes.y[static_cast<std::size_t>(h / 2) * w], 0.587f * (h / 2) * 255 / h +
                                                                  0.114f * 90, 12);
    }
}

TEST(JpegPlanes, BadInputIsAnError) {
  auto jpeg = encodeJpegRgb(gradient(320, 240), 90);
  ASSERT_TRUE(jpeg.ok());
  YCbCrPlanes planes;
  planes.allocate(160, 120);
  std::vector<std::uint8_t> truncated(jpeg->begin(), jpeg->begin() + jpeg->size() / 2);
  std::vector<std::uint8_t> garbage(500, 0xff);
  std::vector<std::uint8_t> corrupt = *jpeg;
  for (std::size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 64; ++i) corrupt[i] ^= 0x5a;
  EXPECT_FALSE(decodeJpegPlanes({}, 4, planes).ok());
  EXPECT_FALSE(decodeJpegPlanes(garbage, 4, planes).ok());
  EXPECT_FALSE(decodeJpegPlanes(truncated, 4, planes).ok());
  EXPECT_FALSE(decodeJpegPlanes(corrupt, 4, planes).ok());
  EXPECT_FALSE(readJpegHeader(garbage).ok());
  // A photo of another size than the capture's planes.
  YCbCrPlanes other;
  other.allocate(100, 100);
  EXPECT_FALSE(decodeJpegPlanes(*jpeg, 4, other).ok());
}

}  // namespace
}  // namespace kv::capture
