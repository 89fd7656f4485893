// ClusteringMapView: a map view that merges pins which would overlap on screen into one pin.
// It holds the map's geometry (ui::MapModel), the annotations in the map's order, and a pin view
// per annotation that has come on screen. It is its own map delegate and forwards each map
// callback to its `delegate` (optional methods with empty defaults).
//
// Clustering (updatePinClusters), run when a region change ends with a new zoom level
// (mapViewDidZoom) and whenever pin views have been added:
//   - the view is divided into fixed square cells of `distance` points (100); a pin's cell is
//     (round(x / distance) * distance, round(y / distance) * distance) of its drawn coordinate,
//     rounded in single precision;
//   - the first pin met in a cell (in the map's order) is the cell's pin: it is shown and
//     slides from where it was merged (its clusterCoordinate) to its actual position;
//   - every later pin of that cell becomes its child: it slides to the cell pin's coordinate
//     and, when the slide completes, is hidden and disabled and leaves visiblePins.
// Slides take `interval` (0.5 s) and are stepped by a timer on the run loop's clock, so tests
// move them with RunLoop::advance. A pass that starts a new slide for a pin drops the pending
// completion of its earlier slide (a merged pin that has become a cell pin again stays shown).
//
// The 180th meridian: a pin is placed at the copy of its coordinate nearest to the view's
// centre (as the map draws it), so pins on both sides of the meridian that are close on screen
// share a cell, and slides take the short way across it.
//
// Pin views come from the delegate (viewForAnnotation) and are returned hidden and disabled so
// that only the clustering reveals them. Removed annotations leave visiblePins and their views
// go to the reuse queue (dequeueReusableAnnotationViewWithIdentifier).
//
// Lives on the main thread; owned by its screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "explore/ClusteredAnnotation.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/WeakPtr.h"
#include "ui/MapModel.h"

namespace kv::explore {

// A pin on screen (the platform's annotation view): what the host draws.
struct PinView {
  std::string reuseIdentifier;
  std::string image;
  bool hidden = true;
  bool enabled = false;
  bool canShowCallout = true;
  bool hasLeftCalloutButton = false;  // panoramas: the thumbnail button
  bool hasRightCalloutButton = true;  // the detail-disclosure button
  std::shared_ptr<ClusteredAnnotation> annotation;
};

class ClusteringMapView;

class ClusteringMapViewDelegate {
 public:
  virtual ~ClusteringMapViewDelegate() = default;
  virtual std::unique_ptr<PinView> viewForAnnotation(ClusteringMapView& /*map*/,
                                                     ClusteredAnnotation& /*annotation*/) {
    return nullptr;
  }
  virtual void regionWillChangeAnimated(ClusteringMapView& /*map*/, bool /*animated*/) {}
  virtual void regionDidChangeAnimated(ClusteringMapView& /*map*/, bool /*animated*/) {}
  virtual void didAddAnnotationViews(ClusteringMapView& /*map*/,
                                     const std::vector<PinView*>& /*views*/) {}
  virtual void didSelectAnnotationView(ClusteringMapView& /*map*/, PinView& /*view*/) {}
};

class ClusteringMapView {
 public:
  static constexpr double kInterval = 0.5;  // seconds, merge and split slides
  static constexpr double kDistance = 100;  // points, cell size
  static constexpr double kFrameSeconds = 1.0 / 60;

  // Cell origin in view points, packed for hashing.
  struct Cell {
    float x = 0, y = 0;
    bool operator==(const Cell&) const = default;
  };
  struct CellHash {
    std::size_t operator()(const Cell& c) const;
  };

  ClusteringMapView(platform::RunLoop& loop, ui::Size size);
  ~ClusteringMapView();

  void setDelegate(WeakPtr<ClusteringMapViewDelegate> delegate) { delegate_ = std::move(delegate); }
  ui::MapModel& map() { return map_; }
  const ui::MapModel& map() const { return map_; }

  // --- Annotations (the map's order is the order they were added) -----------------------------
  void addAnnotation(std::shared_ptr<ClusteredAnnotation> annotation);
  void addAnnotations(const std::vector<std::shared_ptr<ClusteredAnnotation>>& annotations);
  void removeAnnotations(const std::vector<std::shared_ptr<ClusteredAnnotation>>& annotations);
  const std::vector<std::shared_ptr<ClusteredAnnotation>>& annotations() const {
    return annotations_;
  }
  PinView* viewForAnnotation(const ClusteredAnnotation& annotation) const;
  std::unique_ptr<PinView> dequeueReusableAnnotationViewWithIdentifier(const std::string& id);
  // The user's position marker ("You are here"), or none.
  void setUserLocation(std::optional<Coordinate> location);

  // --- Region -----------------------------------------------------------------------------------
  // Moves the map (the host's gestures call pan and zoom on map() and then regionDidChange).
  void setRegion(Coordinate center, ui::GeoSpan span, bool animated);
  // A region change ended: pin views for annotations now on screen, then mapViewDidZoom.
  void regionDidChange(bool animated = false);
  // Clusters again when the zoom level differs from the one of the last clustering.
  void mapViewDidZoom();
  void updatePinClusters();
  // The visible map rectangle contains the coordinate (the copy nearest the view's centre).
  bool isVisible(Coordinate c) const;
  ui::Point pointForCoordinate(Coordinate c) const;
  Coordinate coordinateForPoint(ui::Point p) const;
  // The platform's zoom level of the current region.
  int currentZoomLevel() const { return map_.zoomLevel(); }

  // --- State of the last clustering -------------------------------------------------------------
  double zoomLevel() const { return zoomLevel_; }
  const std::unordered_set<Cell, CellHash>& coordSet() const { return coordSet_; }
  const std::unordered_map<Cell, std::shared_ptr<ClusteredAnnotation>, CellHash>& coordDict()
      const {
    return coordDict_;
  }
  const std::unordered_map<std::string, std::shared_ptr<ClusteredAnnotation>>& visiblePins() const {
    return visiblePins_;
  }
  bool isAnimating() const { return !slides_.empty(); }
  double interval = kInterval;
  double distance = kDistance;

 private:
  struct Slide {
    std::shared_ptr<ClusteredAnnotation> pin;
    Coordinate from, to;  // `to` is on the short way from `from` (may pass +-180)
    Coordinate target;    // where the pin ends, as given
    platform::Duration start{};
    bool hideWhenDone = false;  // a merged pin: hidden once it has reached its cluster
  };
  Cell cellFor(const ClusteredAnnotation& annotation) const;
  // Starts (or restarts) the pin's slide at `now`.
  void slide(const std::shared_ptr<ClusteredAnnotation>& annotation, Coordinate to,
             bool hideWhenDone, platform::Duration now);
  // The pin's running slide, or null.
  Slide* slideOf(const ClusteredAnnotation& annotation);
  void endSlide(std::size_t index);
  void hideMerged(const std::shared_ptr<ClusteredAnnotation>& pin);
  void step();
  // Creates pin views for annotations on screen that have none; true when any was added.
  bool addViewsForVisibleAnnotations();

  platform::RunLoop& loop_;
  ui::MapModel map_;
  WeakPtr<ClusteringMapViewDelegate> delegate_;
  std::vector<std::shared_ptr<ClusteredAnnotation>> annotations_;
  std::shared_ptr<UserLocationAnnotation> userLocation_;
  std::unordered_map<const ClusteredAnnotation*, std::unique_ptr<PinView>> views_;
  std::vector<std::unique_ptr<PinView>> reuseQueue_;

  double zoomLevel_ = 0;
  std::unordered_set<Cell, CellHash> coordSet_;
  std::unordered_map<Cell, std::shared_ptr<ClusteredAnnotation>, CellHash> coordDict_;
  std::unordered_map<std::string, std::shared_ptr<ClusteredAnnotation>> visiblePins_;

  // Running slides, in no order; each pin knows its entry (ClusteredAnnotation::slideIndex_), so
  // a pass over thousands of pins starts their slides without hashing or allocating.
  std::vector<Slide> slides_;
  platform::RepeatingTimer frames_;
  WeakFactory<ClusteringMapView> weak_{this};  // keep last
};

}  // namespace kv::explore
