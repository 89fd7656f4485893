// MissionCache: a mission as the service describes it (a shooting task at a place), and the
// requests about missions that need no local panorama: the list near a point, the submission of a
// published panorama by its identifier, and the report of a mission's geocoded address. Built
// from the service's JSON and never stored; held by shared_ptr by whoever shows it.
//
// Two records are equal when their missionId values are equal; the hash is missionId's.
// Main thread (requests answer there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/api/Credentials.h"
#include "service/api/ItemCache.h"
#include "service/api/RewardCache.h"

namespace kv::service {

inline constexpr char kMissionsPath[] = "missions";
inline constexpr char kMissionSubmitPath[] = "missions/submit";

class MissionCache : public ItemCache {
 public:
  explicit MissionCache(const nlohmann::json& attributes);  // `initWithAttributes:`

  using ListSuccess = std::function<void(std::vector<std::shared_ptr<MissionCache>> missions)>;
  // (mission identifier, ranking as a number or null, reward)
  using SubmitSuccess = std::function<void(std::int64_t missionId, const nlohmann::json& ranking,
                                           RewardCache reward)>;
  using Block = std::function<void()>;
  // Null: no place was found (nothing was asked of the service).
  using DescriptionFailure = std::function<void(const ErrorCache* error)>;

  // GET "missions" with "lat" and "lng" (no credentials taken). An answer without "missions"
  // gives an empty list.
  static void missionListWithLat(double lat, double lng, ListSuccess success, Failure failure);

  // POST "missions/submit" with this record's missionId and `panoramaId` (credentials taken; a
  // running submission is cancelled). "ranking" is read as a 32-bit float.
  void submitMissionId(std::int64_t panoramaId, const std::optional<Credentials>& credentials,
                       SubmitSuccess success, Failure failure) const;

  // Names the mission's place with the shared reverse geocoder; with credentials the geocoded
  // address also goes to the service (PUT "missions/<id>" with "address[<key>]" pairs).
  void fetchLocationDescriptionWithCredentials(const std::optional<Credentials>& credentials,
                                               Block success, DescriptionFailure failure);

  // `foursquareOriginalId` without its "FS-" prefix; nothing when it has no such prefix.
  std::optional<std::string> foursquareId() const;

  bool operator==(const MissionCache& other) const { return missionId == other.missionId; }

  std::int64_t missionId = 0;                      // "mission_id"
  std::optional<std::string> handle;               // "handle"
  std::optional<std::string> foursquareOriginalId;  // "foursquare.foursquare_id"
  nlohmann::json attributes;                       // the object as the service sent it

 private:
  std::weak_ptr<MissionCache> weakSelf();
};

struct MissionCacheHash {
  std::size_t operator()(const MissionCache& m) const {
    return std::hash<std::int64_t>()(m.missionId);
  }
};

}  // namespace kv::service
