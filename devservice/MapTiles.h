// MapTiles: draws the raster map tiles the stand-in service serves (XYZ scheme, 256 x 256 JPEG):
// the sea, the coastlines of Debian's packaged world outline (gnuplot's world.dat), a graticule
// whose spacing follows the zoom, and the towns of the application's offline gazetteer, bigger
// dots for bigger towns, the smaller ones only once zoomed in. The data is read once, on the
// first tile. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace kv::devservice {

struct MapTileData {
  struct Town {
    double lat, lng;
    std::uint32_t population;
  };
  std::vector<std::vector<std::pair<double, double>>> coastlines;  // (lat, lng) polylines
  std::vector<Town> towns;
};

// The packaged coastline file (empty when the package is missing).
std::filesystem::path defaultCoastlineFile();
// Reads the coastlines ("lng lat" per line, blank lines between polylines) and the gazetteer.
MapTileData loadMapTileData(const std::filesystem::path& coastlineFile);
// The data of this process, loaded on first use.
const MapTileData& sharedMapTileData();

// The tile (z, x, y) as RGB pixels (256 x 256 x 3) or as a JPEG; z 0..19, x and y in 0..2^z-1.
Result<std::vector<std::uint8_t>> renderTileRgb(const MapTileData& data, int z, int x, int y);
Result<std::vector<std::uint8_t>> renderTileJpeg(const MapTileData& data, int z, int x, int y);

}  // namespace kv::devservice
