/*
 * Drives one load of nearby missions: it warns when location services are off, asks the location
 * manager for a position, requests the mission list for that position, and stores the outcome.
 * Every callback checks the controller again through a weak handle. Each finished path clears
 * loading_ and calls changed() so the tab can redraw.
 */
#include "missions/MissionListController.h"

#include "location/LocationManager.h"
#include "missions/Missions.h"
#include "platform/Localization.h"
#include "service/api/ErrorManager.h"
#include "store/Context.h"
#include "ui/AlertView.h"

namespace kv::missions {

using platform::L;
namespace {

void alert(const std::string& title, const std::string& message) {
  ui::AlertView::create(L(title), L(message), nullptr, L("OK"))->show();
}

}  // namespace

MissionListController::MissionListController(location::LocationManager& locations,
                                             store::Context& context,
                                             service::ErrorManager* errors)
    : locations_(locations), context_(context), errors_(errors) {}

void MissionListController::changed() {
  if (onChange_) onChange_();
}

std::optional<std::string> MissionListController::headerText() const {
  // A failed count has no value and is treated like zero, so the header shows.
  auto count = context_.countForFetchRequest(Missions::localMissionsRequest(currentUser_));
  if (count && *count > 0) return std::nullopt;
  return L("Complete any of these missions to improve your ranking and help build a panoramic "
           "world.");
}

void MissionListController::loadMissions() {
  // The alert does not stop the load: the location manager is still asked for a position
  // afterwards.
  if (!locations_.locationAvailable()) {
    alert("Location unavailable",
          "Unable to acquire user location.\nIn order to complete missions you need to enable "
          "location services in Settings > Privacy > Location Services");
  }
  loading_ = true;
  changed();
  auto weak = weak_.get();
  locations_.acquireLocationWithCompletionHandler(
      [weak](const platform::GeoLocation& fix) {
        // Nothing is requested once the controller is gone.
        if (!weak.get()) return;
        service::MissionCache::missionListWithLat(
            fix.latitude, fix.longitude,
            [weak](std::vector<std::shared_ptr<service::MissionCache>> missions) {
              auto* self = weak.get();
              if (!self) return;
              self->missions_ = std::move(missions);
              // A success clears the previous error and replaces the whole list.
              self->lastError_.reset();
              self->loading_ = false;
              self->changed();
            },
            [weak](const service::ErrorCache& error) {
              auto* self = weak.get();
              if (!self) return;
              // A failure keeps missions_ as it was and records the error before the optional
              // error manager sees it.
              self->lastError_ = error;
              self->loading_ = false;
              if (self->errors_) self->errors_->handleError(error);
              self->changed();
            });
      },
      [weak](const Error&) {
        auto* self = weak.get();
        if (!self) return;
        // A location failure records nothing in lastError_; only the alert reports it.
        self->loading_ = false;
        alert("Location unavailable", "Please try again later.");
        self->changed();
      });
}

}  // namespace kv::missions
