// User: a user who has signed in on this device. Lives on the main thread; owned by its Context.
// (The score request of a user record belongs to the service client.)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/ManagedObject.h"

namespace kv::store {

class ApplicationDefaults;
class Mission;
class Panorama;

class User : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "User";
  enum Property {
    kEmail, kHandle, kIsContextualMenuAccessed, kScore, kUserId, kUsername, kPanoramas, kMissions,
    kApplicationDefaults,
  };

  static User* createNewManagedObjectInContext(Context& context);

  std::optional<std::string> email() const { return text(kEmail); }
  void setEmail(std::optional<std::string> v) { setText(kEmail, std::move(v)); }
  std::optional<std::string> handle() const { return text(kHandle); }
  void setHandle(std::optional<std::string> v) { setText(kHandle, std::move(v)); }
  bool isContextualMenuAccessed() const { return flag(kIsContextualMenuAccessed); }
  void setIsContextualMenuAccessed(bool v) { setFlag(kIsContextualMenuAccessed, v); }
  std::optional<std::int64_t> score() const { return integer(kScore); }
  void setScore(std::optional<std::int64_t> v) { setInteger(kScore, v); }
  std::optional<std::int64_t> userId() const { return integer(kUserId); }
  void setUserId(std::optional<std::int64_t> v) { setInteger(kUserId, v); }
  std::optional<std::string> username() const { return text(kUsername); }
  void setUsername(std::optional<std::string> v) { setText(kUsername, std::move(v)); }
  std::vector<Panorama*> panoramas() const;
  void addPanoramasObject(Panorama* p);
  void removePanoramasObject(Panorama* p);
  std::vector<Mission*> missions() const;
  void addMissionsObject(Mission* m);
  void removeMissionsObject(Mission* m);
  ApplicationDefaults* applicationDefaults() const;
  void setApplicationDefaults(ApplicationDefaults* d);

  // Among this user's panoramas, the first without deletion date whose panoramaId is `id`.
  Panorama* panoramaWithId(std::int64_t id) const;
};

}  // namespace kv::store
