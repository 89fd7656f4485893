// What SyncManager and PushHandler need from the managers above the service layer, as small
// interfaces the application implements (the application manager, the credentials manager, the
// game manager). Keeping them here lets the service layer stay below the application layer.
// All live on the main thread.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "service/api/Credentials.h"

namespace kv::service {

// The long-term task counter that keeps the device awake while uploads run.
class LongTermTaskCounter {
 public:
  virtual ~LongTermTaskCounter() = default;
  virtual void startNewLongTermTask() = 0;
  virtual void stopLongTermTask() = 0;
};

// Whether someone is signed in, and the credentials dictionary of every authenticated request.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual bool credentialsAvailable() const = 0;
  virtual std::optional<Credentials> credentials() const = 0;
};

// Receives the ranking and the reward of an upload or update answer (ranking first).
class ScoreHandler {
 public:
  virtual ~ScoreHandler() = default;
  virtual void handleScore(const nlohmann::json& ranking) = 0;
  virtual void handleReward(const nlohmann::json& reward) = 0;
};

}  // namespace kv::service
