/*
 * Checks the panorama processor against a synthetic equirectangular card whose colours show which
 * way a sample looks. Each cube face's centre must take the colour of its direction, and
 * directions beyond a narrow vertical field must stay black. Pyramid sizes must match fixed cases,
 * a full run must write faces, edge tiles and thumbnails, and bytes that are not a JPEG must give
 * an error. Each test that writes files uses its own temporary directory.
 */
#include "PanoramaProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/testing/TestMain.h"

namespace kv::devservice {
namespace {

// An equirectangular test card: each quarter of longitude has its own colour, the top eighth is
// white (sky) and the bottom eighth black (ground).
RgbImage testCard(int width, int height) {
  RgbImage img{width, height,
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  static const std::uint8_t quarters[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  static const std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The colour index is the quarter of the width, shifted half a quarter so each colour is
      // centred. For width 256, the centre x = 128 gives (512 + 128) / 256 = 2, and (2 + 2) % 4 =
      // 0, which is red. x = 192 gives 3, so green; x = 0 gives blue; x = 64 gives yellow.
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      // Quarters centred on longitudes 0, 90, 180 and -90 (the centre column is longitude 0).
      const std::uint8_t* c = quarters[((x * 4 + width / 2) / width + 2) % 4];
      if (y < height / 8) c = white;
      if (y >= height - height / 8) c = black;
      for (int k = 0; k < 3; ++k) p[k] = c[k];
    }
  }
  return img;
}

// Samples pixel (width/2, height/2), so (16, 16) on a 32-pixel face.
std::array<int, 3> centre(const RgbImage& face) {
  const std::uint8_t* p =
      &face.pixels[(static_cast<std::size_t>(face.height / 2) * face.width + face.width / 2) * 3];
  return {p[0], p[1], p[2]};
}

TEST(PanoramaProcessor, CubeFacesLookWhereTheirNamesSay) {
  RgbImage card = testCard(256, 128);
  // Longitude quarters around the centre column: front red, right green, back blue, left yellow.
  const struct { int side; std::array<int, 3> colour; } cases[] = {
      {1, {255, 0, 0}}, {2, {0, 255, 0}}, {3, {0, 0, 255}}, {0, {255, 255, 0}},
      {4, {255, 255, 255}}, {5, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kCubeSides[c.side]);
    EXPECT_EQ(centre(renderCubeFace(card, c.side, 32, 360, 180)), c.colour);
  }
}

TEST(PanoramaProcessor, CylindricalImageLeavesPolesBlack) {
  RgbImage card = testCard(256, 64);
  // With 90 degrees vertically the card spans latitudes -45 to 45. The up face's centre looks
  // straight up to latitude 90, outside the card, so it must be black and not the card's white top
  // rows.
  RgbImage up = renderCubeFace(card, 4, 16, 360, 90);
  EXPECT_EQ(centre(up), (std::array<int, 3>{0, 0, 0}));
}

TEST(PanoramaProcessor, PyramidHasTiledLevelsAndAPreview) {
  // In every case the first level is the width times 90 over the horizontal field: 256 gives 64,
  // and 1000 at 180 gives 500. Levels then halve, rounding down, until one fits a 512-px tile, and
  // one more level follows, as in 1500, 750, 375, 187.
  const struct { int width; double hfov; std::vector<int> levels; } cases[] = {
      {256, 360, {64, 32}},
      {2048, 360, {512, 256}},
      {6000, 360, {1500, 750, 375, 187}},
      {1000, 180, {500, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(pyramidLevels(c.width, c.hfov), c.levels);
  }
}

TEST(PanoramaProcessor, WritesFacesTilesAndThumbnails) {
  kv::testing::TempDir dir;
  auto jpeg = encodeJpeg(testCard(2200, 1100));
  ASSERT_TRUE(jpeg);
  // Zero fields make the processor take them from the image: 360 around and 1100/2200 of 360 = 180
  // up and down. Level 0 is then 2200 / 4 = 550.
  auto done = processPanorama(*jpeg, 0, 0, dir.path());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->levels, (std::vector<int>{550, 275, 137}));
  for (const char* side : kCubeSides) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "faces" / (std::string(side) + ".jpg")));
    // 550 px in 512-px tiles: two rows and two columns, the last ones 38 px.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tiles" / side / "0" / "1_1.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tiles" / side / "0" / "2_0.jpg"));
    // Level 2 is 137 px, so it fits a single tile.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tiles" / side / "2" / "0_0.jpg"));
  }
  auto tile = platform::readFile(dir.path() / "tiles" / "front" / "0" / "1_1.jpg");
  ASSERT_TRUE(tile);
  auto decoded = decodeJpeg(*tile);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 38);
  EXPECT_EQ(decoded->height, 38);
  for (const char* name : {"thumb.jpg", "facebook.jpg", "square.jpg"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

TEST(PanoramaProcessor, UnreadableImageIsAnError) {
  kv::testing::TempDir dir;
  std::vector<std::uint8_t> notJpeg(1000, 0x42);
  EXPECT_FALSE(processPanorama(notJpeg, 360, 180, dir.path()));
}

}  // namespace
}  // namespace kv::devservice
