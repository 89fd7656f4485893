// UserCache: a user as the service shows it (a panorama's author, a favourite-users entry), and
// the favourite-users query. A value type; main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/api/ErrorCache.h"

namespace kv::service {

class UserCache {
 public:
  UserCache() = default;
  explicit UserCache(const nlohmann::json& attributes);  // `initWithAttributes:`

  using ListSuccess = std::function<void(std::vector<UserCache> users, std::int64_t total)>;
  using Failure = std::function<void(const ErrorCache& error)>;

  // GET "panoramas/<attributes.panoramaId>/favorite_users" with attributes.params ("offset",
  // "limit"); takes no credentials. Answer: "favorite_users_count", "favorite_users".
  static void userListWithAttributes(const nlohmann::json& attributes, ListSuccess success,
                                     Failure failure);

  std::optional<std::string> handle;
  std::optional<std::string> username;
};

}  // namespace kv::service
