// RemoteMission: a mission of the service as the panorama screens see it when the user submits a
// panorama to it (the detail screen's Next, the edit screen's Submit): its identifier and title,
// the submission, and the score screen shown after a successful one. The mission screens give
// the implementation (over the service's mission record); tests give a fake.
//
// Main thread: submit's handlers run later on the main thread, exactly one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "service/api/Credentials.h"
#include "service/api/ErrorCache.h"

namespace kv::store {
class Context;
class Mission;
class Panorama;
}  // namespace kv::store
namespace kv::ui {
class ViewController;
}

namespace kv::screens {

// What the service answered to a successful submission.
struct MissionSubmissionResult {
  std::int64_t missionId = 0;
  nlohmann::json ranking;  // handed to the game manager as the score
  nlohmann::json reward;   // handed to the game manager as the reward (may be null)
};

// The score screen's way back: its Done button.
class ScoreScreenDelegate {
 public:
  virtual ~ScoreScreenDelegate() = default;
  virtual void scoreViewControllerDidFinish() = 0;
};

class RemoteMission {
 public:
  using Success = std::function<void(const MissionSubmissionResult&)>;
  using Failure = std::function<void(const service::ServiceError&)>;

  virtual ~RemoteMission() = default;
  virtual std::int64_t missionId() const = 0;
  virtual std::string title() const = 0;
  // Uploads `panorama` for the mission with the user's credentials.
  virtual void submitMissionWithPanorama(store::Panorama& panorama,
                                         const service::Credentials& credentials, Success success,
                                         Failure failure) = 0;
  // Records the completed mission in `context` after a successful submission: the local Mission
  // (found by identifier or new) with the panorama, the mission's place, venue and the user.
  // nullptr: the caller records what it knows itself.
  virtual store::Mission* recordCompletedMission(store::Context& /*context*/,
                                                 store::Panorama& /*panorama*/,
                                                 std::int64_t /*missionId*/) const {
    return nullptr;
  }
  // The score screen for a successful submission (its Done calls the delegate), or nullptr when
  // there is none to show: the submission then finishes at once.
  virtual std::unique_ptr<ui::ViewController> makeScoreScreen(
      const MissionSubmissionResult& /*result*/, ScoreScreenDelegate& /*delegate*/) {
    return nullptr;
  }
};

}  // namespace kv::screens
