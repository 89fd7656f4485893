/*
 * Turns fixes from the location source into currentLocation_ through the filters in
 * didUpdateToLocation, and each accepted fix answers the queued handlers and any pending report.
 * Waiting callers sit in two parallel vectors and are answered once: by a fix, by a failure, by
 * the 45-second timer, or with the predefined place on refusal. Reports and place naming both go
 * through reverseGeocodeLocation, and naming walks the fetched places one at a time, guarded by
 * isUpdatingLocation_ and skipping those in unnameable_. Source, timer, geocoder and service
 * callbacks capture a weak pointer, so one that arrives after destruction does nothing.
 */
#include "location/LocationManager.h"

#include <cmath>
#include <random>

#include "location/LocationKeys.h"
#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "service/api/APIClient.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Location.h"
#include "store/LocationDescription.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"

namespace kv::location {
namespace {

// Accuracy 0 lets a made-up fix pass the negative-accuracy check and count as within
// kDesiredAccuracyMeters. The timestamp is the caller's.
GeoLocation fixAt(double latitude, double longitude, double timestamp) {
  GeoLocation fix;
  fix.latitude = latitude;
  fix.longitude = longitude;
  fix.horizontalAccuracy = 0;
  fix.timestamp = timestamp;
  return fix;
}

// The geocoder's address dictionary as the store reads it: text values only.
std::map<std::string, std::string> textAddress(const nlohmann::json& address) {
  std::map<std::string, std::string> out;
  // A non-object address gives an empty map. Inside an object, numbers, nulls and nested values
  // are dropped.
  if (!address.is_object()) return out;
  for (const auto& [key, value] : address.items()) {
    if (value.is_string()) out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace

LocationManager::LocationManager(Collaborators c)
    : c_(std::move(c)),
      loop_(c_.loop ? *c_.loop : platform::RunLoop::main()),
      locationTimer_(loop_) {
  // The default engine sits in a shared_ptr so the lambda stays copyable, as std::function
  // requires, and every copy draws from the same engine.
  if (!c_.random) {
    c_.random = [engine = std::make_shared<std::mt19937>(std::random_device{}())] {
      return static_cast<std::uint32_t>((*engine)());
    };
  }
  // 1. The location service, started at once at the coarse setting.
  if (c_.source) {
    // The handlers hold weak pointers, and the destructor also clears them, so a fix or failure
    // delivered later reaches nobody.
    auto weak = weak_.get();
    c_.source->setHandlers(
        [weak](const GeoLocation& fix) {
          if (auto* self = weak.get()) self->didUpdateToLocation(fix);
        },
        [weak](const Error& error) {
          if (auto* self = weak.get()) self->didFailWithError(error);
        });
    // No acquire timer is armed here. Only startUpdatingCurrentLocation arms it, so this first run
    // has no deadline.
    c_.source->startUpdatingLocation();
    serviceRunning_ = true;
  }
  // 2. Fixes older than this are refused.
  startDate_ = loop_.clock().wallSeconds();
  // 3. Every stored place, oldest first.
  fetchedResultsController_ = std::make_unique<store::FetchedResultsController>(
      *c_.context, store::Queries::placesRequest());
  // The delegate is set so that inserts and updates of fetched places reach
  // controllerDidChangeObject, which carries the naming chain on.
  fetchedResultsController_->setDelegate(this);
  // A failed fetch is only logged, and construction goes on.
  if (Status s = fetchedResultsController_->performFetch(); !s) {
    LOG(ERROR) << "Unresolved error " << s.error().message << " {}";
  }
  // Places an earlier run left untitled are named now, not only after the next change of a place.
  resumeReverseGeocodingLocations();
  // 5. Activation reports the position and restarts updates, as does a capture screen.
  observers_.push_back(
      c_.notes->observe(platform::kApplicationDidBecomeActiveNotification,
                        [this](const platform::Note&) { reportCurrentLocation(); }));
  // Activation is observed twice: once to report, which waits for a fix when there is none, and
  // once to restart updates and the timer.
  observers_.push_back(
      c_.notes->observe(platform::kApplicationDidBecomeActiveNotification,
                        [this](const platform::Note&) { startUpdatingCurrentLocation(); }));
  observers_.push_back(
      c_.notes->observe(kShooterInitializedNotification,
                        [this](const platform::Note&) { startUpdatingCurrentLocation(); }));
}

LocationManager::~LocationManager() {
  // The delegate is cleared so the controller, still alive until members are destroyed, cannot
  // call back into a manager being torn down.
  if (fetchedResultsController_) fetchedResultsController_->setDelegate(nullptr);
  if (c_.source) {
    c_.source->stopUpdatingLocation();
    // Null handlers stop the source from calling into this object. The source itself lives on in
    // c_ until the members go.
    c_.source->setHandlers(nullptr, nullptr);
  }
}

service::APIClient& LocationManager::api() const {
  return c_.api ? *c_.api : service::APIClient::sharedClient();
}

service::ReverseGeocoder* LocationManager::geocoder() const {
  return c_.geocoder ? c_.geocoder : service::ReverseGeocoder::shared();
}

platform::LocationAuthorization LocationManager::authorizationStatus() const {
  return c_.source ? c_.source->authorizationStatus()
                   : platform::LocationAuthorization::kNotDetermined;
}

bool LocationManager::locationAvailable() const {
  // Without a source the status is kNotDetermined, which is not a denial; it is the missing source
  // that makes this false.
  return c_.source && c_.source->locationServicesEnabled() &&
         authorizationStatus() != platform::LocationAuthorization::kDenied;
}

std::string LocationManager::sourceName() const {
  return c_.source ? c_.source->sourceName() : "none";
}

std::optional<GeoLocation> LocationManager::anyLocation() {
  // A fix received earlier is ignored once access is denied, and the predefined place answers
  // instead.
  if (locationAvailable() && currentLocation_) return currentLocation_;
  return predefinedLocation();
}

std::optional<GeoLocation> LocationManager::predefinedLocation() {
  if (!predefinedLocation_ && !c_.predefinedPlaces.empty()) {
    // The pick is random() % size and happens once: with two places, a draw of 0 gives the first
    // and a draw of 3 gives the second. Later calls return the cached fix with its first
    // timestamp.
    const auto& place = c_.predefinedPlaces[c_.random() % c_.predefinedPlaces.size()];
    // The resource holds single-precision coordinates.
    predefinedLocation_ = fixAt(static_cast<float>(place.latitude),
                                static_cast<float>(place.longitude), loop_.clock().wallSeconds());
  }
  return predefinedLocation_;
}

void LocationManager::acquireLocationWithCompletionHandler(OnLocation onLocation, OnError onError) {
  // Queued handlers are answered together by the next accepted fix, a failure other than unknown,
  // a refusal or the timeout. Each call starts the source and the timer again.
  if (locationAvailable()) {
    completionHandlers_.push_back(std::move(onLocation));
    errorHandlers_.push_back(std::move(onError));
    startUpdatingCurrentLocation();
    return;
  }
  if (auto place = predefinedLocation()) {
    // Here the handler runs synchronously, before this call returns, unlike the queued case.
    onLocation(*place);
  } else {
    onError(Error("No position: location services are unavailable and no predefined place is "
                  "known",
                  platform::kLocationErrorDenied));
  }
}

void LocationManager::startUpdatingCurrentLocation() {
  // Denied and restricted leave the source alone and arm no timer. Not determined and authorised
  // both start it.
  const auto status = authorizationStatus();
  if (!c_.source || status == platform::LocationAuthorization::kDenied ||
      status == platform::LocationAuthorization::kRestricted) {
    return;
  }
  c_.source->startUpdatingLocation();
  serviceRunning_ = true;
  auto weak = weak_.get();
  // After 45 s, updatingCurrentLocationDidFail stops the source and fails every waiting caller
  // with the timeout code.
  locationTimer_.start(kAcquireTimeout, [weak] {
    if (auto* self = weak.get()) self->updatingCurrentLocationDidFail();
  });
}

void LocationManager::stopUpdatingCurrentLocation() {
  if (c_.source) c_.source->stopUpdatingLocation();
  serviceRunning_ = false;
  locationTimer_.stop();
}

void LocationManager::updatingCurrentLocationDidFail() {
  // Stopping first also stops the timer, and the failure empties both queues, so each waiting
  // caller hears exactly once.
  stopUpdatingCurrentLocation();
  didFailWithError(Error("No position arrived in time", platform::kLocationErrorTimeout));
}

void LocationManager::didUpdateToLocation(const GeoLocation& fix) {
  const std::optional<GeoLocation> previous = previousFix_;
  // The last delivered fix is recorded before the checks, so even a rejected fix becomes the
  // baseline for the ordering check of the next one.
  previousFix_ = fix;
  // A fix is rejected for negative accuracy, for a timestamp earlier than the previous delivered
  // fix, or for a timestamp before the manager started.
  if (fix.horizontalAccuracy < 0) return;
  if (previous && fix.timestamp < previous->timestamp) return;
  if (fix.timestamp < startDate_) return;

  currentLocation_ = fix;
  if (shouldReportLocation_) reportCurrentLocation();
  // The queues are moved out and cleared before any handler runs, so a handler that calls acquire
  // again is queued for the next fix. Error handlers are dropped unanswered.
  auto completions = std::move(completionHandlers_);
  completionHandlers_.clear();
  errorHandlers_.clear();
  for (auto& onLocation : completions) onLocation(fix);
  // Only a fix of 3000 m or better stops the source and the timer. A 5000 m fix answers the
  // callers, but updates go on.
  if (fix.horizontalAccuracy <= kDesiredAccuracyMeters) stopUpdatingCurrentLocation();
}

void LocationManager::answerWaitingWithPredefinedPlace() {
  auto place = predefinedLocation();
  // Handlers are paired by index: with no predefined place, the i-th caller gets a denied error
  // through the i-th error handler.
  auto completions = std::move(completionHandlers_);
  auto errors = std::move(errorHandlers_);
  completionHandlers_.clear();
  errorHandlers_.clear();
  for (std::size_t i = 0; i < completions.size(); ++i) {
    if (place) {
      completions[i](*place);
    } else if (i < errors.size()) {
      errors[i](Error("Location access denied", platform::kLocationErrorDenied));
    }
  }
}

void LocationManager::didFailWithError(const Error& error) {
  if (error.code == platform::kLocationErrorDenied) {
    stopUpdatingCurrentLocation();
    // Callers queued before access was refused would otherwise wait for ever: they get the
    // predefined place, as a request made now would.
    answerWaitingWithPredefinedPlace();
    return;
  }
  // An unknown error is transient: callers stay queued and the timer still decides.
  if (error.code == platform::kLocationErrorUnknown) return;
  // Any other code fails every queued caller once through its error handler, and the completions
  // are dropped.
  auto errors = std::move(errorHandlers_);
  completionHandlers_.clear();
  errorHandlers_.clear();
  for (auto& onError : errors) onError(error);
}

void LocationManager::reverseGeocodeLocation(const GeoLocation& fix, OnPlacemarks onDone) {
  service::ReverseGeocoder* g = geocoder();
  if (!g) {
    // Posted rather than called, so onDone never runs inside this call.
    loop_.post([onDone = std::move(onDone)] { onDone(Error("No geocoder is installed")); });
    return;
  }
  g->reverseGeocodeLocation({fix.latitude, fix.longitude}, std::move(onDone));
}

service::Coordinate LocationManager::randomLocation() {
  const double radius = c_.userDefaults->doubleForKey(store::kDefaultsLocationRadiusKey);
  // Metres become degrees: 1000 m gives about 0.00898 degrees, used on both axes, so the points
  // lie on a circle in degree space.
  const double d = radius / kMetersPerDegree;
  // The raw 32-bit draw is used as is. Sin and cos are periodic, so any value gives a direction.
  const double theta = static_cast<double>(c_.random());  // an angle in radians
  // Without a fix the centre is 0, 0.
  return {latitude() + d * std::sin(theta), longitude() + d * std::cos(theta)};
}

std::vector<service::Coordinate> LocationManager::locations() {
  std::vector<service::Coordinate> out;
  // A count of zero or less gives an empty list, and so no report.
  const std::int64_t count = c_.userDefaults->integerForKey(store::kDefaultsLocationCountKey);
  for (std::int64_t i = 0; i < count; ++i) out.push_back(randomLocation());
  return out;
}

void LocationManager::reportCurrentLocation() {
  // Without a fix the report waits: the flag makes didUpdateToLocation call this again on the next
  // accepted fix.
  if (!currentLocation_) {
    shouldReportLocation_ = true;
    return;
  }
  shouldReportLocation_ = false;
  // One reverse geocoding per randomised position, and one POST for each that finds a placemark.
  for (const service::Coordinate& position : locations()) reportLocationWithLocation(position);
}

void LocationManager::reportLocationWithLocation(service::Coordinate position) {
  GeoLocation fix = fixAt(position.latitude, position.longitude, loop_.clock().wallSeconds());
  auto weak = weak_.get();
  reverseGeocodeLocation(fix, [weak](Result<std::vector<service::Placemark>> placemarks) {
    auto* self = weak.get();
    // Nothing is sent when the geocoder fails or finds no placemark.
    if (!self || !placemarks || placemarks->empty()) return;
    const service::Placemark& first = placemarks->front();
    // The placemark's own position is sent, not the randomised one, with 0 for a missing
    // coordinate. accuracy() is always 3000.
    nlohmann::json parameters = {
        {"lat", first.location ? first.location->latitude : 0.0},
        {"lng", first.location ? first.location->longitude : 0.0},
        {"address", first.addressDictionary.is_object() ? first.addressDictionary
                                                        : nlohmann::json::object()},
        // Whole metres, sent as an integer ("3000", not the encoder's "3e+03").
        {"accuracy", static_cast<std::int64_t>(std::lround(self->accuracy()))},
    };
    // send() cancels a report still running: of quick successive reports only the last counts.
    self->api().send(
        "POST", kLocationReportPath, parameters,
        [weak](platform::HttpOperation&, const nlohmann::json& answer) {
          // The service's answer can change stored defaults such as the location count and radius,
          // which later reports then read.
          if (auto* me = weak.get()) {
            store::ApplicationDefaults::applyServiceControlledValues(*me->c_.userDefaults,
                                                                     answer);
          }
        },
        [](platform::HttpOperation&, const service::ErrorCache&) {});
  });
}

void LocationManager::controllerDidChangeObject(store::FetchedResultsController&,
                                                store::ManagedObject*,
                                                std::optional<std::size_t>,
                                                store::FetchedResultsChangeType type,
                                                std::optional<std::size_t>) {
  // Only inserts and updates can add an untitled place, so deletions and moves start nothing.
  if (type == store::FetchedResultsChangeType::kInsert ||
      type == store::FetchedResultsChangeType::kUpdate) {
    resumeReverseGeocodingLocations();
  }
}

void LocationManager::resumeReverseGeocodingLocations() {
  // One geocoding at a time: a call made while one runs returns here, and the running one's
  // callback carries the chain on.
  if (isUpdatingLocation_) return;
  store::Location* place = nullptr;
  // The first qualifying place in fetch order is taken, oldest first, so places are named in
  // creation order.
  for (store::ManagedObject* object : fetchedResultsController_->fetchedObjects()) {
    auto* candidate = dynamic_cast<store::Location*>(object);
    if (candidate && !candidate->isDeleted() && !candidate->title() &&
        !unnameable_.count(candidate->objectID())) {
      place = candidate;
      break;
    }
  }
  if (!place) return;
  isUpdatingLocation_ = true;
  const store::ObjectID id = place->objectID();
  // A missing coordinate is geocoded as 0.
  GeoLocation fix = fixAt(place->lat().value_or(0), place->lng().value_or(0),
                          loop_.clock().wallSeconds());
  auto weak = weak_.get();
  reverseGeocodeLocation(fix, [weak, id](Result<std::vector<service::Placemark>> placemarks) {
    auto* self = weak.get();
    if (!self) return;
    // The flag is cleared first so the resume below, or one from a change notification, can start
    // the next place.
    self->isUpdatingLocation_ = false;
    // The place may have gone while the geocoder worked.
    auto* location = self->c_.context->objectWithID<store::Location>(id);
    const bool named = placemarks && !placemarks->empty() && location && !location->isDeleted();
    if (named) {
      const service::Placemark& first = placemarks->front();
      location->setTitle(first.name);
      if (store::LocationDescription* description = location->locationDescription()) {
        description->setAddressDictionary(textAddress(first.addressDictionary));
      }
    } else {
      if (!placemarks) LOG(WARNING) << "Reverse geocoding failed: " << placemarks.error().message;
      // A place nobody can name (the open sea) must not hold up the places after it: it is
      // skipped for the rest of the run (and tried again in the next one), and the chain goes on.
      self->unnameable_.insert(id);
    }
    // The context is saved on failure too. After a success the chain is not resumed here; it
    // relies on the saved title change reaching controllerDidChangeObject as an update.
    self->saveManagedObjectContext();
    if (!named) self->resumeReverseGeocodingLocations();
  });
}

void LocationManager::saveManagedObjectContext() {
  // A failed save is logged and otherwise ignored.
  if (Status s = c_.context->save(); !s) {
    LOG(ERROR) << "Unresolved error " << s.error().message << " {}";
  }
}

}  // namespace kv::location
