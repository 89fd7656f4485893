// ItemCache: anything shown as an item on the explore map or in the remote lists (a published
// panorama or a mission), and the explore feed query. Records are built from the service's JSON
// with the key-path rules (a missing member leaves a field absent, a missing number reads 0) and
// never stored. Held by shared_ptr by whoever shows them; main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/api/ErrorCache.h"
#include "service/api/LocationCache.h"

namespace kv::service {

class ItemCache : public std::enable_shared_from_this<ItemCache> {
 public:
  enum AnnotationType : int { kPanoramaAnnotation = 0, kMissionAnnotation = 1 };

  explicit ItemCache(const nlohmann::json& attributes);  // `initWithAttributes:`
  virtual ~ItemCache();

  using ListSuccess = std::function<void(std::vector<std::shared_ptr<ItemCache>> items)>;
  using Failure = std::function<void(const ErrorCache& error)>;

  // GET "explore" (no credentials taken) for the visible map area; `userLocation` absent sends
  // 0, 0. Elements with a non-zero "panorama_id" become PanoramaCache records (type 0), else
  // with a non-zero "mission_id" MissionCache records (type 1); others are dropped.
  static void exploreFeedWithUserLocation(std::optional<Coordinate> userLocation,
                                          Coordinate nwCoord, Coordinate seCoord, int zoomLevel,
                                          ListSuccess success, Failure failure);

  std::optional<std::string> title;
  std::optional<std::string> desc;
  LocationCache location;
  int annotationType = kPanoramaAnnotation;  // set by the explore feed
};

}  // namespace kv::service
