// Missions: what the device does with the missions of the service. Submitting a local panorama
// for a mission (uploading it first when it is only local), finding the user's panoramas that may
// be submitted for a mission (shot inside its box, not yet submitted to it), and recording a
// completed mission as a local Mission record with its panoramas.
//
// Main thread; the records belong to the context they come from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Result.h"
#include "service/api/Credentials.h"
#include "service/api/MissionCache.h"
#include "store/FetchRequest.h"

namespace kv::service {
class PanoramaPublisher;
}
namespace kv::store {
class Context;
class Mission;
class Panorama;
class User;
}  // namespace kv::store

namespace kv::missions {

class Missions {
 public:
  using SubmitSuccess = service::MissionCache::SubmitSuccess;
  using Failure = service::ItemCache::Failure;

  // State 1 (local only): upload first, then submit by the new identifier. Any other state:
  // submit the panorama's identifier at once.
  static void submitMissionWithPanorama(const service::MissionCache& mission,
                                        store::Panorama& panorama,
                                        const std::optional<service::Credentials>& credentials,
                                        const service::PanoramaPublisher& publisher,
                                        SubmitSuccess success, Failure failure);
  // Clears dateCanceled and publishes with missionSubmit set; the upload's own ranking and reward
  // are not used. A failed upload submits nothing and hands its error on.
  static void submitMissionUploadPanorama(const service::MissionCache& mission,
                                          store::Panorama& panorama,
                                          const std::optional<service::Credentials>& credentials,
                                          const service::PanoramaPublisher& publisher,
                                          SubmitSuccess success, Failure failure);

  // The user's panoramas that may be submitted for `mission`: not deleted, in state 1, 5 or 6,
  // owned by `currentUser` or by nobody, shot inside the mission's box for `radiusMeters`, and not
  // submitted to this mission yet. Newest first.
  static store::FetchRequest eligiblePanoramasRequest(const service::MissionCache& mission,
                                                      const store::User* currentUser,
                                                      double radiusMeters);
  static Result<std::vector<store::Panorama*>> eligiblePanoramas(
      store::Context& context, const service::MissionCache& mission,
      const store::User* currentUser, double radiusMeters);

  // After a successful submission: the local Mission with `missionId` (found or created) gains
  // the panorama and the mission's title, place and venue; the panorama's place takes the
  // mission's place title. Not saved. Nothing happens without an identifier.
  static store::Mission* recordCompletedMission(store::Context& context,
                                                const service::MissionCache& mission,
                                                store::Panorama& panorama,
                                                std::optional<std::int64_t> missionId);

  // The user's completed missions, newest first ("user == %@").
  static store::FetchRequest localMissionsRequest(const store::User* user);
  // The panoramas submitted for a local mission by `user`, newest first.
  static store::FetchRequest missionPanoramasRequest(const store::User* user,
                                                     std::int64_t missionId);
};

}  // namespace kv::missions
