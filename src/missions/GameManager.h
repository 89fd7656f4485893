// GameManager: turns the rankings and rewards the service hands out (after uploads, updates and
// mission submissions) into the stored score of the signed-in user and into banner requests.
// handleScore stores a ranking that differs from the user's score and posts
// KVUserScoreDidChangeValueNotification once per change (the caller's next save writes it);
// handleReward posts KVShowBannerNotification for a reward that has a title.
//
// Created by AppDelegate, which owns it and sets the settings record right after construction.
// Lives on the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include "service/api/RewardCache.h"
#include "service/publishing/SyncCollaborators.h"

namespace kv::platform {
class NotificationCenter;
}
namespace kv::store {
class ApplicationDefaults;
}

namespace kv::missions {

class GameManager : public service::ScoreHandler {
 public:
  explicit GameManager(platform::NotificationCenter& notes) : notes_(notes) {}

  void setApplicationDefaults(store::ApplicationDefaults* d) { applicationDefaults_ = d; }
  store::ApplicationDefaults* applicationDefaults() const { return applicationDefaults_; }

  // A number (integer or not, or numeric text); null and anything else change nothing.
  void handleScore(const nlohmann::json& ranking) override;
  // The answer's "reward" object (or null).
  void handleReward(const nlohmann::json& reward) override;
  void handleReward(const service::RewardCache& reward);

 private:
  platform::NotificationCenter& notes_;
  store::ApplicationDefaults* applicationDefaults_ = nullptr;  // not owned; outlives this
};

}  // namespace kv::missions
