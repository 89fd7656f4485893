// MapView: the map on screen (what the platform's map view is to the explore screens). It shows a
// MapModel's region: the raster tiles of a MapTileLayer under the pins its owner gives, and turns
// the user's gestures into moves of the model:
//   drag      dragBy() while the pointer moves, endDrag() on release: the content follows
//   wheel     handleScroll(): zooms by a factor around the pointer (a pinch on a touch screen)
//   tap       handleTap(): the pin under the point (the topmost within its radius), if any
// After each move the layer is asked for the tiles now visible (they arrive on the main thread and
// the next drawing shows them; a tile not there yet is drawn as a neutral grid by the host).
//
// Pins are not stored here: the owner gives a function that lists them as they stand at drawing
// time, so pins that slide (the clustering's merge and split, stepped by a timer on the main run
// loop's clock) are drawn where they are in each frame.
//
// Lives on the main thread; owned by its superview. The model and the tile source belong to the
// owner (the screen) and outlive the view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/MapModel.h"
#include "ui/MapTileLayer.h"
#include "ui/View.h"

namespace kv::ui {

// A pin as the host draws it.
struct MapPin {
  std::string key;  // the owner's name for it (handed back by taps)
  GeoCoordinate coordinate;
  std::string image;  // artwork name ("Annotation-Panorama.png")
  int count = 1;      // pins it stands for (a cluster: more than one)
  bool userLocation = false;
};

class MapView : public View {
 public:
  static constexpr double kPinRadius = 16;  // points around a pin's tip that select it
  static constexpr double kWheelZoomPerPoint = 1.0 / 240;  // 2x per 240 points of wheel

  struct Callbacks {
    std::function<void()> gestureBegan;  // a drag or zoom starts: scheduled loads stop
    // A drag ended: total translation and release velocity in points (per second).
    std::function<void(Point translation, Point velocity)> panEnded;
    std::function<void(double scale)> zoomEnded;  // the zoom's scale (2: twice as close)
    std::function<void()> regionChanged;          // after any move (the owner re-clusters)
    std::function<void(const std::string& key)> pinTapped;
  };

  // `model`: not owned. `tiles` may be null (no tiles: the grid only).
  MapView(Rect frame, MapModel& model, std::unique_ptr<MapTileLayer> tiles);
  const char* kind() const override { return "MapView"; }

  MapModel& model() { return model_; }
  const MapModel& model() const { return model_; }
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
  void setPinSource(std::function<std::vector<MapPin>()> pins) { pinSource_ = std::move(pins); }

  // The pins as they stand now and where they are drawn (view points).
  struct PlacedPin {
    MapPin pin;
    Point at;
  };
  std::vector<PlacedPin> placedPins() const;
  // The tiles the view shows now, with their state (the host draws loaded ones, a grid else).
  // Asks for tiles first when the region moved since the last request (the owner may move the
  // model itself: a search, centring on the user).
  std::vector<MapTileLayer::Tile> placedTiles();
  // The topmost pin within kPinRadius of `p`, if any.
  std::optional<MapPin> pinAt(Point p) const;

  // Gestures, as the host reports them.
  void beginDrag();
  void dragBy(double dx, double dy);
  void endDrag(Point velocity);
  void zoomBy(double factor, Point anchor);
  // Asks for the tiles of the region shown (after the owner moved the model itself).
  void reloadTiles();

  bool handleTap(Point p) override;
  bool handleScroll(Point p, double dy) override;
  bool handleSwipe(Point, double) override { return true; }  // a horizontal drag is a pan
  void layoutSubviews() override;

 private:
  void moved();

  MapModel& model_;
  std::unique_ptr<MapTileLayer> tiles_;
  Callbacks callbacks_;
  std::function<std::vector<MapPin>()> pinSource_;
  GeoCoordinate requestedCenter_;
  double requestedZoom_ = -1;
  Size requestedSize_;
  Point dragged_{0, 0};
  bool dragging_ = false;
};

}  // namespace kv::ui
