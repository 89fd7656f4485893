// MissionCache: a mission as an explore item. The mission screens extend it with the mission's
// own members; until then it keeps its identifier and the whole JSON object it came from.
// Main thread.
#pragma once

#include <cstdint>

#include "service/api/ItemCache.h"

namespace kv::service {

class MissionCache : public ItemCache {
 public:
  explicit MissionCache(const nlohmann::json& attributes);

  std::int64_t missionId = 0;   // "mission_id"
  nlohmann::json attributes;    // the object as the service sent it
};

}  // namespace kv::service
