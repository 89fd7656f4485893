/*
 * Builds the shared item fields from a service JSON object and runs the explore feed query. The
 * constructor reads title, description and a LocationCache made from the "location" object plus
 * the item's own "distance". exploreFeedWithUserLocation sends the map rectangle and zoom level,
 * then sorts each element of "locations" into a PanoramaCache or MissionCache and sets its
 * annotation type before handing the list to the caller.
 */
#include "service/api/ItemCache.h"

#include "platform/Json.h"
#include "service/api/APIClient.h"
#include "service/api/MissionCache.h"
#include "service/api/PanoramaCache.h"

namespace kv::service {

namespace json = platform::json;

ItemCache::ItemCache(const nlohmann::json& attributes)
    : title(json::optionalStringForKeyPath(attributes, "title")),
      desc(json::optionalStringForKeyPath(attributes, "description")) {
  const Json* place = json::valueForKeyPath(attributes, "location");
  // A missing "location" becomes a JSON null, so the coordinate reads 0, 0 and the title stays
  // absent.
  location = LocationCache(place ? *place : Json(nullptr),
                           json::optionalNumberForKeyPath(attributes, "distance"));
}

ItemCache::~ItemCache() = default;

void ItemCache::exploreFeedWithUserLocation(std::optional<Coordinate> userLocation,
                                            Coordinate nwCoord, Coordinate seCoord, int zoomLevel,
                                            ListSuccess success, Failure failure) {
  // No user location sends 0, 0, as the test's expected query "lat=0&lng=0" shows.
  const Coordinate here = userLocation.value_or(Coordinate{});
  const Json params = {{"lat", here.latitude},      {"lng", here.longitude},
                       {"nwLat", nwCoord.latitude}, {"nwLng", nwCoord.longitude},
                       {"seLat", seCoord.latitude}, {"seLng", seCoord.longitude},
                       {"zoomLevel", zoomLevel}};
  APIClient::sharedClient().send(
      "GET", "explore", params,
      [success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        std::vector<std::shared_ptr<ItemCache>> items;
        const Json* list = json::valueForKeyPath(answer, "locations");
        if (list && list->is_array()) {
          for (const auto& element : *list) {
            // panorama_id is checked first, so an element carrying both identifiers becomes a
            // panorama; the test's first element has panorama_id 0 and mission_id 7 and becomes a
            // mission.
            if (json::integerForKeyPath(element, "panorama_id") != 0) {
              auto item = std::make_shared<PanoramaCache>(element);
              item->annotationType = kPanoramaAnnotation;
              items.push_back(std::move(item));
            } else if (json::integerForKeyPath(element, "mission_id") != 0) {
              auto item = std::make_shared<MissionCache>(element);
              item->annotationType = kMissionAnnotation;
              items.push_back(std::move(item));
            }
          }
        }
        if (success) success(std::move(items));
      },
      [failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        if (failure) failure(error);
      });
}

}  // namespace kv::service
