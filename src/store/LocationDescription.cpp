/*
 * Converts a place's five postal attributes to and from a reverse geocoder's address dictionary
 * and a URL query fragment. One table drives all of these, pairing each attribute's property
 * index, its name and its geocoder key.
 */
#include "store/LocationDescription.h"

#include "store/Context.h"
#include "store/Location.h"
#include "store/TextOperations.h"

namespace kv::store {
namespace {

struct AddressKey {
  LocationDescription::Property property;
  const char* attribute;
  const char* geocoderKey;
};
// In the order the entity lists its attributes.
constexpr AddressKey kAddressKeys[] = {
    {LocationDescription::kCity, "city", "City"},
    {LocationDescription::kCountry, "country", "Country"},
    {LocationDescription::kCountryCode, "countryCode", "CountryCode"},
    {LocationDescription::kStreet, "street", "Street"},
    {LocationDescription::kZipCode, "zipCode", "ZIP"},
};

}  // namespace

LocationDescription* LocationDescription::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<LocationDescription>();
}

Location* LocationDescription::location() const { return static_cast<Location*>(toOne(kLocation)); }
void LocationDescription::setLocation(Location* l) { setToOne(kLocation, l); }

std::map<std::string, std::string> LocationDescription::addressDictionary() const {
  std::map<std::string, std::string> out;
  // The keys are the entity's attribute names, such as "zipCode", not geocoder keys such as "ZIP".
  // Absent attributes are left out.
  for (const AddressKey& k : kAddressKeys) {
    if (auto v = text(k.property)) out[k.attribute] = *v;
  }
  return out;
}

void LocationDescription::setAddressDictionary(
    const std::map<std::string, std::string>& geocoderAddress) {
  for (const AddressKey& k : kAddressKeys) {
    auto it = geocoderAddress.find(k.geocoderKey);
    // Only keys present in the input are written, so a missing key never clears a value already
    // stored.
    if (it != geocoderAddress.end()) setText(k.property, it->second);
  }
}

std::string LocationDescription::addressUrlString() const {
  std::string out;
  for (const AddressKey& k : kAddressKeys) {
    // Table order fixes the output order. For example, city Berlin and zip 10115 give
    // "&address-city=Berlin&address-zipCode=10115".
    if (auto v = text(k.property))
      out += std::string("&address-") + k.attribute + "=" + urlEncoded(*v);
  }
  return out;
}

std::optional<std::string> LocationDescription::keyForAttribute(std::string_view attribute) {
  for (const AddressKey& k : kAddressKeys) {
    // For example, "zipCode" gives "ZIP". Matching is exact and case-sensitive.
    if (attribute == k.attribute) return std::string(k.geocoderKey);
  }
  return std::nullopt;
}

}  // namespace kv::store
