// Score: the user's ranking as the score screens show it, and its fetch from the service. A score
// is the share of users, in per cent, with fewer points than the user.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/api/Credentials.h"
#include "service/api/ErrorCache.h"

namespace kv::store {
class User;
}

namespace kv::missions {

struct ScoreText {
  std::string label;                       // "37%"
  std::optional<std::string> description;  // none for a score outside 0..100
  double ringFraction = 0;                 // score / 100
  std::string highlighted;                 // the "37%" inside the description, drawn in white
};

ScoreText scoreText(std::int64_t score);

// GET "users/<handle>" with the credentials; on success the answer's "ranking" (an integer) is
// stored as the user's score (no notification) before `success` runs. The record must outlive
// the request (records live as long as their context).
void fetchScoreWithCredentials(store::User& user,
                               const std::optional<service::Credentials>& credentials,
                               std::function<void()> success,
                               std::function<void(const service::ErrorCache&)> failure);

}  // namespace kv::missions
