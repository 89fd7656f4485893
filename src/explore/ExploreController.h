// ExploreController: what the explore screen does, without drawing it. It shows the published
// panoramas and missions around a place as pins on a ClusteringMapView or as a list, asks the
// service for the items inside the visible map after the map has settled, keeps at most a fixed
// number of pins (100, 200 on a tablet), searches places by name, and centres on the user.
// The phone and tablet screens own one and show its state; the command line drives one too.
//
// When to load (the debounce): every gesture start cancels the scheduled load; a pan loads only
// once the accumulated drag passes a sixth of the map's width or is released faster than 1000
// points per second, after 1 + speed / diagonal * k seconds (k = 0.1, 0.2 on a tablet), so that a
// fling has come to rest; a pinch loads once the accumulated scale leaves [0.7, 1.5], taps at
// once, each after 1 second; pull-to-refresh loads now.
//
// The explore feed of several requests: only the answer of the latest request is used; an
// earlier one that arrives late is dropped.
//
// Lives on the main thread; owned by its screen. Its collaborators outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "explore/ClusteringMapView.h"
#include "platform/Timer.h"
#include "service/api/ErrorCache.h"
#include "service/api/ItemCache.h"

namespace kv::explore {

using ItemPtr = std::shared_ptr<service::ItemCache>;

// The user's position (the location manager).
class ExploreLocationSource {
 public:
  virtual ~ExploreLocationSource() = default;
  // The last known position, if any.
  virtual std::optional<Coordinate> anyLocation() = 0;
  virtual bool locationAvailable() = 0;
  // One fix; exactly one of the handlers runs, on the main thread.
  virtual void acquireLocation(std::function<void(Coordinate)> onFix,
                               std::function<void(const std::string& error)> onError) = 0;
};

// A place found by name.
struct Place {
  std::string name;
  Coordinate coordinate;
  double radiusMeters = 0;
};

// Geocoding failures the search shows with their own text.
enum GeocodeErrorCode : int {
  kGeocodeNetwork = 2,
  kGeocodeNotFound = 8,
  kGeocodePartialResult = 9,
  kGeocodeCanceled = 10,
};
struct GeocodeError {
  int code = 0;
  std::string description;
};

// Place search by name (the gazetteer).
class PlaceSearch {
 public:
  virtual ~PlaceSearch() = default;
  // Runs `onDone` once on the main thread: the places found, best first, or an error.
  virtual void geocodeAddressString(
      const std::string& text,
      std::function<void(std::vector<Place> places, std::optional<GeocodeError> error)> onDone) = 0;
};

// The explore feed request (ItemCache::exploreFeedWithUserLocation by default).
using ExploreFeed = std::function<void(
    std::optional<Coordinate> userLocation, Coordinate nw, Coordinate se, int zoomLevel,
    service::ItemCache::ListSuccess onSuccess, service::ItemCache::Failure onFailure)>;

struct ExploreOptions {
  bool tablet = false;
  ExploreFeed feed;  // empty: the service's explore feed
  // Failures of the feed (the error manager's handleError).
  std::function<void(const service::ErrorCache&)> onError;
  // Alerts (title, message, one "OK" button).
  std::function<void(const std::string& title, const std::string& message)> onAlert;
  // A load started or ended (the screen redraws its list, placeholder and activity).
  std::function<void()> onLoadingChanged;
};

// A row of the list mode.
struct ExploreRow {
  std::string reuseIdentifier;  // "PanoramaCell" or "MissionCell"
  std::string title;
  std::string subtitle;  // distance and place
  ItemPtr item;
};

class ExploreController : public ClusteringMapViewDelegate {
 public:
  enum class DisplayType { kMap, kList };
  enum class Gesture { kPan, kPinch, kDoubleTap, kTwoFingerTap };
  static constexpr double kRowHeight = 55;

  // `location` and `places` may be null (no position, no search). Not owned; outlive this.
  ExploreController(platform::RunLoop& loop, ClusteringMapView& mapView,
                    ExploreLocationSource* location, PlaceSearch* places, ExploreOptions options);
  ~ExploreController() override;

  // --- Loading ----------------------------------------------------------------------------------
  void loadItems();
  void loadItemsWithDelay(double seconds);
  void stopLoadingItems();
  bool isLoadScheduled() const { return scheduled_.isRunning(); }
  bool isReloading() const { return reloading_; }
  int activityLevel() const { return activityLevel_; }
  bool isActivityVisible() const { return activityLevel_ > 0; }
  // "No results found." when the last answer was empty and nothing is loading.
  std::optional<std::string> placeholderText() const;

  // --- Gestures on the map (the host reports them) ---------------------------------------------
  void gestureBegan(Gesture gesture);
  // Pan: translation and release velocity in points (per second). Pinch: the gesture's scale.
  void panEnded(ui::Point translation, ui::Point velocity);
  void pinchEnded(double scale);
  void tapEnded();
  void pullToRefresh() { loadItems(); }
  ui::Point gestureRecognizerTranslate() const { return translate_; }
  double gestureRecognizerScale() const { return scale_; }

  // --- Places -----------------------------------------------------------------------------------
  // The first appearance locates the user; later loads come from gestures and searches.
  void viewDidAppear();
  void locateUser();
  bool isLocating() const { return locating_; }
  bool locateButtonVisible() const;
  void search(const std::string& text);
  void searchCanceled();

  // --- Display
  // ------------------------------------------------------------------------------------
  void setDisplayType(DisplayType type);
  DisplayType displayType() const { return displayType_; }
  std::vector<ExploreRow> rows() const;

  // --- Items
  // --------------------------------------------------------------------------------------
  const std::vector<ItemPtr>& listItems() const { return listItems_; }
  const std::vector<ItemPtr>& mapItems() const { return mapItems_; }
  int pinLimit() const { return options_.tablet ? 200 : 100; }
  // The pin cap after an answer (public for the command line, which shows a single answer).
  void filterAnnotationsWithItems(const std::vector<ItemPtr>& items);

  // ClusteringMapViewDelegate
  std::unique_ptr<PinView> viewForAnnotation(ClusteringMapView& map,
                                             ClusteredAnnotation& annotation) override;

 private:
  void exploreFeed();
  void itemsLoadingWillStart();
  void itemsLoadingDidEnd();
  void alert(const std::string& title, const std::string& message);

  platform::RunLoop& loop_;
  ClusteringMapView& mapView_;
  ExploreLocationSource* location_;
  PlaceSearch* places_;
  ExploreOptions options_;

  std::vector<ItemPtr> mapItems_;
  std::unordered_set<std::string> mapItemIds_;
  std::vector<ItemPtr> listItems_;
  bool reloading_ = false;
  bool showPlaceholder_ = false;
  int activityLevel_ = 0;
  ui::Point translate_{0, 0};
  double scale_ = 1.0;
  bool hasLocatedUser_ = false;
  bool locating_ = false;
  DisplayType displayType_ = DisplayType::kMap;
  std::uint64_t feedGeneration_ = 0;
  platform::OneShotTimer scheduled_;
  WeakFactory<ExploreController> weak_{this};  // keep last
};

// The explore feed box of a map view: the coordinates of its top-left and bottom-right points,
// longitudes wrapped into [-180, 180] (a box across the 180th meridian has nwLng > seLng; a view
// wider than the world gives -180 and 180).
std::pair<Coordinate, Coordinate> feedCorners(const ClusteringMapView& mapView);

}  // namespace kv::explore
