#include "MapTiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv::devservice {
namespace {

struct Pixel {
  int r, g, b;
};
Pixel at(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const auto* p = &rgb[(static_cast<std::size_t>(y) * 256 + x) * 3];
  return {p[0], p[1], p[2]};
}
bool isSea(Pixel p) { return p.r == 170 && p.g == 211 && p.b == 223; }

TEST(MapTiles, DrawsCoastsGridAndTowns) {
  // A small world: one coast line across the tile's middle and one town.
  MapTileData data;
  data.coastlines = {{{0, -90}, {0, 90}}};
  data.towns = {{40, -100, 6000000}};
  auto rgb = renderTileRgb(data, 0, 0, 0);
  ASSERT_TRUE(rgb.ok());
  ASSERT_EQ(rgb->size(), 256u * 256 * 3);
  EXPECT_EQ(at(*rgb, 128, 128).r, 52);  // the coast along the equator
  EXPECT_TRUE(isSea(at(*rgb, 20, 200)));
  // The town, at (56.9, 96.9), between the grid's lines: a red dot.
  const Pixel town = at(*rgb, 57, 97);
  EXPECT_EQ(town.r, 196);
  EXPECT_EQ(town.g, 44);
  // Small towns are left out at low zoom.
  data.towns = {{40, -100, 2000}};
  EXPECT_TRUE(isSea(at(*renderTileRgb(data, 0, 0, 0), 57, 97)));
}

TEST(MapTiles, TilesOutOfRangeAndDeepZoom) {
  MapTileData data;
  data.coastlines = {{{46.0, 14.0}, {46.1, 14.6}}};
  EXPECT_FALSE(renderTileRgb(data, 20, 0, 0).ok());
  EXPECT_FALSE(renderTileRgb(data, 2, 4, 0).ok());
  EXPECT_FALSE(renderTileRgb(data, 2, 0, -1).ok());
  // At zoom 19 the segment is hundreds of thousands of pixels long; only the tile's part is drawn.
  auto deep = renderTileJpeg(data, 19, 282208, 183010);
  ASSERT_TRUE(deep.ok());
  EXPECT_GT(deep->size(), 100u);
  EXPECT_EQ((*deep)[0], 0xFF);
  EXPECT_EQ((*deep)[1], 0xD8);
}

TEST(MapTiles, PackagedDataLoads) {
  if (!std::filesystem::exists(defaultCoastlineFile()))
    GTEST_SKIP() << defaultCoastlineFile() << " is missing (package gnuplot-doc, or an image "
                 << "that leaves out /usr/share/doc)";
  const auto data = loadMapTileData(defaultCoastlineFile());
  EXPECT_GT(data.coastlines.size(), 100u) << defaultCoastlineFile();
  EXPECT_GT(data.towns.size(), 1000u);
}

}  // namespace
}  // namespace kv::devservice
