// Mission: a mission the user has shot a panorama for. Created with its LocationMission (and that
// place's LocationDescription). Lives on the main thread; owned by its Context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "store/ActionDescriptor.h"
#include "store/ManagedObject.h"

namespace kv::store {

class LocationMission;
class Panorama;
class User;

class Mission : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "Mission";
  enum Property {
    kDateCreated, kDesc, kFoursquareId, kHandle, kMissionId, kTitle, kLocation, kPanoramas, kUser,
  };
  static constexpr int kShareTag = 0;
  static constexpr int kDeleteTag = 1;

  static Mission* createNewManagedObjectInContext(Context& context);

  std::optional<Date> dateCreated() const { return date(kDateCreated); }
  void setDateCreated(std::optional<Date> v) { setDate(kDateCreated, v); }
  std::optional<std::string> desc() const { return text(kDesc); }
  void setDesc(std::optional<std::string> v) { setText(kDesc, std::move(v)); }
  std::optional<std::string> foursquareId() const { return text(kFoursquareId); }
  void setFoursquareId(std::optional<std::string> v) { setText(kFoursquareId, std::move(v)); }
  std::optional<std::string> handle() const { return text(kHandle); }
  void setHandle(std::optional<std::string> v) { setText(kHandle, std::move(v)); }
  std::optional<std::int64_t> missionId() const { return integer(kMissionId); }
  void setMissionId(std::optional<std::int64_t> v) { setInteger(kMissionId, v); }
  std::optional<std::string> title() const { return text(kTitle); }
  void setTitle(std::optional<std::string> v) { setText(kTitle, std::move(v)); }
  LocationMission* location() const;
  void setLocation(LocationMission* l);
  std::vector<Panorama*> panoramas() const;
  void addPanoramasObject(Panorama* p);
  void removePanoramasObject(Panorama* p);
  User* user() const;
  void setUser(User* u);

  // The mission's panoramas by dateCreated, newest first: the first, or nullptr.
  Panorama* lastPanoramaAssigned() const;
  // Deletes this record from its context and saves. A failed save logs "Unresolved error ..." and
  // is returned; the record stays deleted in the context.
  Status deleteMission();

  static std::string shareTitle();  // L("Share")
  static std::string deleteTitle(); // L("Delete")
  static int shareTag() { return kShareTag; }
  static int deleteTag() { return kDeleteTag; }
  bool shareEnabled() const;  // lastPanoramaAssigned exists and has a handle
  bool deleteEnabled() const { return true; }
  // The enabled actions, share first.
  std::vector<ActionDescriptor> availableActions() const;
};

}  // namespace kv::store
