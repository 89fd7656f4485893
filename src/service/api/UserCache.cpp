/*
 * Builds user records from the service's user objects and fetches a panorama's favourite users,
 * reading the answer into records and a total.
 */
#include "service/api/UserCache.h"

#include "platform/Json.h"
#include "service/api/APIClient.h"

namespace kv::service {

namespace json = platform::json;

// A missing "handle" or "username" stays absent rather than empty.
UserCache::UserCache(const nlohmann::json& attributes)
    : handle(json::optionalStringForKeyPath(attributes, "handle")),
      username(json::optionalStringForKeyPath(attributes, "username")) {}

void UserCache::userListWithAttributes(const nlohmann::json& attributes, ListSuccess success,
                                       Failure failure) {
  // Encoded: an identifier can only ever name one path segment.
  const std::string path = "panoramas/" +
                           percentEscapedString(json::stringForKeyPath(attributes, "panoramaId")) +
                           "/favorite_users";
  // A non-object, or an object without "params", sends the query with no parameters.
  const nlohmann::json params =
      attributes.is_object() && attributes.contains("params") ? attributes["params"] : nullptr;
  APIClient::sharedClient().send(
      "GET", path, params,
      [success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        // An answer without the list counts as an empty list of none.
        std::vector<UserCache> users;
        std::int64_t total = 0;
        // An answer whose "favorite_users" is missing or is not an array counts as no users.
        if (const Json* list = json::valueForKeyPath(answer, "favorite_users");
            list && list->is_array()) {
          for (const auto& element : *list) users.emplace_back(element);
          // The count is read only when the list is present, so an answer with a count but no list
          // gives a total of 0.
          total = json::integerForKeyPath(answer, "favorite_users_count");
        }
        if (success) success(std::move(users), total);
      },
      [failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        // The error goes to failure only when one is given; otherwise the failure is dropped.
        if (failure) failure(error);
      });
}

}  // namespace kv::service
