/*
 * Keeps every pin in annotations_ and makes a hidden PinView for each one once it first comes on
 * screen. updatePinClusters sorts the pins into square screen cells of `distance` points. The
 * first pin in a cell leads it, and later ones slide onto the leader and are hidden when they
 * arrive. Running slides sit in slides_, and each pin's slideIndex_ points into that table. The
 * frames_ timer calls step, which eases every slide and stops once none remain. Removed pins give
 * their views to reuseQueue_.
 */
#include "explore/ClusteringMapView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::explore {
namespace {

ui::GeoCoordinate toUi(Coordinate c) { return {c.latitude, c.longitude}; }
Coordinate fromUi(ui::GeoCoordinate c) { return {c.latitude, c.longitude}; }

}  // namespace

// Packs the bit patterns of the two float coordinates into one 64-bit value and hashes that.
std::size_t ClusteringMapView::CellHash::operator()(const Cell& c) const {
  std::uint32_t x, y;
  std::memcpy(&x, &c.x, 4);
  std::memcpy(&y, &c.y, 4);
  return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(x) << 32) | y);
}

ClusteringMapView::ClusteringMapView(platform::RunLoop& loop, ui::Size size)
    : loop_(loop), map_(size), frames_(loop) {}

ClusteringMapView::~ClusteringMapView() {
  // Pins can outlive this view, so their indices are reset to the no-slide marker.
  for (auto& s : slides_) s.pin->slideIndex_ = static_cast<std::size_t>(-1);
}

ClusteringMapView::Slide* ClusteringMapView::slideOf(const ClusteredAnnotation& annotation) {
  const std::size_t i = annotation.slideIndex_;
  // The stored index counts only when that slot holds this very pin; a stale index or -1 means no
  // slide.
  return i < slides_.size() && slides_[i].pin.get() == &annotation ? &slides_[i] : nullptr;
}

// Swap-remove: the last slide fills the gap and its pin's index is updated, so slide order is not
// kept.
void ClusteringMapView::endSlide(std::size_t index) {
  slides_[index].pin->slideIndex_ = static_cast<std::size_t>(-1);
  if (index + 1 != slides_.size()) {
    slides_[index] = std::move(slides_.back());
    slides_[index].pin->slideIndex_ = index;
  }
  slides_.pop_back();
}

void ClusteringMapView::addAnnotation(std::shared_ptr<ClusteredAnnotation> annotation) {
  addAnnotations({std::move(annotation)});
}

void ClusteringMapView::addAnnotations(
    const std::vector<std::shared_ptr<ClusteredAnnotation>>& annotations) {
  annotations_.insert(annotations_.end(), annotations.begin(), annotations.end());
  // Pins off screen are stored but get no view, and clustering reruns only when new views were
  // made.
  if (addViewsForVisibleAnnotations()) updatePinClusters();
}

void ClusteringMapView::removeAnnotations(
    const std::vector<std::shared_ptr<ClusteredAnnotation>>& annotations) {
  if (annotations.empty()) return;
  std::unordered_set<const ClusteredAnnotation*> gone;
  for (const auto& a : annotations) gone.insert(a.get());
  std::erase_if(annotations_, [&](const auto& a) { return gone.count(a.get()) != 0; });
  for (const auto& a : annotations) {
    // Keyed by printed position, so the entry is erased only if it is this very pin and not
    // another at the same key.
    if (auto it = visiblePins_.find(a->getKey()); it != visiblePins_.end() && it->second == a)
      visiblePins_.erase(it);
    if (const Slide* s = slideOf(*a)) endSlide(static_cast<std::size_t>(s - slides_.data()));
    // The view is cleared and queued, so it can be handed out again by its reuseIdentifier.
    if (auto v = views_.find(a.get()); v != views_.end()) {
      v->second->annotation = nullptr;
      v->second->hidden = true;
      v->second->enabled = false;
      reuseQueue_.push_back(std::move(v->second));
      views_.erase(v);
    }
  }
  std::erase_if(coordDict_, [&](const auto& kv) { return gone.count(kv.second.get()) != 0; });
}

PinView* ClusteringMapView::viewForAnnotation(const ClusteredAnnotation& annotation) const {
  auto it = views_.find(&annotation);
  return it == views_.end() ? nullptr : it->second.get();
}

std::unique_ptr<PinView> ClusteringMapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::string& id) {
  // Linear search; the first view with a matching identifier wins, and nullptr is returned when
  // none matches.
  for (auto it = reuseQueue_.begin(); it != reuseQueue_.end(); ++it) {
    if ((*it)->reuseIdentifier == id) {
      auto view = std::move(*it);
      reuseQueue_.erase(it);
      return view;
    }
  }
  return nullptr;
}

void ClusteringMapView::setUserLocation(std::optional<Coordinate> location) {
  // The user pin is kept in annotations_ but skipped by view creation and clustering.
  if (userLocation_) {
    removeAnnotations({userLocation_});
    userLocation_.reset();
  }
  if (location) {
    userLocation_ = std::make_shared<UserLocationAnnotation>(*location);
    annotations_.push_back(userLocation_);
  }
}

void ClusteringMapView::setRegion(Coordinate center, ui::GeoSpan span, bool animated) {
  if (auto* d = delegate_.get()) d->regionWillChangeAnimated(*this, animated);
  map_.setRegion(toUi(center), span);
  regionDidChange(animated);
}

void ClusteringMapView::regionDidChange(bool animated) {
  const bool added = addViewsForVisibleAnnotations();
  // A zoom change reclusters everything; otherwise clustering runs only when new views appeared.
  if (zoomLevel_ != currentZoomLevel()) {
    mapViewDidZoom();
  } else if (added) {
    updatePinClusters();
  }
  if (auto* d = delegate_.get()) d->regionDidChangeAnimated(*this, animated);
}

void ClusteringMapView::mapViewDidZoom() {
  if (zoomLevel_ == currentZoomLevel()) return;
  updatePinClusters();  // stores the new zoom level
}

ui::Point ClusteringMapView::pointForCoordinate(Coordinate c) const {
  return map_.pointForCoordinate(map_.nearestEquivalent(toUi(c)));
}

Coordinate ClusteringMapView::coordinateForPoint(ui::Point p) const {
  return fromUi(map_.coordinateForPoint(p));
}

bool ClusteringMapView::isVisible(Coordinate c) const {
  const ui::Point p = pointForCoordinate(c);
  const ui::Size s = map_.viewSize();
  // Edges count as visible.
  return p.x >= 0 && p.y >= 0 && p.x <= s.width && p.y <= s.height;
}

ClusteringMapView::Cell ClusteringMapView::cellFor(const ClusteredAnnotation& annotation) const {
  const ui::Point p = pointForCoordinate(annotation.coordinate);
  const float d = static_cast<float>(distance);
  // With distance 40, point (95, 61) gives 2.375 and 1.525, both rounded to 2, so the cell is (80,
  // 80); points within about 20 of a cell's corner share it.
  return {std::round(static_cast<float>(p.x) / d) * d, std::round(static_cast<float>(p.y) / d) * d};
}

bool ClusteringMapView::addViewsForVisibleAnnotations() {
  std::vector<PinView*> added;
  for (const auto& a : annotations_) {
    if (a->isUserLocation() || views_.count(a.get()) || !isVisible(a->coordinate)) continue;
    std::unique_ptr<PinView> view;
    if (auto* d = delegate_.get()) view = d->viewForAnnotation(*this, *a);
    if (!view) view = std::make_unique<PinView>();
    // Only the clustering reveals a pin.
    view->hidden = true;
    view->enabled = false;
    view->annotation = a;
    added.push_back(view.get());
    views_[a.get()] = std::move(view);
  }
  // Returns whether any view was made, and the delegate hears only about new ones.
  if (added.empty()) return false;
  if (auto* d = delegate_.get()) d->didAddAnnotationViews(*this, added);
  return true;
}

void ClusteringMapView::updatePinClusters() {
  const platform::Duration now = loop_.clock().monotonic();
  // Cells are rebuilt from scratch, so the order of annotations_ decides which pin leads each
  // cell.
  coordSet_.clear();
  coordDict_.clear();
  slides_.reserve(annotations_.size());
  // Pins shown before stay shown while they slide into a leader; only hideMerged hides them at the
  // end.
  for (const auto& [key, pin] : visiblePins_) {
    if (PinView* v = viewForAnnotation(*pin)) {
      v->hidden = false;
      v->enabled = true;
    }
  }
  for (const auto& a : annotations_) {
    if (a->isUserLocation()) continue;
    const Cell cell = cellFor(*a);
    auto [it, isNew] = coordDict_.try_emplace(cell);
    if (!isNew) {
      // Another pin shows this cell: slide into it, then hide.
      const auto& leader = it->second;
      // The leader's current coordinate, which may itself still be mid-slide.
      a->clusterCoordinate = leader->coordinate;
      leader->addChild(a);
      // A merged pin leads nothing, so any children it had are dropped.
      a->removeAllChildren();
      slide(a, a->clusterCoordinate, true, now);
    } else {
      it->second = a;
      coordSet_.insert(cell);
      if (PinView* v = viewForAnnotation(*a)) {
        visiblePins_[a->getKey()] = a;
        v->hidden = false;
        v->enabled = true;
      }
      // Slide out of the place it was merged at (or stay at its own place).
      a->coordinate = a->clusterCoordinate;
      a->clusterCoordinate = a->coordinate;
      a->removeAllChildren();
      slide(a, a->actualCoordinate, false, now);
    }
  }
  // Stored so regionDidChange and mapViewDidZoom can tell a later zoom change.
  zoomLevel_ = currentZoomLevel();
}

void ClusteringMapView::slide(const std::shared_ptr<ClusteredAnnotation>& annotation, Coordinate to,
                              bool hideWhenDone, platform::Duration now) {
  const Coordinate from = annotation->coordinate;
  Slide* running = slideOf(*annotation);
  // A merging pin starts a slide even with zero distance, so step still hides it on the next
  // frame.
  if (!hideWhenDone && from.latitude == to.latitude && from.longitude == to.longitude) {
    // Nothing to move and nothing to finish.
    if (running) endSlide(static_cast<std::size_t>(running - slides_.data()));
    return;
  }
  // The short way across the 180th meridian.
  double dl = to.longitude - from.longitude;
  // From 170 to -170: dl = -340, round(-0.944) = -1, so dl = 20 and the eased target is 190;
  // `target` keeps -170 for the final snap.
  dl -= 360.0 * std::round(dl / 360.0);
  // A new slide replaces the pin's earlier one, and with it what that one was to do at its end.
  if (!running) {
    // The new slot's index is recorded before the append, so slideOf finds it.
    annotation->slideIndex_ = slides_.size();
    running = &slides_.emplace_back();
    running->pin = annotation;
  }
  running->from = from;
  running->to = {to.latitude, from.longitude + dl};
  running->target = to;
  running->start = now;
  running->hideWhenDone = hideWhenDone;
  // A single timer serves all slides and ticks every kFrameSeconds.
  if (!frames_.isRunning()) {
    frames_.start(std::chrono::duration_cast<platform::Duration>(platform::Seconds(kFrameSeconds)),
                  [this] { step(); });
  }
}

void ClusteringMapView::hideMerged(const std::shared_ptr<ClusteredAnnotation>& pin) {
  if (PinView* v = viewForAnnotation(*pin)) {
    v->hidden = true;
    v->enabled = false;
  }
  if (auto found = visiblePins_.find(pin->getKey());
      found != visiblePins_.end() && found->second == pin)
    visiblePins_.erase(found);
  // Putting the hidden pin back at its actual coordinate means later cellFor calls use its true
  // place.
  pin->coordinate = pin->actualCoordinate;
}

void ClusteringMapView::step() {
  const double now = std::chrono::duration<double>(loop_.clock().monotonic()).count();
  std::vector<std::shared_ptr<ClusteredAnnotation>> merged;
  for (std::size_t i = 0; i < slides_.size();) {
    Slide& s = slides_[i];
    const double t =
        interval <= 0 ? 1.0 : (now - std::chrono::duration<double>(s.start).count()) / interval;
    if (t >= 1.0) {
      s.pin->coordinate = s.target;
      if (s.hideWhenDone) merged.push_back(s.pin);
      // After swap-remove the last slide sits at i, so i is not advanced.
      endSlide(i);  // the last entry moves here: look at index i again
      continue;
    }
    // Smoothstep: t = 0.25 gives 0.15625, t = 0.5 gives 0.5, and t = 0.75 gives 0.84375.
    const double e = t * t * (3 - 2 * t);  // ease in and out
    s.pin->coordinate = {s.from.latitude + (s.to.latitude - s.from.latitude) * e,
                         s.from.longitude + (s.to.longitude - s.from.longitude) * e};
    ++i;
  }
  // slide() restarts the timer when a new slide is added.
  if (slides_.empty()) frames_.stop();
  // Merged pins are hidden only after the loop, once every slide has been advanced.
  for (const auto& pin : merged) hideMerged(pin);
}

}  // namespace kv::explore
