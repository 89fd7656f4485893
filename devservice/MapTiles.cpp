/*
 * Draws 256-pixel map tiles in the XYZ tile scheme into an RGB buffer, optionally encoded as JPEG.
 * loadMapTileData reads coastline polylines from a text file and towns from the shared gazetteer.
 * sharedMapTileData loads that data once per process and hands the same object to every caller.
 * renderTileRgb projects each point with Web Mercator into tile-local pixels. It then paints, onto
 * a Canvas that starts filled with sea, first the graticule, then the coastlines, then the town
 * dots, so later layers cover earlier ones.
 */
#include "MapTiles.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "location/Gazetteer.h"
#include "platform/Log.h"

namespace kv::devservice {
namespace {

constexpr int kTile = 256;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kSea{170, 211, 223};
constexpr Rgb kCoast{52, 86, 104};
constexpr Rgb kGrid{214, 226, 232};
constexpr Rgb kEquator{150, 180, 195};
constexpr Rgb kTown{196, 44, 44};
constexpr Rgb kWhite{255, 255, 255};

// A fixed kTile x kTile RGB raster, stored row-major with 3 bytes per pixel.
class Canvas {
 public:
  Canvas() : px_(kTile * kTile * 3) {
    for (int i = 0; i < kTile * kTile; ++i) set(i % kTile, i / kTile, kSea);
  }
  // Writes outside the tile are silently dropped, so callers may draw shapes that cross the tile
  // edge.
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= kTile || y >= kTile) return;
    auto* p = &px_[(static_cast<std::size_t>(y) * kTile + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // A line clipped to the tile first (Liang-Barsky), so that a long segment at a high zoom costs
  // only the pixels it covers here.
  void line(double x0, double y0, double x1, double y1, Rgb c) {
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    // The window runs from -1 to kTile on each axis, one pixel wider than the raster, and set()
    // discards whatever falls outside it.
    const double q[4] = {x0 + 1, kTile - x0, y0 + 1, kTile - y0};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double r = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
      if (t0 > t1) return;
    }
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
    // One sample per pixel along the longer axis, plus one. For example, a clipped segment from
    // (0,0) to (10,3) gets steps = 11, so the line has no gaps.
    const int steps =
        static_cast<int>(std::ceil(std::max(std::abs(bx - ax), std::abs(by - ay)))) + 1;
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      set(static_cast<int>(std::floor(ax + (bx - ax) * t)),
          static_cast<int>(std::floor(ay + (by - ay) * t)), c);
    }
  }
  // Pixels within radius of the centre take the fill colour, and the next one-pixel band takes the
  // ring colour. The loop bounds cover both.
  void dot(double cx, double cy, int radius, Rgb fill, Rgb ring) {
    for (int y = -radius - 1; y <= radius + 1; ++y)
      for (int x = -radius - 1; x <= radius + 1; ++x) {
        const double d = std::hypot(x, y);
        if (d <= radius)
          set(static_cast<int>(cx) + x, static_cast<int>(cy) + y, fill);
        else if (d <= radius + 1)
          set(static_cast<int>(cx) + x, static_cast<int>(cy) + y, ring);
      }
  }
  std::vector<std::uint8_t>& pixels() { return px_; }

 private:
  std::vector<std::uint8_t> px_;
};

// Maps a latitude to 0 at the top of the world and 1 at the bottom, with the equator at 0.5. The
// clamp keeps tan() finite near the poles.
double mercatorY(double lat) {
  lat = std::clamp(lat, -85.0511287798066, 85.0511287798066);
  const double phi = lat * kPi / 180.0;
  return 0.5 - std::log(std::tan(kPi / 4 + phi / 2)) / (2 * kPi);
}

}  // namespace

std::filesystem::path defaultCoastlineFile() { return "/usr/share/doc/gnuplot/examples/world.dat"; }

// A missing or unreadable file only logs a warning and leaves coastlines empty; towns are still
// loaded.
MapTileData loadMapTileData(const std::filesystem::path& coastlineFile) {
  MapTileData data;
  std::ifstream in(coastlineFile);
  if (!in) LOG(WARNING) << "devservice: no coastline file at " << coastlineFile.string();
  std::string line;
  std::vector<std::pair<double, double>> current;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double lng = 0, lat = 0;
    // A blank line, a '#' line or any line without two numbers closes the current polyline.
    if (line.empty() || line[0] == '#' || !(fields >> lng >> lat)) {
      if (!current.empty()) data.coastlines.push_back(std::move(current));
      current.clear();
      continue;
    }
    // The file gives longitude first, but points are stored as (lat, lng).
    current.emplace_back(lat, lng);
  }
  if (!current.empty()) data.coastlines.push_back(std::move(current));
  const auto& towns = location::Gazetteer::shared().places();
  data.towns.reserve(towns.size());
  for (const auto& town : towns)
    data.towns.push_back({town.latitude, town.longitude, town.population});
  // Ascending population, so bigger towns are drawn last and sit on top of smaller ones.
  std::sort(data.towns.begin(), data.towns.end(),
            [](const auto& a, const auto& b) { return a.population < b.population; });
  return data;
}

const MapTileData& sharedMapTileData() {
  static std::once_flag once;
  static MapTileData* data = nullptr;
  // call_once makes concurrent first callers wait for a single load. The object is never freed, so
  // the returned reference stays valid for the life of the process.
  std::call_once(once, [] { data = new MapTileData(loadMapTileData(defaultCoastlineFile())); });
  return *data;
}

Result<std::vector<std::uint8_t>> renderTileRgb(const MapTileData& data, int z, int x, int y) {
  if (z < 0 || z > 19) return Error("zoom out of range", 404);
  const long long n = 1LL << z;
  // n = 2^z tiles per side. For example, at z = 2 only x and y in 0..3 are accepted.
  if (x < 0 || y < 0 || x >= n || y >= n) return Error("tile out of range", 404);
  const double world = static_cast<double>(kTile) * static_cast<double>(n);
  const double ox = static_cast<double>(x) * kTile, oy = static_cast<double>(y) * kTile;
  // Tile-local pixel coordinates. At z = 0, longitude -100 gives (80 / 360) * 256 = 56.9.
  auto px = [&](double lng) { return (lng + 180.0) / 360.0 * world - ox; };
  auto py = [&](double lat) { return mercatorY(lat) * world - oy; };
  Canvas canvas;

  // Graticule: about four lines across a tile.
  const double tileDegrees = 360.0 / static_cast<double>(n);
  const double steps[] = {30,   10,   5,     2,     1,     0.5,    0.2,    0.1,   0.05,
                          0.02, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001};
  // The steps are in descending order, so the last assignment is the smallest step that still
  // spans a quarter tile. At z = 4 the tile spans 22.5 degrees, so the quarter is 5.625 and the
  // step is 10. At z = 0 no step reaches 90, so it stays at 30.
  double step = steps[0];
  for (double s : steps)
    if (s >= tileDegrees / 4) step = s;
  const double west = static_cast<double>(x) * tileDegrees - 180.0;
  // The loop starts one step west of the tile and runs one step past its east edge, so lines on
  // both edges are drawn. Longitude 0 also takes the equator colour.
  for (double lng = std::floor(west / step) * step; lng <= west + tileDegrees + step; lng += step)
    canvas.line(px(lng), 0, px(lng), kTile, std::abs(lng) < 1e-9 ? kEquator : kGrid);
  // Inverse Mercator of the tile's top and bottom edges, giving the range of latitudes the tile
  // covers.
  const double north = std::atan(std::sinh(kPi * (1 - 2 * oy / world))) * 180 / kPi;
  const double south = std::atan(std::sinh(kPi * (1 - 2 * (oy + kTile) / world))) * 180 / kPi;
  for (double lat = std::floor(south / step) * step; lat <= north + step; lat += step)
    canvas.line(0, py(lat), kTile, py(lat), std::abs(lat) < 1e-9 ? kEquator : kGrid);

  for (const auto& poly : data.coastlines) {
    for (std::size_t i = 1; i < poly.size(); ++i) {
      canvas.line(px(poly[i - 1].second), py(poly[i - 1].first), px(poly[i].second),
                  py(poly[i].first), kCoast);
    }
  }

  // Towns: the smaller ones appear as the map zooms in.
  const std::uint32_t minPopulation = z < 3   ? 5000000u
                                      : z < 5 ? 1000000u
                                      : z < 7 ? 200000u
                                      : z < 9 ? 50000u
                                              : 0u;
  for (const auto& t : data.towns) {
    if (t.population < minPopulation) continue;
    const double tx = px(t.lng), ty = py(t.lat);
    // The 6-pixel margin lets a town just outside the tile still draw its part of the dot, because
    // radius 4 plus the ring reaches 5 pixels.
    if (tx < -6 || ty < -6 || tx > kTile + 6 || ty > kTile + 6) continue;
    const int radius = t.population >= 1000000 ? 4 : t.population >= 100000 ? 3 : 2;
    canvas.dot(tx, ty, radius, kTown, kWhite);
  }
  return std::move(canvas.pixels());
}

Result<std::vector<std::uint8_t>> renderTileJpeg(const MapTileData& data, int z, int x, int y) {
  auto rgb = renderTileRgb(data, z, x, y);
  if (!rgb) return rgb.error();
  // The pixel buffer, when allocated, is freed on both the success and the failure paths before
  // returning.
  tjhandle tj = tjInitCompress();
  if (!tj) return Error("cannot encode the tile");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb->data(), kTile, 0, kTile, TJPF_RGB, &out, &size, TJSAMP_420,
                             85, TJFLAG_FASTDCT);
  std::vector<std::uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) return Error("cannot encode the tile");
  return jpeg;
}

}  // namespace kv::devservice
