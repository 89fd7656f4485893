/*
 * Turns a ranking from the service into the signed-in user's stored score, and a titled reward
 * into a banner request. A score change is posted once per distinct value, and nothing here saves
 * it. Rewards without a title are dropped.
 */
#include "missions/GameManager.h"

#include <cstdlib>
#include <optional>

#include "missions/GameKeys.h"
#include "platform/CrashReporter.h"
#include "platform/NotificationCenter.h"
#include "store/ApplicationDefaults.h"
#include "store/User.h"

namespace kv::missions {
namespace {

// Accepts JSON numbers and text that starts with a number. strtod must consume at least one
// character, so "37abc" gives 37, while "abc", null and other JSON kinds give nothing.
std::optional<double> numberOf(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str()) return d;
  }
  return std::nullopt;
}

}  // namespace

void GameManager::handleScore(const nlohmann::json& ranking) {
  const std::optional<double> value = numberOf(ranking);
  if (!value || !applicationDefaults_) return;
  store::User* user = applicationDefaults_->currentUser();
  if (!user) return;
  const std::optional<std::int64_t> score = user->score();
  // The two values are compared as doubles, so a ranking of 37.0 matches a stored 37 and posts
  // nothing.
  if (score && static_cast<double>(*score) == *value) return;
  user->setScore(static_cast<std::int64_t>(*value));
  notes_.post(kUserScoreDidChangeValueNotification);
}

void GameManager::handleReward(const nlohmann::json& reward) {
  handleReward(service::RewardCache(reward));
}

void GameManager::handleReward(const service::RewardCache& reward) {
  if (!reward.hasTitle()) return;
  platform::CrashReporter::shared().leaveBreadcrumb("GameManager handleReward:");
  notes_.post(kShowBannerNotification, &reward, reward.toJson());
}

}  // namespace kv::missions
