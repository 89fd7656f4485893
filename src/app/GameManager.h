// GameManager: scores, rewards and banners of the mission game. For now it holds the settings
// record it is given and accepts the score and reward of an upload answer; the game grows here.
// Lives on the main thread; owned by AppDelegate.
#pragma once

#include <nlohmann/json.hpp>

#include "service/publishing/SyncCollaborators.h"

namespace kv::store {
class ApplicationDefaults;
}

namespace kv::app {

class GameManager : public service::ScoreHandler {
 public:
  void setApplicationDefaults(store::ApplicationDefaults* d) { applicationDefaults_ = d; }
  store::ApplicationDefaults* applicationDefaults() const { return applicationDefaults_; }

  void handleScore(const nlohmann::json& score) override { lastScore_ = score; }
  void handleReward(const nlohmann::json& reward) override { lastReward_ = reward; }
  const nlohmann::json& lastScore() const { return lastScore_; }
  const nlohmann::json& lastReward() const { return lastReward_; }

 private:
  store::ApplicationDefaults* applicationDefaults_ = nullptr;  // not owned
  nlohmann::json lastScore_;
  nlohmann::json lastReward_;
};

}  // namespace kv::app
