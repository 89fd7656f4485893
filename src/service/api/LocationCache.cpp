/*
 * Reads an item's place from the service JSON and formats it for display. The constructor takes
 * the coordinate and title from the "location" object and keeps the distance given separately. The
 * display methods build on titleString and distanceString and fall back to the localized "Unknown"
 * when both come out empty.
 */
#include "service/api/LocationCache.h"

#include <cmath>
#include <cstdio>

#include "platform/Json.h"
#include "platform/Localization.h"
#include "store/TextOperations.h"

namespace kv::service {

namespace json = platform::json;

LocationCache::LocationCache(const nlohmann::json& location, std::optional<double> d)
    : distance(d) {
  coordinate.latitude = json::numberForKeyPath(location, "lat");
  coordinate.longitude = json::numberForKeyPath(location, "lng");
  title = json::optionalStringForKeyPath(location, "title");
}

std::string LocationCache::titleString() const {
  if (!title) return {};
  const std::string& t = *title;
  const char* ws = " \t\r\n\v\f";
  // A title made only of white space returns empty here, which the display methods treat as no
  // title.
  auto first = t.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  auto last = t.find_last_not_of(ws);
  return t.substr(first, last - first + 1);
}

std::string LocationCache::distanceString() const {
  if (!distance) return {};
  // Rounded through float before formatting: 1500 gives "1.5 km", and 999.94 gives "999.9 m".
  const float d = static_cast<float>(*distance);
  if (std::isnan(d) || d < 0) return {};
  char buf[64];
  if (d < 1000) {
    std::snprintf(buf, sizeof buf, "%.1f m", static_cast<double>(d));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f km", static_cast<double>(d) / 1000.0);
  }
  return buf;
}

std::string LocationCache::displayDistanceTitle() const {
  const std::string d = distanceString();
  const std::string t = titleString();
  if (d.empty() && t.empty()) return platform::L("Unknown");
  if (!d.empty() && !t.empty()) return d + " - " + t;
  return d.empty() ? t : d;
}

std::string LocationCache::displayLocationTitle() const {
  const std::string t = titleString();
  if (t.empty()) return platform::L("Unknown");
  return store::sentenceCapitalizedString(t);
}

}  // namespace kv::service
