// GazetteerGeocoder: the application's geocoder on the offline gazetteer. Reverse geocoding turns a
// position into the placemark of the town it lies in or near; forward geocoding turns a place name
// into the placemarks of the towns of that name. A placemark carries the town's name, its own
// position and an address dictionary under the keys the store reads ("City", "State", "Country",
// "CountryCode"; "Name" repeats the name). A position far from any town (the open sea) gives an
// empty list, not an error; an impossible coordinate gives an error.
//
// Answers are posted to the run loop given at construction (the main one by default), never
// delivered inside the call. AppDelegate installs one as the shared reverse geocoder.
// Lives on the main thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "location/Gazetteer.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::platform {
class RunLoop;
}

namespace kv::location {

inline constexpr const char* kAddressNameKey = "Name";
inline constexpr const char* kAddressCityKey = "City";
inline constexpr const char* kAddressStateKey = "State";
inline constexpr const char* kAddressCountryKey = "Country";
inline constexpr const char* kAddressCountryCodeKey = "CountryCode";

// Error code of an impossible coordinate (latitude beyond ±90°, not a number).
inline constexpr int kGeocodeInvalidCoordinate = 2;

class GazetteerGeocoder : public service::ReverseGeocoder {
 public:
  GazetteerGeocoder();  // answers on RunLoop::main()
  explicit GazetteerGeocoder(platform::RunLoop& answerLoop);

  void reverseGeocodeLocation(service::Coordinate coordinate, Completion onDone) override;
  // Place search by name, best matches first, at most `limit`.
  void geocodeAddressString(std::string_view name, Completion onDone, std::size_t limit = 20);

  // The same answers, at once (for the command line and the stand-in service).
  static Result<std::vector<service::Placemark>> placemarksAt(service::Coordinate coordinate);
  static std::vector<service::Placemark> placemarksNamed(std::string_view name,
                                                         std::size_t limit = 20);
  static service::Placemark placemarkFor(const GazetteerPlace& place);

 private:
  platform::RunLoop& answerLoop_;
};

}  // namespace kv::location
