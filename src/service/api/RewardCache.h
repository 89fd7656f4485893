// RewardCache: the reward of an answer (an upload, an update, a mission submission): a short
// message to show as a banner, and its type, which picks the banner's icon and colours. An answer
// without "reward" gives a record without title, which shows nothing. A value type; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::service {

class RewardCache {
 public:
  enum Type : std::int64_t { kMeta = 0, kPanorama = 1, kMission = 2 };

  RewardCache() = default;
  // `initWithAttributes:` over the answer's "reward" object (null or not an object: no title).
  explicit RewardCache(const nlohmann::json& attributes);

  bool hasTitle() const { return title.has_value(); }
  nlohmann::json toJson() const;

  std::optional<std::string> title;  // "title"
  std::int64_t type = 0;             // "type" read as an integer
};

}  // namespace kv::service
