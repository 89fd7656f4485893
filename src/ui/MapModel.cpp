/*
 * Web Mercator math for MapModel: static conversions between coordinates and world points at a
 * fractional zoom, and view conversions offset by the world point of the view's top-left corner.
 * Every change of size, centre or zoom ends in clampCenter, and visibleTiles draws tiles of the
 * nearest integer zoom scaled to the current one.
 */
#include "ui/MapModel.h"

#include <algorithm>
#include <cmath>

namespace kv::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Into [-180, 180): fmod keeps the sign of its first argument, so -190 gives -10, shifted to 350,
// then 170; 190 gives 10, then -170.
double wrapLongitude(double lng) {
  double w = std::fmod(lng + 180.0, 360.0);
  if (w < 0) w += 360.0;
  return w - 180.0;
}

double clampLatitude(double lat) {
  return std::clamp(lat, -MapModel::kMaxLatitude, MapModel::kMaxLatitude);
}

// Mercator y of a latitude on a world 1 unit tall (0 at the northern limit, 1 at the southern).
double unitY(double lat) {
  // Clamping keeps tan finite; at latitude 0, tan(pi/4) is 1 and the log is 0, so y is 0.5, the
  // world's middle.
  const double phi = clampLatitude(lat) * kPi / 180.0;
  return 0.5 - std::log(std::tan(kPi / 4 + phi / 2)) / (2 * kPi);
}

}  // namespace

MapModel::MapModel(Size viewSize) : size_(viewSize) { clampCenter(); }

double MapModel::worldSize(double zoom) { return kTileSize * std::exp2(zoom); }

Point MapModel::worldPoint(GeoCoordinate c, double zoom) {
  const double w = worldSize(zoom);
  return {(c.longitude + 180.0) / 360.0 * w, unitY(c.latitude) * w};
}

GeoCoordinate MapModel::coordinateForWorldPoint(Point p, double zoom) {
  const double w = worldSize(zoom);
  const double n = kPi * (1 - 2 * p.y / w);
  return {std::atan(std::sinh(n)) * 180.0 / kPi, p.x / w * 360.0 - 180.0};
}

void MapModel::setViewSize(Size size) {
  size_ = size;
  clampCenter();
}

void MapModel::setCenter(GeoCoordinate center, double zoom) {
  center_ = {clampLatitude(center.latitude), wrapLongitude(center.longitude)};
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  clampCenter();
}

void MapModel::clampCenter() {
  // Keep the view inside the projection vertically; when the view is taller than the world,
  // the world sits in its middle.
  const double w = worldSize(zoom_);
  Point c = worldPoint(center_, zoom_);
  const double half = size_.height / 2;
  // At zoom 0 the world is 256 tall, so a 480-point view centres it at y 128, latitude 0; only the
  // latitude is written back.
  c.y = size_.height >= w ? w / 2 : std::clamp(c.y, half, w - half);
  center_.latitude = coordinateForWorldPoint(c, zoom_).latitude;
}

Point MapModel::topLeftWorld() const {
  const Point c = worldPoint(center_, zoom_);
  return {c.x - size_.width / 2, c.y - size_.height / 2};
}

Point MapModel::pointForCoordinate(GeoCoordinate c) const {
  const Point p = worldPoint(c, zoom_);
  const Point tl = topLeftWorld();
  return {p.x - tl.x, p.y - tl.y};
}

GeoCoordinate MapModel::coordinateForPoint(Point p) const {
  const Point tl = topLeftWorld();
  return coordinateForWorldPoint({tl.x + p.x, tl.y + p.y}, zoom_);
}

GeoCoordinate MapModel::nearestEquivalent(GeoCoordinate c) const {
  // Centre 170 and c at -170: 340 / 360 rounds to 1 turn, giving 190, just right of the centre.
  const double turns = std::round((center_.longitude - c.longitude) / 360.0);
  return {c.latitude, c.longitude + 360.0 * turns};
}

GeoSpan MapModel::span() const {
  const GeoCoordinate top = coordinateForPoint({0, 0});
  const GeoCoordinate bottom = coordinateForPoint({0, size_.height});
  // Latitude is read at both edges since Mercator is not linear in it; longitude is linear, so 320
  // points at zoom 0 span 450 degrees.
  return {top.latitude - bottom.latitude, size_.width * 360.0 / worldSize(zoom_)};
}

void MapModel::setRegion(GeoCoordinate center, GeoSpan span) {
  // Each axis with a positive span and view extent lowers the zoom to where it just fits, else
  // kMaxZoom stays. Width 320 and 0.3 degrees give log2(1500), about 10.55.
  double zoom = kMaxZoom;
  if (span.longitudeDelta > 0 && size_.width > 0)
    zoom = std::min(zoom, std::log2(size_.width * 360.0 / (span.longitudeDelta * kTileSize)));
  if (span.latitudeDelta > 0 && size_.height > 0) {
    const double dy = unitY(center.latitude - span.latitudeDelta / 2) -
                      unitY(center.latitude + span.latitudeDelta / 2);
    // The span covers dy * 256 * 2^z points at zoom z, so it fits while z is at most log2(height /
    // (dy * 256)).
    if (dy > 0) zoom = std::min(zoom, std::log2(size_.height / (dy * kTileSize)));
  }
  setCenter(center, zoom);
}

int MapModel::zoomLevelFor(double longitudeDelta, double viewWidth) {
  return 21 - static_cast<int>(std::round(
                  std::log2(longitudeDelta * 85445659.44705395 * kPi / (viewWidth * 180.0))));
}

// For a non-zero width, longitudeDelta is width * 360 / worldSize, so the width cancels and the
// level follows zoom_ alone.
int MapModel::zoomLevel() const { return zoomLevelFor(span().longitudeDelta, size_.width); }

void MapModel::pan(double dx, double dy) {
  Point c = worldPoint(center_, zoom_);
  c.x -= dx;
  c.y -= dy;
  const GeoCoordinate moved = coordinateForWorldPoint(c, zoom_);
  center_ = {moved.latitude, wrapLongitude(moved.longitude)};
  clampCenter();
}

void MapModel::zoomBy(double factor, Point anchor) {
  // Also rejects NaN; log2 needs a positive factor, and factor 2 adds one zoom level.
  if (!(factor > 0)) return;
  const GeoCoordinate under = coordinateForPoint(anchor);
  const double zoom = std::clamp(zoom_ + std::log2(factor), kMinZoom, kMaxZoom);
  // The new centre puts `under` back at `anchor`.
  const Point p = worldPoint(under, zoom);
  // An anchor at the view's centre gives c = p, so the centre stays; the vertical clamping in
  // setCenter can still move it.
  const Point c{p.x - anchor.x + size_.width / 2, p.y - anchor.y + size_.height / 2};
  const GeoCoordinate centre = coordinateForWorldPoint(c, zoom);
  setCenter(centre, zoom);
}

int MapModel::tileZoom() const {
  // lround sends 10.5 to 11; zoom 20 is capped at tile zoom 19, whose tiles are drawn 512 points
  // wide.
  return std::clamp(static_cast<int>(std::lround(zoom_)), 0, kMaxTileZoom);
}

std::vector<PlacedTile> MapModel::visibleTiles() const {
  std::vector<PlacedTile> tiles;
  if (size_.width <= 0 || size_.height <= 0) return tiles;
  const int z = tileZoom();
  const double scale = std::exp2(zoom_ - z);  // view points per tile-zoom world point
  const double tileSize = kTileSize * scale;
  const Point tl = topLeftWorld();
  const long long n = 1LL << z;
  // A view edge within a hair of a tile edge (rounding in the projection) takes no extra tile.
  constexpr double kEps = 1e-6;
  // Columns may run negative or past n and are wrapped below; rows are clipped to [0, n - 1].
  const auto firstCol = static_cast<long long>(std::floor(tl.x / tileSize + kEps));
  const auto lastCol =
      static_cast<long long>(std::ceil((tl.x + size_.width) / tileSize - kEps)) - 1;
  const auto firstRow = std::max(0LL, static_cast<long long>(std::floor(tl.y / tileSize + kEps)));
  const auto lastRow = std::min(
      n - 1, static_cast<long long>(std::ceil((tl.y + size_.height) / tileSize - kEps)) - 1);
  for (long long row = firstRow; row <= lastRow; ++row) {
    for (long long col = firstCol; col <= lastCol; ++col) {
      // C++ % keeps the dividend's sign, so adding n maps column -1 at n 4 to 3.
      const long long x = ((col % n) + n) % n;
      tiles.push_back({{z, static_cast<int>(x), static_cast<int>(row)},
                       col * tileSize - tl.x,
                       row * tileSize - tl.y,
                       tileSize});
    }
  }
  return tiles;
}

std::string tileUrl(const std::string& urlTemplate, TileKey key) {
  std::string out;
  out.reserve(urlTemplate.size() + 16);
  for (std::size_t i = 0; i < urlTemplate.size(); ++i) {
    // Only three-character placeholders count, the bound check guarding the closing brace; others
    // such as {q} are copied as they are. Key (3, 5, 2) turns {z}/{x}/{y} into 3/5/2.
    if (urlTemplate[i] == '{' && i + 2 < urlTemplate.size() && urlTemplate[i + 2] == '}') {
      const char c = urlTemplate[i + 1];
      if (c == 'z' || c == 'x' || c == 'y') {
        out += std::to_string(c == 'z' ? key.z : (c == 'x' ? key.x : key.y));
        i += 2;
        continue;
      }
    }
    out += urlTemplate[i];
  }
  return out;
}

}  // namespace kv::ui
