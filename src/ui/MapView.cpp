/*
 * Turns gestures into moves of a shared MapModel: each move goes through moved(), which asks the
 * tile layer for the tiles now in view and then notifies the owner. reloadTiles() records the
 * centre, zoom and size it last asked for, so placedTiles() can notice moves the owner made
 * directly and ask again before drawing. Pins are listed afresh from the owner's function on every
 * call and placed through nearestEquivalent, so a pin just across the 180th meridian from the
 * centre lands beside it.
 */
#include "ui/MapView.h"

#include <cmath>

namespace kv::ui {

MapView::MapView(Rect frame, MapModel& model, std::unique_ptr<MapTileLayer> tiles)
    : View(frame), model_(model), tiles_(std::move(tiles)) {
  setClipsToBounds(true);
  model_.setViewSize({frame.width, frame.height});
  reloadTiles();
}

void MapView::layoutSubviews() {
  model_.setViewSize({frame().width, frame().height});
  moved();
}

std::vector<MapView::PlacedPin> MapView::placedPins() const {
  std::vector<PlacedPin> out;
  if (!pinSource_) return out;
  for (auto& pin : pinSource_()) {
    const Point at = model_.pointForCoordinate(model_.nearestEquivalent(pin.coordinate));
    out.push_back({std::move(pin), at});
  }
  return out;
}

std::vector<MapTileLayer::Tile> MapView::placedTiles() {
  // Any change since the last request, including a resize, triggers a new one before tiles are
  // reported.
  if (model_.center() != requestedCenter_ || model_.zoom() != requestedZoom_ ||
      model_.viewSize().width != requestedSize_.width ||
      model_.viewSize().height != requestedSize_.height) {
    reloadTiles();
  }
  if (tiles_) return tiles_->placedTiles(model_);
  // Without a tile layer, every visible tile is reported as loading, so the host draws its grid
  // everywhere.
  std::vector<MapTileLayer::Tile> out;
  for (const auto& placed : model_.visibleTiles()) {
    out.push_back({placed, MapTileLayer::State::kLoading, nullptr});
  }
  return out;
}

std::optional<MapPin> MapView::pinAt(Point p) const {
  const auto pins = placedPins();
  // Drawn in order, so the last one is on top.
  for (auto it = pins.rbegin(); it != pins.rend(); ++it) {
    if (std::hypot(it->at.x - p.x, it->at.y - p.y) <= kPinRadius) return it->pin;
  }
  return std::nullopt;
}

void MapView::beginDrag() {
  dragging_ = true;
  dragged_ = {0, 0};
  if (callbacks_.gestureBegan) callbacks_.gestureBegan();
}

void MapView::dragBy(double dx, double dy) {
  // A drag reported without beginDrag() still starts one, so gestureBegan fires once and dragged_
  // starts from zero.
  if (!dragging_) beginDrag();
  dragged_.x += dx;
  dragged_.y += dy;
  model_.pan(dx, dy);
  moved();
}

void MapView::endDrag(Point velocity) {
  if (!dragging_) return;
  dragging_ = false;
  if (callbacks_.panEnded) callbacks_.panEnded(dragged_, velocity);
}

void MapView::zoomBy(double factor, Point anchor) {
  // The negated comparison rejects zero, negative and NaN factors, and 1 is rejected too, so no
  // callbacks fire for a zoom that changes nothing.
  if (!(factor > 0) || factor == 1) return;
  if (callbacks_.gestureBegan) callbacks_.gestureBegan();
  model_.zoomBy(factor, anchor);
  moved();
  if (callbacks_.zoomEnded) callbacks_.zoomEnded(factor);
}

void MapView::reloadTiles() {
  requestedCenter_ = model_.center();
  requestedZoom_ = model_.zoom();
  requestedSize_ = model_.viewSize();
  if (tiles_) tiles_->update(model_);
}

void MapView::moved() {
  reloadTiles();
  if (callbacks_.regionChanged) callbacks_.regionChanged();
}

bool MapView::handleTap(Point p) {
  if (auto pin = pinAt(p); pin && callbacks_.pinTapped) callbacks_.pinTapped(pin->key);
  // A tap is consumed even when no pin is hit.
  return true;
}

bool MapView::handleScroll(Point p, double dy) {
  // The wheel maps exponentially: dy = -240 gives exp2(1) = 2, twice as close, and dy = +240 gives
  // 0.5.
  zoomBy(std::exp2(-dy * kWheelZoomPerPoint), p);
  return true;
}

}  // namespace kv::ui
