// PredefinedPlaces: the places the application answers with when it has no position of its own
// (the "Locations" property list among the resources: an array of dictionaries, each with
// "coordinate" holding "latitude" and "longitude"). Value functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "service/api/LocationCache.h"

namespace kv::location {

inline constexpr char kPredefinedPlacesFile[] = "Locations.plist";

// Parses the property list text. Entries without both coordinates, or outside the valid range,
// are skipped; a document that is not a property list with an array at its root is an error.
Result<std::vector<service::Coordinate>> parsePredefinedPlaces(const std::string& plistText);
Result<std::vector<service::Coordinate>> readPredefinedPlaces(const std::filesystem::path& file);

// The resource file: $KELVORA_RESOURCES/Locations.plist, else resources/Locations.plist next to
// (or above) the running executable; the places compiled in when neither exists.
std::vector<service::Coordinate> loadPredefinedPlaces();

}  // namespace kv::location
