/*
 * Turns a ranking score into the label, ring fill and localized description the score screens
 * draw, and fetches that ranking from the service into the user record. scoreText picks one of
 * three descriptions by range and puts the label into the middle one. fetchScoreWithCredentials
 * sends a GET to the user's path, writes the answer's "ranking" into the user, then calls success.
 */
#include "missions/Score.h"

#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "service/api/APIClient.h"
#include "store/User.h"

namespace kv::missions {

using platform::L;

ScoreText scoreText(std::int64_t score) {
  ScoreText t;
  t.label = std::to_string(score) + "%";
  // A score outside 0..100 still gets a label and a fraction outside 0..1 (150 gives 1.5), but no
  // description.
  t.ringFraction = static_cast<double>(score) / 100.0;
  t.highlighted = t.label;
  if (score == 100) {
    t.description =
        L("Congratulations! You are the top player, no one has more points than you!");
  } else if (score >= 1 && score <= 99) {
    // The text's "%i%%" is the number and a per-cent sign.
    const std::string format = L("You have more points than %i%% of users.");
    // For 37 the four-character marker is replaced by "37%", hence at + 4; a translation without
    // the marker is used as it stands.
    const std::size_t at = format.find("%i%%");
    t.description =
        at == std::string::npos ? format : format.substr(0, at) + t.label + format.substr(at + 4);
  } else if (score == 0) {
    t.description = L(
        "You don't have any points. Create some panoramas or accept some missions and join the "
        "action.");
  }
  return t;
}

void fetchScoreWithCredentials(store::User& user,
                               const std::optional<service::Credentials>& credentials,
                               std::function<void()> success,
                               std::function<void(const service::ErrorCache&)> failure) {
  const std::string path =
      "users/" + service::percentEscapedString(user.handle().value_or(""));
  auto& api = service::APIClient::sharedClient();
  // A pointer is captured, so the answer writes into this same record, which must still exist when
  // it arrives.
  store::User* target = &user;
  api.sendWithCredentials(
      "GET", path, nullptr, credentials,
      [path, target, success = std::move(success)](platform::HttpOperation&,
                                                   const nlohmann::json& answer) {
        platform::CrashReporter::shared().leaveBreadcrumb(path + " - success");
        target->setScore(platform::json::integerForKeyPath(answer, "ranking"));
        if (success) success();
      },
      [path, failure = std::move(failure)](platform::HttpOperation&,
                                           const service::ErrorCache& error) {
        platform::CrashReporter::shared().leaveBreadcrumb(path + " - failure");
        if (failure) failure(error);
      });
}

}  // namespace kv::missions
