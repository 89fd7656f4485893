#include "service/api/MissionCache.h"

#include "platform/Json.h"

namespace kv::service {

MissionCache::MissionCache(const nlohmann::json& a)
    : ItemCache(a), missionId(platform::json::integerForKeyPath(a, "mission_id")), attributes(a) {}

}  // namespace kv::service
