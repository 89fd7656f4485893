// MapModel: the geometry of a map view in Web Mercator, for the map screens and the host that
// draws them. It knows the view's size in points, the coordinate at its centre and a fractional
// zoom level, and converts between coordinates and view points; it pans, zooms around a point,
// fits a region, and lists the raster tiles (XYZ scheme, 256-point tiles) a view needs.
//
// Conventions:
//   - coordinates are degrees, latitude north positive, longitude east positive;
//   - view points have their origin at the view's top-left corner, x to the right, y down;
//   - at zoom z the whole world is 256 * 2^z points wide; tile (z, x, y) covers world points
//     [256x, 256x + 256) x [256y, 256y + 256) at zoom z, x east from the 180th meridian, y south
//     from the northern limit of the projection (85.0511 degrees);
//   - horizontally the world repeats: a view across the 180th meridian shows the world's west
//     edge again to the right of its east edge, so longitudes of view points may lie beyond
//     +-180 and tile columns wrap modulo 2^z. Vertically the view is clamped to the projection.
//
//   ui::MapModel map({320, 480});
//   map.setRegion({46.05, 14.5}, {0.3, 0.3});       // fitted to the view
//   ui::Point p = map.pointForCoordinate({46.05, 14.51});
//   for (const auto& tile : map.visibleTiles()) fetch(tileUrl(config.mapTileUrl, tile.key));
//
// A value type; lives on the main thread with its view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/View.h"  // Point

namespace kv::ui {

struct GeoCoordinate {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  bool operator==(const GeoCoordinate&) const = default;
};

struct GeoSpan {
  double latitudeDelta = 0;   // degrees, north-south extent
  double longitudeDelta = 0;  // degrees, east-west extent
};

struct Size {
  double width = 0, height = 0;
};

struct TileKey {
  int z = 0, x = 0, y = 0;
  bool operator==(const TileKey&) const = default;
  bool operator<(const TileKey& o) const {
    return z != o.z ? z < o.z : (x != o.x ? x < o.x : y < o.y);
  }
};

// One tile of a view: which tile, and where it is drawn (view points; may reach past the edges).
struct PlacedTile {
  TileKey key;
  double left = 0, top = 0, size = 0;
};

class MapModel {
 public:
  static constexpr double kTileSize = 256;
  static constexpr double kMaxLatitude = 85.0511287798066;  // the projection's limit
  static constexpr double kMinZoom = 0;
  static constexpr double kMaxZoom = 20;
  static constexpr int kMaxTileZoom = 19;

  explicit MapModel(Size viewSize = {320, 480});

  // --- Projection (world points at a zoom level) ---------------------------------------------
  static double worldSize(double zoom);
  // World point of a coordinate at `zoom` (latitude clamped to the projection's limit; the
  // longitude is not wrapped, so 190 degrees lies right of the world's east edge).
  static Point worldPoint(GeoCoordinate c, double zoom);
  static GeoCoordinate coordinateForWorldPoint(Point p, double zoom);

  // --- The view -------------------------------------------------------------------------------
  Size viewSize() const { return size_; }
  void setViewSize(Size size);
  GeoCoordinate center() const { return center_; }
  double zoom() const { return zoom_; }
  // Centre (longitude wrapped into [-180, 180)) and zoom (clamped); the view is kept inside the
  // projection vertically.
  void setCenter(GeoCoordinate center, double zoom);

  Point pointForCoordinate(GeoCoordinate c) const;
  // The longitude follows the view: a point right of the 180th meridian reads above 180.
  GeoCoordinate coordinateForPoint(Point p) const;
  // The coordinate nearest to the view's centre that is equivalent to `c` (c's longitude moved by
  // whole turns), so pins and the view line up across the 180th meridian.
  GeoCoordinate nearestEquivalent(GeoCoordinate c) const;

  // The displayed region: centre and extents.
  GeoSpan span() const;
  // The largest zoom at which `span` around `center` fits the view (the platform's region
  // fitting), then centres there.
  void setRegion(GeoCoordinate center, GeoSpan span);
  // The zoom level the service and the clustering use:
  // 21 - round(log2(longitudeDelta * 85445659.44705395 * pi / (viewWidth * 180))).
  int zoomLevel() const;
  static int zoomLevelFor(double longitudeDelta, double viewWidth);

  // Moves the content by (dx, dy) points (a drag to the right shows what lies west).
  void pan(double dx, double dy);
  // Multiplies the scale by `factor` keeping the coordinate under `anchor` in place.
  void zoomBy(double factor, Point anchor);

  // --- Tiles ------------------------------------------------------------------------------------
  // The integer zoom of the tiles drawn for the current zoom.
  int tileZoom() const;
  // Every tile that covers the view, row by row from the top-left: columns wrap around the
  // world; rows beyond the projection's limits are left out.
  std::vector<PlacedTile> visibleTiles() const;

 private:
  Point topLeftWorld() const;  // world point (at zoom_) of the view's top-left corner
  void clampCenter();

  Size size_;
  GeoCoordinate center_;
  double zoom_ = 2;
};

// The address of a tile from a template with {z}, {x} and {y} ("https://tiles/{z}/{x}/{y}.jpg").
std::string tileUrl(const std::string& urlTemplate, TileKey key);

}  // namespace kv::ui
