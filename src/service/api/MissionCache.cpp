/*
 * Builds mission records from the service JSON and sends the mission requests. The constructor
 * keeps the raw object in attributes next to the parsed fields. missionListWithLat keeps only the
 * object elements of "missions", and submitMissionId leaves crash-reporter breadcrumbs around the
 * POST and turns the answer into a ranking and a reward. fetchLocationDescriptionWithCredentials
 * reverse-geocodes the coordinate, stores the first placemark's name as the title and, with
 * credentials, then sends the address with a PUT.
 */
#include "service/api/MissionCache.h"

#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "service/api/APIClient.h"
#include "service/api/ReverseGeocoder.h"

namespace kv::service {
namespace {

void breadcrumb(const std::string& text) {
  platform::CrashReporter::shared().leaveBreadcrumb(text);
}

}  // namespace

MissionCache::MissionCache(const nlohmann::json& a)
    : ItemCache(a),
      missionId(platform::json::integerForKeyPath(a, "mission_id")),
      handle(platform::json::optionalStringForKeyPath(a, "handle")),
      foursquareOriginalId(platform::json::optionalStringForKeyPath(a, "foursquare.foursquare_id")),
      attributes(a) {}

// The record must be owned by a shared_ptr, because shared_from_this throws std::bad_weak_ptr
// otherwise; the PanoramaCache version instead returns an empty pointer.
std::weak_ptr<MissionCache> MissionCache::weakSelf() {
  return std::static_pointer_cast<MissionCache>(shared_from_this());
}

std::optional<std::string> MissionCache::foursquareId() const {
  // "FS-abc" gives "abc", while "abc" or an absent id gives nothing; rfind at position 0 tests
  // only the prefix.
  if (!foursquareOriginalId || foursquareOriginalId->rfind("FS-", 0) != 0) return std::nullopt;
  return foursquareOriginalId->substr(3);
}

void MissionCache::missionListWithLat(double lat, double lng, ListSuccess success,
                                      Failure failure) {
  APIClient::sharedClient().send(
      "GET", kMissionsPath, {{"lat", lat}, {"lng", lng}},
      [success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        std::vector<std::shared_ptr<MissionCache>> missions;
        const Json* list = platform::json::valueForKeyPath(answer, "missions");
        if (list && list->is_array()) {
          for (const Json& element : *list) {
            // Non-object elements are skipped, so a list of [1, {...}] gives one mission.
            if (element.is_object()) missions.push_back(std::make_shared<MissionCache>(element));
          }
        }
        if (success) success(std::move(missions));
      },
      [failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        if (failure) failure(error);
      });
}

void MissionCache::submitMissionId(std::int64_t panoramaId,
                                   const std::optional<Credentials>& credentials,
                                   SubmitSuccess success, Failure failure) const {
  breadcrumb("submitMissionId:panoramaId:credentials:success:failure:");
  // Copies the identifier so the callback does not depend on this record staying alive.
  const std::int64_t id = missionId;
  APIClient::sharedClient().sendWithCredentials(
      "POST", kMissionSubmitPath, {{"mission_id", id}, {"panorama_id", panoramaId}}, credentials,
      [id, success = std::move(success)](platform::HttpOperation&, const Json& answer) {
        breadcrumb(std::string(kMissionSubmitPath) + " - success");
        nlohmann::json ranking = nullptr;
        if (auto n = platform::json::optionalNumberForKeyPath(answer, "ranking")) {
          // Narrowing to float means a ranking of 0.1 comes back as about 0.1000000015; an absent
          // ranking stays JSON null.
          ranking = static_cast<double>(static_cast<float>(*n));
        }
        const Json* reward = platform::json::valueForKeyPath(answer, "reward");
        // A missing "reward" builds the reward from a JSON null.
        if (success) success(id, ranking, RewardCache(reward ? *reward : Json()));
      },
      [failure = std::move(failure)](platform::HttpOperation&, const ErrorCache& error) {
        breadcrumb(std::string(kMissionSubmitPath) + " - failure");
        if (failure) failure(error);
      });
}

void MissionCache::fetchLocationDescriptionWithCredentials(
    const std::optional<Credentials>& credentials, Block success, DescriptionFailure failure) {
  ReverseGeocoder* geocoder = ReverseGeocoder::shared();
  if (!geocoder) {
    if (failure) failure(nullptr);
    return;
  }
  geocoder->reverseGeocodeLocation(
      location.coordinate,
      [weak = weakSelf(), credentials, success = std::move(success),
       failure = std::move(failure)](Result<std::vector<Placemark>> places) {
        auto self = weak.lock();
        // If the record is gone by the time geocoding answers, neither callback runs.
        if (!self) return;
        if (!places || places->empty()) {
          if (failure) failure(nullptr);
          return;
        }
        // The title is set before the PUT, so it stays even if the service request fails.
        self->location.title = places->front().name;
        if (!credentials) {
          if (success) success();
          return;
        }
        const Json& address = places->front().addressDictionary;
        APIClient::sharedClient().sendWithCredentials(
            "PUT", std::string(kMissionsPath) + "/" + std::to_string(self->missionId),
            {{"address", address.is_object() ? address : Json::object()}}, credentials,
            [success](platform::HttpOperation&, const Json&) {
              if (success) success();
            },
            [failure](platform::HttpOperation&, const ErrorCache& error) {
              // The pointer is the address of the client's error argument, valid for the duration
              // of this call.
              if (failure) failure(&error);
            });
      });
}

}  // namespace kv::service
