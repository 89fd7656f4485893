/*
 * Implements the explore controller. feedCorners turns the map view's corners into the feed's box.
 * exploreFeed sends that box with the user's position and zoom level, and tags each request with a
 * generation so that only the newest answer is applied. filterAnnotationsWithItems then adds the
 * new pins and drops old ones to stay within pinLimit. Gesture ends add up pan translation and
 * pinch scale and arm the one-shot timer that later calls exploreFeed; every gesture start disarms
 * it. Location fixes and place searches move the map with setRegion and then schedule a load;
 * their callbacks hold a weak pointer and return once the controller is gone.
 */
#include "explore/ExploreController.h"

#include <algorithm>
#include <cmath>

#include "platform/Analytics.h"
#include "platform/Localization.h"

namespace kv::explore {

using platform::L;

namespace {

constexpr double kMetersPerDegree = 111319.49079327357;  // along a meridian (and the equator)
constexpr double kPi = 3.14159265358979323846;

// Maps any longitude into [-180, 180). std::fmod keeps the sign of its dividend, so a negative
// remainder is shifted up by 360. Examples: 190 gives fmod(370, 360) = 10, so -170; -190 gives
// -10, then 350, so 170; 180 gives 0, so -180.
double wrap(double lng) {
  double w = std::fmod(lng + 180.0, 360.0);
  if (w < 0) w += 360.0;
  return w - 180.0;
}

}  // namespace

std::pair<Coordinate, Coordinate> feedCorners(const ClusteringMapView& mapView) {
  const ui::Size size = mapView.map().viewSize();
  Coordinate nw = mapView.coordinateForPoint({0, 0});
  Coordinate se = mapView.coordinateForPoint({size.width, size.height});
  // A span of 360 degrees or more means the view shows the whole world, and wrapping the corners
  // separately would give an arbitrary pair, so the full range is sent.
  if (se.longitude - nw.longitude >= 360.0) {
    nw.longitude = -180.0;
    se.longitude = 180.0;
  } else {
    nw.longitude = wrap(nw.longitude);
    se.longitude = wrap(se.longitude);
    // wrap turns 180 into -180. With nw at -10 and the right edge exactly on the meridian, se
    // would be -180 < nw and read as a box across the meridian.
    if (se.longitude == -180.0) se.longitude = 180.0;
  }
  return {nw, se};
}

ExploreController::ExploreController(platform::RunLoop& loop, ClusteringMapView& mapView,
                                     ExploreLocationSource* location, PlaceSearch* places,
                                     ExploreOptions options)
    : loop_(loop),
      mapView_(mapView),
      location_(location),
      places_(places),
      options_(std::move(options)),
      scheduled_(loop) {
  // An empty feed in the options means the service's explore feed.
  if (!options_.feed) options_.feed = &service::ItemCache::exploreFeedWithUserLocation;
  // Makes the map call viewForAnnotation below for every pin view.
  mapView_.setDelegate(weak_.get());
  // The map starts around the last known position.
  if (location_) {
    // Only moves the map; the first load comes from viewDidAppear through locateUser.
    if (auto here = location_->anyLocation()) mapView_.setRegion(*here, {0.3, 0.3}, false);
  }
}

// The scheduled timer callback captures a raw this, so it is stopped before the controller goes
// away.
ExploreController::~ExploreController() { stopLoadingItems(); }

// --- Loading -----------------------------------------------------------------------------------

void ExploreController::loadItems() {
  stopLoadingItems();
  exploreFeed();
}

void ExploreController::loadItemsWithDelay(double seconds) {
  scheduled_.start(std::chrono::duration_cast<platform::Duration>(platform::Seconds(seconds)),
                   [this] { exploreFeed(); });
}

void ExploreController::stopLoadingItems() { scheduled_.stop(); }

void ExploreController::exploreFeed() {
  const auto [nw, se] = feedCorners(mapView_);
  std::optional<Coordinate> here;
  if (location_) here = location_->anyLocation();
  itemsLoadingWillStart();
  // The counter is raised before the request goes out. Example: requests 1 and 2 are in flight,
  // and 1 answers after 2 started, so 1 != 2 and its items are dropped.
  const std::uint64_t generation = ++feedGeneration_;
  options_.feed(
      here, nw, se, mapView_.currentZoomLevel(),
      [weak = weak_.get(), generation](std::vector<ItemPtr> items) {
        ExploreController* self = weak.get();
        if (!self) return;
        if (generation != self->feedGeneration_) {  // a later request is under way
          // A dropped answer still gives back the activity count that itemsLoadingWillStart took
          // for it. reloading_ and the placeholder stay with the newer request.
          --self->activityLevel_;
          if (self->options_.onLoadingChanged) self->options_.onLoadingChanged();
          return;
        }
        // The list shows the whole answer; the map shows only what the pin cap lets through.
        self->listItems_ = items;
        self->filterAnnotationsWithItems(items);
        self->itemsLoadingDidEnd();
      },
      [weak = weak_.get(), generation](const service::ErrorCache& error) {
        ExploreController* self = weak.get();
        if (!self) return;
        if (generation != self->feedGeneration_) {
          --self->activityLevel_;
          if (self->options_.onLoadingChanged) self->options_.onLoadingChanged();
          return;
        }
        // On failure listItems_ keeps the previous answer, so the placeholder reflects the last
        // successful one.
        self->itemsLoadingDidEnd();
        if (self->options_.onError) self->options_.onError(error);
      });
}

void ExploreController::itemsLoadingWillStart() {
  reloading_ = true;
  showPlaceholder_ = false;
  // Counts requests in flight, so overlapping loads keep the activity indicator up until each one
  // has answered or been dropped.
  ++activityLevel_;
  if (options_.onLoadingChanged) options_.onLoadingChanged();
}

void ExploreController::itemsLoadingDidEnd() {
  reloading_ = false;
  // The placeholder appears only after an empty answer; itemsLoadingWillStart clears it, so
  // nothing shows while a load runs.
  showPlaceholder_ = listItems_.empty();
  activityLevel_ = std::max(0, activityLevel_ - 1);
  if (options_.onLoadingChanged) options_.onLoadingChanged();
}

std::optional<std::string> ExploreController::placeholderText() const {
  if (reloading_ || !showPlaceholder_) return std::nullopt;
  return L("No results found.");
}

// --- Pin cap -----------------------------------------------------------------------------------

void ExploreController::filterAnnotationsWithItems(const std::vector<ItemPtr>& items) {
  const int limit = pinLimit();
  std::vector<ItemPtr> newItems;
  std::unordered_set<std::string> newIds;
  for (const auto& item : items) {
    if (!item) continue;
    std::string id = itemIdentity(*item);
    // Skips items already pinned and repeats within the same answer, both by itemIdentity.
    if (mapItemIds_.count(id) || !newIds.insert(id).second) continue;
    newItems.push_back(item);
  }
  // Pins over the cap after adding. Example: 90 on the map, 30 new, limit 100 gives 20 to drop; it
  // is negative when there is room.
  long excess = static_cast<long>(mapItems_.size() + newItems.size()) - limit;

  // Pins to drop, in four passes: merged outside the view, merged inside, single outside,
  // single inside; each pass in the map's order, stopping as soon as nothing is in excess.
  std::vector<std::shared_ptr<ClusteredAnnotation>> marked;
  std::unordered_set<std::string> removedIds;
  for (int pass = 0; pass < 4 && excess > 0; ++pass) {
    // Pass 0 is merged and outside, 1 merged and inside, 2 single and outside, 3 single and
    // inside.
    const bool merged = pass < 2;
    const bool inside = pass % 2 == 1;
    for (const auto& a : mapView_.annotations()) {
      if (excess <= 0) break;
      auto* annotation = dynamic_cast<Annotation*>(a.get());
      // Only Annotation pins that carry an item can be dropped; other annotation types stay.
      if (!annotation || !annotation->item) continue;
      if (a->isClusterAnnotation() != merged || mapView_.isVisible(a->coordinate) != inside)
        continue;
      std::string id = itemIdentity(*annotation->item);
      // Two pins of one item count once.
      if (!removedIds.insert(id).second) continue;
      marked.push_back(a);
      --excess;
    }
  }
  // More new items than the cap can take even with every old pin gone: the service lists the
  // most relevant first, so the tail of the answer waits for a closer view.
  if (excess > 0) newItems.resize(newItems.size() - std::min<std::size_t>(excess, newItems.size()));

  // The view, mapItems_ and mapItemIds_ lose the same identities, keeping the id set in step with
  // the item list.
  mapView_.removeAnnotations(marked);
  std::erase_if(mapItems_,
                [&](const ItemPtr& item) { return removedIds.count(itemIdentity(*item)) != 0; });
  for (const auto& id : removedIds) mapItemIds_.erase(id);
  std::vector<std::shared_ptr<ClusteredAnnotation>> added;
  added.reserve(newItems.size());
  for (const auto& item : newItems) {
    mapItems_.push_back(item);
    mapItemIds_.insert(itemIdentity(*item));
    added.push_back(std::make_shared<Annotation>(item));
  }
  // Adding to the map view creates pin views and clusters them.
  mapView_.addAnnotations(added);
}

// --- Gestures ----------------------------------------------------------------------------------

void ExploreController::gestureBegan(Gesture) { stopLoadingItems(); }

void ExploreController::panEnded(ui::Point translation, ui::Point velocity) {
  // Translation builds up across pans until a load is scheduled; scale_ does the same for pinches.
  translate_.x += translation.x;
  translate_.y += translation.y;
  const ui::Size size = mapView_.map().viewSize();
  const double speed = std::hypot(velocity.x, velocity.y);
  // On a 320 x 480 map the drag threshold is about 53 points. A release at 1500 points per second
  // over the 577-point diagonal gives 1 + 2.6 * 0.1 = 1.26 s on a phone.
  if (std::max(std::abs(translate_.x), std::abs(translate_.y)) > size.width / 6 || speed > 1000) {
    translate_ = {0, 0};
    const double diagonal = std::hypot(size.width, size.height);
    const double k = options_.tablet ? 0.2 : 0.1;
    // The diagonal check keeps a zero-sized view from dividing by zero.
    loadItemsWithDelay(1 + (diagonal > 0 ? speed / diagonal * k : 0));
  }
}

void ExploreController::pinchEnded(double scale) {
  scale_ *= scale;
  // Two pinches of 0.8 give 0.64, below 0.7, so the second one schedules a load and resets the
  // scale.
  if (std::abs(scale_) < 0.7 || std::abs(scale_) > 1.5) {
    scale_ = 1.0;
    loadItemsWithDelay(1);
  }
}

void ExploreController::tapEnded() {
  translate_ = {0, 0};
  scale_ = 1.0;
  loadItemsWithDelay(1);
}

// --- Places ------------------------------------------------------------------------------------

void ExploreController::viewDidAppear() {
  // Runs once: a failed fix also sets hasLocatedUser_, so reappearing does not try again.
  if (hasLocatedUser_ || locating_) return;
  locateUser();
}

void ExploreController::locateUser() {
  if (!location_) {
    // Without a location source, the current region loads at once.
    loadItems();
    return;
  }
  locating_ = true;
  location_->acquireLocation(
      [weak = weak_.get()](Coordinate fix) {
        ExploreController* self = weak.get();
        if (!self) return;
        self->locating_ = false;
        self->hasLocatedUser_ = true;
        self->mapView_.setUserLocation(fix);
        // Centres a 0.3 by 0.3 degree region on the fix, then loads after 1 second, as after a
        // gesture.
        self->mapView_.setRegion(fix, {0.3, 0.3}, true);
        self->loadItemsWithDelay(1);
      },
      [weak = weak_.get()](const std::string&) {
        ExploreController* self = weak.get();
        if (!self) return;
        self->locating_ = false;
        self->hasLocatedUser_ = true;
        self->alert(L("Location unavailable"), L("Please try again later."));
        // A failed fix alerts, then loads the current region at once.
        self->loadItems();
      });
}

bool ExploreController::locateButtonVisible() const {
  return displayType_ == DisplayType::kMap && location_ && location_->locationAvailable();
}

void ExploreController::search(const std::string& text) {
  platform::Analytics::shared().logEvent("EXPLORE-SEARCH", {{"searched-term", text}});
  if (!places_) {
    alert(L("An error occurred."), L("No results found."));
    return;
  }
  places_->geocodeAddressString(
      text, [weak = weak_.get()](std::vector<Place> found, std::optional<GeocodeError> error) {
        ExploreController* self = weak.get();
        if (!self) return;
        if (error || found.empty()) {
          std::string message = L("No results found.");
          if (error) {
            // Codes without a case here, such as kGeocodeNetwork, show the error's own
            // description.
            switch (error->code) {
              case kGeocodeCanceled:
                message = L("Request was canceled.");
                break;
              case kGeocodePartialResult:
                message = L("Only partial result available.");
                break;
              case kGeocodeNotFound:
                message = L("No results found.");
                break;
              default:
                message = error->description;
                break;
            }
          }
          self->alert(L("An error occurred."), message);
          return;
        }
        const Place& place = found.front();
        // Both extents equal the place's radius.
        const double latDelta = place.radiusMeters / kMetersPerDegree;
        const double cosLat = std::max(0.01, std::cos(place.coordinate.latitude * kPi / 180.0));
        self->mapView_.setRegion(place.coordinate, {latDelta, latDelta / cosLat}, true);
        self->loadItemsWithDelay(1);
      });
}

void ExploreController::searchCanceled() {
  platform::Analytics::shared().logEvent("EXPLORE-SEARCH-CANCELED");
}

// --- Display -----------------------------------------------------------------------------------

void ExploreController::setDisplayType(DisplayType type) {
  // Choosing the current type again logs nothing.
  if (type == displayType_) return;
  displayType_ = type;
  platform::Analytics::shared().logEvent(
      "EXPLORE-DISPLAY-TYPE-CHANGED",
      {{"action-destination", type == DisplayType::kMap ? "Map" : "List"}});
}

std::vector<ExploreRow> ExploreController::rows() const {
  std::vector<ExploreRow> rows;
  rows.reserve(listItems_.size());
  for (const auto& item : listItems_) {
    // Every item that is not a panorama gets a MissionCell row.
    const bool panorama = item->annotationType == service::ItemCache::kPanoramaAnnotation;
    rows.push_back({panorama ? "PanoramaCell" : "MissionCell", item->title.value_or(""),
                    item->location.displayDistanceTitle(), item});
  }
  return rows;
}

std::unique_ptr<PinView> ExploreController::viewForAnnotation(ClusteringMapView& map,
                                                              ClusteredAnnotation& annotation) {
  auto* a = dynamic_cast<Annotation*>(&annotation);
  // Annotation types other than Annotation get no pin view from here.
  if (!a) return nullptr;
  // Views from the map's reuse queue are reused first; all fields are set again because a dequeued
  // view keeps the previous pin's values.
  auto view = map.dequeueReusableAnnotationViewWithIdentifier("AnnotationView");
  if (!view) view = std::make_unique<PinView>();
  view->reuseIdentifier = "AnnotationView";
  view->image = a->image();
  view->canShowCallout = true;
  view->hasRightCalloutButton = true;
  view->hasLeftCalloutButton = a->isPanorama();
  return view;
}

void ExploreController::alert(const std::string& title, const std::string& message) {
  // Without an onAlert handler the alert is dropped.
  if (options_.onAlert) options_.onAlert(title, message);
}

}  // namespace kv::explore
