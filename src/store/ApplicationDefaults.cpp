/*
 * Implements ApplicationDefaults over the store context and the user defaults. The current user is
 * a to-one relation. Sign-in finds or creates the User for an e-mail, links it, makes it current,
 * gives it every panorama without an owner and saves once. Sign-out clears the relation and saves.
 * Two helpers fill in first-launch defaults and copy positive counts sent by the service into the
 * user defaults.
 */
#include "store/ApplicationDefaults.h"

#include <random>

#include "platform/Analytics.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "store/Context.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::store {

ApplicationDefaults* ApplicationDefaults::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<ApplicationDefaults>();
}

User* ApplicationDefaults::currentUser() const { return static_cast<User*>(toOne(kCurrentUser)); }
void ApplicationDefaults::setCurrentUser(User* u) { setToOne(kCurrentUser, u); }

std::vector<Panorama*> ApplicationDefaults::unassignedPanoramas() const {
  Context* context = managedObjectContext();
  // With no context, or when the query fails, the result is empty.
  if (!context) return {};
  auto r = Queries::unownedPanoramas(*context);
  return r ? *r : std::vector<Panorama*>();
}

User* ApplicationDefaults::userWithEmail(const std::string& email) const {
  Context* context = managedObjectContext();
  if (!context) return nullptr;
  auto r = Queries::usersWithEmail(*context, email);  // a failure is logged by the context
  if (r && !r->empty()) return r->front();
  // When no user has this e-mail, a new User is inserted rather than null returned; null comes
  // back only without a context.
  return User::createNewManagedObjectInContext(*context);
}

Status ApplicationDefaults::insertNewUserWithEmail(const std::optional<std::string>& email,
                                                   const std::optional<std::string>& username,
                                                   const std::optional<std::string>& handle) {
  // If any of the three values is missing, nothing changes and Ok is returned.
  if (!email || !username || !handle) return Status::Ok();
  Context* context = managedObjectContext();
  if (!context) return Error("settings record is not in a context");
  User* user = userWithEmail(*email);
  // All fields and the panorama owners are set first, so one save at the end writes them together.
  user->setApplicationDefaults(this);
  user->setEmail(*email);
  user->setUsername(*username);
  user->setHandle(*handle);
  setCurrentUser(user);
  for (Panorama* p : unassignedPanoramas()) p->setUser(user);
  return context->save();  // a failure is logged by the context
}

Status ApplicationDefaults::removeCurrentUserWithBlock(std::function<void()> onDone) {
  Context* context = managedObjectContext();
  if (!context) return Error("settings record is not in a context");
  // The contextual-menu flag is reset with the user. onDone runs even when the save fails, and the
  // save's status is returned afterwards.
  setIsContextualMenuAccessed(false);
  setCurrentUser(nullptr);
  Status s = context->save();  // a failure is logged by the context
  if (onDone) onDone();
  return s;
}

void ApplicationDefaults::initializeApplicationDefaults(platform::UserDefaults& defaults,
                                                        platform::Analytics& analytics,
                                                        std::function<std::uint32_t()> random) {
  // Each default is written only when absent, so later launches keep stored values. The
  // first-launch event is logged only when its key is missing.
  if (!defaults.hasKey(kDefaultsLocationRadiusKey)) {
    defaults.setDouble(kDefaultsLocationRadiusKey, kDefaultLocationRadiusMeters);
  }
  if (!defaults.hasKey(kDefaultsLocationCountKey)) {
    defaults.setInteger(kDefaultsLocationCountKey, kDefaultLocationCount);
  }
  if (!defaults.hasKey(kDefaultsMinPublishIntervalKey)) {
    defaults.setInteger(kDefaultsMinPublishIntervalKey, kDefaultMinPublishIntervalMinutes);
  }
  if (!defaults.hasKey(kDefaultsFirstTimeLaunchKey)) {
    defaults.setBool(kDefaultsFirstTimeLaunchKey, true);
    analytics.logEvent(kApplicationLaunchInitialEvent);
  }
  // The featured seed is rewritten on every call. An injected `random` lets tests fix it.
  std::uint32_t seed;
  if (random) {
    seed = random();
  } else {
    std::random_device device;
    std::mt19937 engine(device());
    seed = std::uniform_int_distribution<std::uint32_t>()(engine);
  }
  defaults.setInteger(kDefaultsFeaturedSeedKey, seed);
}

void ApplicationDefaults::applyServiceControlledValues(platform::UserDefaults& defaults,
                                                       const nlohmann::json& answer) {
  // Read like the platform's integerValue: numbers truncate, numeric text parses, the rest is 0.
  auto integerAt = [&](const char* key) -> std::int64_t {
    // Examples: 12.9 gives 12, "25km" gives 25, "km" gives 0, true gives 1, and a missing key
    // gives 0.
    if (!answer.is_object() || !answer.contains(key)) return 0;
    const auto& v = answer[key];
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 10);
      return end == s.c_str() ? 0 : n;
    }
    return 0;
  };
  const std::pair<const char*, const char*> pairs[] = {
      {kServiceDefaultsLocationCount, kDefaultsLocationCountKey},
      {kServiceDefaultsLocationRadius, kDefaultsLocationRadiusKey},
  };
  for (const auto& [answerKey, defaultsKey] : pairs) {
    std::int64_t n = integerAt(answerKey);
    // Values below 1 are skipped, which keeps the stored default. Each written value is
    // synchronised right away, and a failure is only logged.
    if (n < 1) continue;
    defaults.setInteger(defaultsKey, n);
    if (Status s = defaults.synchronize(); !s) {
      LOG(WARNING) << "user defaults not written: " << s.error().message;
    }
  }
}

}  // namespace kv::store
