/*
 * Builds reward records from an answer's "reward" object and writes them back as JSON.
 */
#include "service/api/RewardCache.h"

#include "platform/Json.h"

namespace kv::service {

RewardCache::RewardCache(const nlohmann::json& attributes) {
  if (!attributes.is_object()) return;
  title = platform::json::optionalStringForKeyPath(attributes, "title");
  type = platform::json::integerForKeyPath(attributes, "type");
}

nlohmann::json RewardCache::toJson() const {
  // A reward without a title is written as null, not as an object.
  if (!title) return nullptr;
  return {{"title", *title}, {"type", type}};
}

}  // namespace kv::service
