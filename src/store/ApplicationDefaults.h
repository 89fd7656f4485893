// ApplicationDefaults: the single settings record (preferences, one-time flags, the signed-in
// user), plus the user-defaults values that must exist before the store opens.
// A new record reads firstTimeLaunch and firstTimeActivation true, every other flag false and both
// indexes 0. Lives on the main thread; owned by its Context.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"
#include "store/ManagedObject.h"

namespace kv::platform {
class Analytics;
class UserDefaults;
}  // namespace kv::platform

namespace kv::store {

class Panorama;
class User;

class ApplicationDefaults : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "ApplicationDefaults";
  enum Property {
    kAutomaticEmail, kAutomaticPublish, kAutomaticStorage, kFirstTimeActivation, kFirstTimeLaunch,
    kIsContextualMenuAccessed, kIsGyroEnabled, kIsOverlayTutorialShown, kLastSelectedProfileIndex,
    kLastSelectedTabIndex, kPresentCredentialsModally, kCurrentUser,
  };

  static ApplicationDefaults* createNewManagedObjectInContext(Context& context);

  bool automaticEmail() const { return flag(kAutomaticEmail); }
  void setAutomaticEmail(bool v) { setFlag(kAutomaticEmail, v); }
  bool automaticPublish() const { return flag(kAutomaticPublish); }
  void setAutomaticPublish(bool v) { setFlag(kAutomaticPublish, v); }
  bool automaticStorage() const { return flag(kAutomaticStorage); }
  void setAutomaticStorage(bool v) { setFlag(kAutomaticStorage, v); }
  bool firstTimeActivation() const { return flag(kFirstTimeActivation); }
  void setFirstTimeActivation(bool v) { setFlag(kFirstTimeActivation, v); }
  bool firstTimeLaunch() const { return flag(kFirstTimeLaunch); }
  void setFirstTimeLaunch(bool v) { setFlag(kFirstTimeLaunch, v); }
  bool isContextualMenuAccessed() const { return flag(kIsContextualMenuAccessed); }
  void setIsContextualMenuAccessed(bool v) { setFlag(kIsContextualMenuAccessed, v); }
  bool isGyroEnabled() const { return flag(kIsGyroEnabled); }
  void setIsGyroEnabled(bool v) { setFlag(kIsGyroEnabled, v); }
  bool isOverlayTutorialShown() const { return flag(kIsOverlayTutorialShown); }
  void setIsOverlayTutorialShown(bool v) { setFlag(kIsOverlayTutorialShown, v); }
  std::optional<std::int64_t> lastSelectedProfileIndex() const {
    return integer(kLastSelectedProfileIndex);
  }
  void setLastSelectedProfileIndex(std::optional<std::int64_t> v) {
    setInteger(kLastSelectedProfileIndex, v);
  }
  std::optional<std::int64_t> lastSelectedTabIndex() const {
    return integer(kLastSelectedTabIndex);
  }
  void setLastSelectedTabIndex(std::optional<std::int64_t> v) {
    setInteger(kLastSelectedTabIndex, v);
  }
  bool presentCredentialsModally() const { return flag(kPresentCredentialsModally); }
  void setPresentCredentialsModally(bool v) { setFlag(kPresentCredentialsModally, v); }
  User* currentUser() const;
  void setCurrentUser(User* u);

  // The panoramas without owner and without deletion date; empty if the fetch fails (not logged).
  std::vector<Panorama*> unassignedPanoramas() const;
  // The User with this e-mail; a failed fetch logs "Unresolved error ..."; if none is found a new
  // User is inserted (its attributes left to the caller) and returned.
  User* userWithEmail(const std::string& email) const;
  // Does nothing unless all three are present. Otherwise takes userWithEmail(email), links it to
  // this record, sets email, username and handle, makes it currentUser, gives it every unassigned
  // panorama and saves (a failed save logs "Unresolved error ..." and is returned).
  Status insertNewUserWithEmail(const std::optional<std::string>& email,
                                const std::optional<std::string>& username,
                                const std::optional<std::string>& handle);
  // Clears isContextualMenuAccessed and currentUser, saves (logging a failure), then calls
  // `onDone` if given. The User record and its panoramas stay.
  Status removeCurrentUserWithBlock(std::function<void()> onDone = {});

  // Once per launch: stores 1000.0, 3, 10 and true under the radius, count, publish-interval and
  // first-launch keys where they are absent (logging kApplicationLaunchInitialEvent when the
  // first-launch key was absent), then stores a new uniform 32-bit seed under the featured-seed
  // key. `random` defaults to a std::random_device-seeded generator.
  static void initializeApplicationDefaults(platform::UserDefaults& defaults,
                                            platform::Analytics& analytics,
                                            std::function<std::uint32_t()> random = {});
  // The service's position-report answer: "defaults_location_count" and
  // "defaults_location_radius", each read as an integer and stored (then flushed) only when >= 1.
  static void applyServiceControlledValues(platform::UserDefaults& defaults,
                                           const nlohmann::json& answer);
};

}  // namespace kv::store
