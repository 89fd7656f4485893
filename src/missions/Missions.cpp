/*
 * Implements the mission workflow over the store. Submission sends a panorama either straight to
 * the mission submit request or through an upload first. The fetch requests pick the panoramas a
 * mission may take, the user's completed missions and a mission's panoramas.
 * recordCompletedMission writes a submission's outcome into a local Mission record. The caller
 * saves the context; nothing here does.
 */
#include "missions/Missions.h"

#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "service/publishing/PanoramaPublisher.h"
#include "store/Context.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Predicate.h"
#include "store/Queries.h"
#include "store/User.h"
#include "missions/MissionBox.h"

namespace kv::missions {

using store::Key;

void Missions::submitMissionWithPanorama(const service::MissionCache& mission,
                                         store::Panorama& panorama,
                                         const std::optional<service::Credentials>& credentials,
                                         const service::PanoramaPublisher& publisher,
                                         SubmitSuccess success, Failure failure) {
  // A panorama without a state reads as 0, which is not local, so it goes straight to submission.
  // A missing identifier is then sent as 0.
  if (panorama.state().value_or(0) == service::kStateLocal) {
    submitMissionUploadPanorama(mission, panorama, credentials, publisher, std::move(success),
                                std::move(failure));
    return;
  }
  mission.submitMissionId(panorama.panoramaId().value_or(0), credentials, std::move(success),
                          std::move(failure));
}

void Missions::submitMissionUploadPanorama(const service::MissionCache& mission,
                                           store::Panorama& panorama,
                                           const std::optional<service::Credentials>& credentials,
                                           const service::PanoramaPublisher& publisher,
                                           SubmitSuccess success, Failure failure) {
  platform::CrashReporter::shared().leaveBreadcrumb(
      "submitMissionUploadPanorama:credentials:success:failure:");
  panorama.setDateCanceled(std::nullopt);
  // The mission record may be a temporary of the caller: the submission keeps its own copy.
  auto missionCopy = std::make_shared<service::MissionCache>(mission);
  // The completion holds this raw pointer, so the panorama must stay alive until the upload
  // answers. Its new identifier is read through the pointer at that time.
  store::Panorama* target = &panorama;
  publisher.publishPanoramaWithCredentials(
      panorama, credentials, panorama.automaticEmail(), /*missionSubmit=*/true,
      [missionCopy, target, credentials, success, failure](
          const service::PanoramaPublisher::Reward&, std::int64_t) {
        missionCopy->submitMissionId(target->panoramaId().value_or(0), credentials, success,
                                     failure);
      },
      [failure](const service::ErrorCache& error) {
        // A failed upload never reaches submitMissionId, so the failure handler is the only
        // callback that runs.
        if (failure) failure(error);
      });
}

store::FetchRequest Missions::eligiblePanoramasRequest(const service::MissionCache& mission,
                                                       const store::User* currentUser,
                                                       double radiusMeters) {
  const MissionBox box = MissionBox::around(mission.location.coordinate.latitude,
                                            mission.location.coordinate.longitude, radiusMeters);
  auto request = store::FetchRequest::forEntity<store::Panorama>();
  // Unowned panoramas count as the user's. The negated clause leaves out any panorama already
  // linked to a Mission with this identifier, so a panorama is offered to other missions but not
  // to this one again.
  request.predicate =
      Key("dateDeleted") == nullptr &&
      (Key("state") == service::kStateLocal || Key("state") == service::kStatePublished ||
       Key("state") == service::kStateReady) &&
      (Key("user") == currentUser || Key("user") == nullptr) && box.predicate() &&
      !(Key("missions.missionId") == mission.missionId);
  request.sortDescriptors = {{"dateCreated", false}};
  return request;
}

Result<std::vector<store::Panorama*>> Missions::eligiblePanoramas(
    store::Context& context, const service::MissionCache& mission, const store::User* currentUser,
    double radiusMeters) {
  return context.fetch<store::Panorama>(
      eligiblePanoramasRequest(mission, currentUser, radiusMeters));
}

store::Mission* Missions::recordCompletedMission(store::Context& context,
                                                 const service::MissionCache& mission,
                                                 store::Panorama& panorama,
                                                 std::optional<std::int64_t> missionId) {
  if (!missionId) return nullptr;
  store::Mission* record = nullptr;
  // The record is looked up by identifier first, so a second submission to the same mission adds
  // to the existing record instead of creating a duplicate. With several matches, the first one is
  // used.
  if (auto found = store::Queries::missionsWithId(context, *missionId); found && !found->empty()) {
    record = found->front();
  } else {
    record = store::Mission::createNewManagedObjectInContext(context);
  }
  // Each call stamps dateCreated with the current time again, so the record dates from its latest
  // submission.
  const store::Date now = store::dateFromSecondsSince1970(platform::Clock::system().wallSeconds());
  record->addPanoramasObject(&panorama);
  // The record takes the panorama's owner, which may be none. That owner decides whether
  // localMissionsRequest finds the record.
  record->setUser(panorama.user());
  record->setDateCreated(now);
  // Fields the mission lacks (venue, handle) keep whatever value the record already had.
  if (auto venue = mission.foursquareId()) record->setFoursquareId(*venue);
  record->setMissionId(*missionId);
  record->setTitle(mission.title);
  if (mission.handle) record->setHandle(mission.handle);
  // Only a record that already has a location object gets the mission's place; none is created
  // here.
  if (store::LocationMission* place = record->location()) {
    place->setDateCreated(now);
    place->setLat(mission.location.coordinate.latitude);
    place->setLng(mission.location.coordinate.longitude);
    place->setTitle(mission.location.title);
  }
  if (store::LocationPanorama* place = panorama.location()) place->setTitle(mission.location.title);
  return record;
}

store::FetchRequest Missions::localMissionsRequest(const store::User* user) {
  auto request = store::FetchRequest::forEntity<store::Mission>();
  request.predicate = Key("user") == user;
  request.sortDescriptors = {{"dateCreated", false}};
  return request;
}

store::FetchRequest Missions::missionPanoramasRequest(const store::User* user,
                                                      std::int64_t missionId) {
  auto request = store::FetchRequest::forEntity<store::Panorama>();
  request.predicate = Key("dateDeleted") == nullptr && Key("user") == user &&
                      Key("missions.missionId") == missionId;
  request.sortDescriptors = {{"dateCreated", false}};
  return request;
}

}  // namespace kv::missions
