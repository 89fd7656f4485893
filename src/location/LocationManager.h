// LocationManager: the application's single source of position. It runs the location source at a
// coarse accuracy (3 km), keeps the last good fix, answers where the user is even without one (a
// predefined place picked once per run), queues the callers that must wait for a fix (answered
// once each: on the fix, on a failure or after 45 seconds), reports a few randomised positions
// near the user to the service whenever the application becomes active, and names the stored
// places of panoramas and missions in the background by reverse geocoding, one at a time, oldest
// first.
//
// Created once by AppDelegate, which owns it; screens and commands receive it.
// Lives on the main thread: source callbacks, geocoder answers, service answers, timers and
// notifications all arrive there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/LocationSource.h"
#include "platform/NotificationCenter.h"
#include "platform/Result.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "platform/WeakPtr.h"
#include "service/api/ReverseGeocoder.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"

namespace kv::platform {
class UserDefaults;
}
namespace kv::store {
class Context;
}
namespace kv::service {
class APIClient;
}

namespace kv::location {

using platform::GeoLocation;

class LocationManager : public store::FetchedResultsControllerDelegate {
 public:
  static constexpr double kDesiredAccuracyMeters = 3000;  // the three-kilometre setting
  static constexpr double kDistanceFilterMeters = 3000;
  static constexpr std::chrono::seconds kAcquireTimeout{45};

  using OnLocation = std::function<void(const GeoLocation&)>;
  using OnError = std::function<void(const Error&)>;
  using OnPlacemarks = service::ReverseGeocoder::Completion;
  using RandomSource = std::function<std::uint32_t()>;

  struct Collaborators {
    store::Context* context = nullptr;          // required; outlives this
    platform::NotificationCenter* notes = nullptr;  // required; outlives this
    platform::UserDefaults* userDefaults = nullptr;  // required; outlives this
    std::unique_ptr<platform::LocationSource> source;  // null: no location service at all
    std::vector<service::Coordinate> predefinedPlaces;  // the "Locations" resource
    // Null: the shared client / the shared geocoder at the moment of use.
    service::APIClient* api = nullptr;
    service::ReverseGeocoder* geocoder = nullptr;
    platform::RunLoop* loop = nullptr;  // null: the main run loop
    RandomSource random;                // null: a seeded 32-bit generator
  };

  explicit LocationManager(Collaborators c);
  ~LocationManager() override;
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // Location services are on and this application is not denied (not determined, restricted and
  // authorised all count as available).
  bool locationAvailable() const;
  const std::optional<GeoLocation>& currentLocation() const { return currentLocation_; }
  // The current fix when available, else the predefined place of this run.
  std::optional<GeoLocation> anyLocation();
  double latitude() const { return currentLocation_ ? currentLocation_->latitude : 0; }
  double longitude() const { return currentLocation_ ? currentLocation_->longitude : 0; }
  double accuracy() const { return kDesiredAccuracyMeters; }
  // One of the predefined places, picked at random on first use and the same for the rest of the
  // run; none when the list is empty.
  std::optional<GeoLocation> predefinedLocation();
  // Where positions come from ("GeoClue", "configuration", ...; "none" without a source).
  std::string sourceName() const;
  platform::LocationAuthorization authorizationStatus() const;

  // Both callbacks required. Available: queued, answered once later. Otherwise the completion
  // runs at once with the predefined place (an error when there is none).
  void acquireLocationWithCompletionHandler(OnLocation onLocation, OnError onError);
  void startUpdatingCurrentLocation();
  void stopUpdatingCurrentLocation();
  void updatingCurrentLocationDidFail();
  bool isUpdatingCurrentLocation() const { return serviceRunning_; }

  void reverseGeocodeLocation(const GeoLocation& fix, OnPlacemarks onDone);

  // "KVApplicationDefaultsLocationCount" positions drawn by randomLocation(); empty for <= 0.
  std::vector<service::Coordinate> locations();
  // A position at "KVApplicationDefaultsLocationRadius" / 111300 degrees from the current fix in
  // a random direction (no longitude correction for latitude).
  service::Coordinate randomLocation();

  void reportCurrentLocation();
  void reportLocationWithLocation(service::Coordinate position);
  void resumeReverseGeocodingLocations();
  void saveManagedObjectContext();

  // Location source callbacks.
  void didUpdateToLocation(const GeoLocation& fix);
  void didFailWithError(const Error& error);

  // FetchedResultsControllerDelegate
  void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject*,
                                 std::optional<std::size_t>, store::FetchedResultsChangeType,
                                 std::optional<std::size_t>) override;

  double locationManagerStartDate() const { return startDate_; }
  bool shouldReportLocation() const { return shouldReportLocation_; }
  bool isUpdatingLocation() const { return isUpdatingLocation_; }
  std::size_t waitingCallers() const { return completionHandlers_.size(); }

 private:
  service::APIClient& api() const;
  service::ReverseGeocoder* geocoder() const;
  void answerWaitingWithPredefinedPlace();

  Collaborators c_;
  platform::RunLoop& loop_;
  double startDate_ = 0;  // wall seconds
  std::optional<GeoLocation> currentLocation_;
  std::optional<GeoLocation> previousFix_;  // the last fix the source delivered
  std::optional<GeoLocation> predefinedLocation_;
  bool isUpdatingLocation_ = false;
  bool shouldReportLocation_ = false;
  bool serviceRunning_ = false;
  std::set<store::ObjectID> unnameable_;  // places no geocoding could name in this run
  std::vector<OnLocation> completionHandlers_;
  std::vector<OnError> errorHandlers_;
  platform::OneShotTimer locationTimer_;
  std::unique_ptr<store::FetchedResultsController> fetchedResultsController_;
  std::vector<platform::Subscription> observers_;
  WeakFactory<LocationManager> weak_{this};  // keep last
};

}  // namespace kv::location
