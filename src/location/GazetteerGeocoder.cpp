/*
 * Wraps the shared gazetteer as a geocoder. The static functions answer at once, while the two
 * asynchronous calls compute the same answer immediately and post it to the answer loop, so the
 * callback always runs after the call returns.
 */
#include "location/GazetteerGeocoder.h"

#include <cmath>
#include <memory>
#include <string>

#include "platform/RunLoop.h"

namespace kv::location {

GazetteerGeocoder::GazetteerGeocoder() : answerLoop_(platform::RunLoop::main()) {}
GazetteerGeocoder::GazetteerGeocoder(platform::RunLoop& answerLoop) : answerLoop_(answerLoop) {}

// The town's name fills both Name and City; State, Country and CountryCode are set only when the
// table has a value, so readers must allow them to be absent.
service::Placemark GazetteerGeocoder::placemarkFor(const GazetteerPlace& place) {
  service::Placemark placemark;
  placemark.name = place.name;
  nlohmann::json address = nlohmann::json::object();
  address[kAddressNameKey] = place.name;
  address[kAddressCityKey] = place.name;
  if (!place.administrativeArea.empty()) address[kAddressStateKey] = place.administrativeArea;
  if (!place.country.empty()) address[kAddressCountryKey] = place.country;
  if (!place.countryCode.empty()) address[kAddressCountryCodeKey] = place.countryCode;
  placemark.addressDictionary = std::move(address);
  placemark.location = service::Coordinate{place.latitude, place.longitude};
  return placemark;
}

Result<std::vector<service::Placemark>> GazetteerGeocoder::placemarksAt(
    service::Coordinate c) {
  // Checked here as well as in nearestPlace so that an impossible coordinate is an error, while a
  // valid one far from any town is an empty list.
  if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || c.latitude < -90 ||
      c.latitude > 90) {
    return Error("Invalid coordinate: latitude must lie between -90 and 90 degrees",
                 kGeocodeInvalidCoordinate);
  }
  std::vector<service::Placemark> placemarks;
  if (auto town = Gazetteer::shared().nearestPlace(c.latitude, c.longitude)) {
    placemarks.push_back(placemarkFor(*town));
  }
  return placemarks;
}

std::vector<service::Placemark> GazetteerGeocoder::placemarksNamed(std::string_view name,
                                                                   std::size_t limit) {
  std::vector<service::Placemark> placemarks;
  for (const GazetteerPlace& town : Gazetteer::shared().searchPlaces(name, limit)) {
    placemarks.push_back(placemarkFor(town));
  }
  return placemarks;
}

void GazetteerGeocoder::reverseGeocodeLocation(service::Coordinate coordinate,
                                               Completion onDone) {
  // Computed now, on the caller's thread; only the delivery waits for the loop, and the answer is
  // moved into the callback when it runs.
  auto answer = std::make_shared<Result<std::vector<service::Placemark>>>(placemarksAt(coordinate));
  answerLoop_.post([answer, onDone = std::move(onDone)] { onDone(std::move(*answer)); });
}

void GazetteerGeocoder::geocodeAddressString(std::string_view name, Completion onDone,
                                             std::size_t limit) {
  auto answer = std::make_shared<std::vector<service::Placemark>>(placemarksNamed(name, limit));
  answerLoop_.post([answer, onDone = std::move(onDone)] { onDone(std::move(*answer)); });
}

}  // namespace kv::location
