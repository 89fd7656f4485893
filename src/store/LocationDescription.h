// LocationDescription: the postal description of a place, in the reverse geocoder's terms.
// Lives on the main thread; owned by its Context.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "store/ManagedObject.h"

namespace kv::store {

class Location;

class LocationDescription : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "LocationDescription";
  enum Property { kCity, kCountry, kCountryCode, kStreet, kZipCode, kLocation };

  static LocationDescription* createNewManagedObjectInContext(Context& context);

  std::optional<std::string> city() const { return text(kCity); }
  void setCity(std::optional<std::string> v) { setText(kCity, std::move(v)); }
  std::optional<std::string> country() const { return text(kCountry); }
  void setCountry(std::optional<std::string> v) { setText(kCountry, std::move(v)); }
  std::optional<std::string> countryCode() const { return text(kCountryCode); }
  void setCountryCode(std::optional<std::string> v) { setText(kCountryCode, std::move(v)); }
  std::optional<std::string> street() const { return text(kStreet); }
  void setStreet(std::optional<std::string> v) { setText(kStreet, std::move(v)); }
  std::optional<std::string> zipCode() const { return text(kZipCode); }
  void setZipCode(std::optional<std::string> v) { setText(kZipCode, std::move(v)); }
  Location* location() const;
  void setLocation(Location* l);

  // Attribute name -> value, for every attribute that has a value.
  std::map<std::string, std::string> addressDictionary() const;
  // Reads each attribute under its geocoder key ("City", "Country", "CountryCode", "Street",
  // "ZIP"); an absent key leaves the attribute unchanged.
  void setAddressDictionary(const std::map<std::string, std::string>& geocoderAddress);
  // "&address-<attribute>=<urlEncoded value>" for each attribute with a value, in entity order.
  std::string addressUrlString() const;
  // The geocoder key of an attribute name ("city" -> "City"); nothing for any other name.
  static std::optional<std::string> keyForAttribute(std::string_view attribute);
};

}  // namespace kv::store
