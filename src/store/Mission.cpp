/*
 * Implements Mission's creation, its relationship accessors and its action list.
 * createNewManagedObjectInContext inserts the mission first and then links a new LocationMission
 * in the same context. availableActions depends on shareEnabled, which in turn depends on the
 * handle of the panorama chosen by lastPanoramaAssigned.
 */
#include "store/Mission.h"

#include <algorithm>

#include "platform/Localization.h"
#include "platform/Log.h"
#include "store/Context.h"
#include "store/LocationMission.h"
#include "store/Panorama.h"
#include "store/User.h"

namespace kv::store {

Mission* Mission::createNewManagedObjectInContext(Context& context) {
  auto* m = context.insertNewObject<Mission>();
  // The place is created in the same context as the mission, so setToOne's same-context check
  // accepts it.
  m->setLocation(LocationMission::createNewManagedObjectInContext(context));
  return m;
}

LocationMission* Mission::location() const {
  return static_cast<LocationMission*>(toOne(kLocation));
}
void Mission::setLocation(LocationMission* l) { setToOne(kLocation, l); }
std::vector<Panorama*> Mission::panoramas() const { return downcast<Panorama>(toMany(kPanoramas)); }
void Mission::addPanoramasObject(Panorama* p) { addToMany(kPanoramas, p); }
void Mission::removePanoramasObject(Panorama* p) { removeFromMany(kPanoramas, p); }
User* Mission::user() const { return static_cast<User*>(toOne(kUser)); }
void Mission::setUser(User* u) { setToOne(kUser, u); }

Panorama* Mission::lastPanoramaAssigned() const {
  std::vector<Panorama*> all = panoramas();
  // Newest first; a panorama without date sorts last, ties keep row order.
  std::stable_sort(all.begin(), all.end(), [](Panorama* a, Panorama* b) {
    auto da = a->dateCreated(), db = b->dateCreated();
    // If b has no date, a goes first only when it has one. Two undated panoramas compare equal, so
    // stable_sort keeps their row order. For example, dates 5, none, 9 sort as 9, 5, none.
    if (!db) return da.has_value();
    if (!da) return false;
    return *da > *db;
  });
  return all.empty() ? nullptr : all.front();
}

Status Mission::deleteMission() {
  Context* context = managedObjectContext();
  // A mission without a context has nothing to delete from, so an error is returned.
  if (!context) return Error("mission is not in a context");
  // The object is marked deleted before saving so the save includes the deletion.
  context->deleteObject(this);
  return context->save();  // a failure is logged by the context
}

std::string Mission::shareTitle() { return platform::L("Share"); }
std::string Mission::deleteTitle() { return platform::L("Delete"); }

bool Mission::shareEnabled() const {
  Panorama* last = lastPanoramaAssigned();
  return last && last->handle().has_value();
}

// Share is added before delete. deleteEnabled always returns true, so the list holds one or two
// entries.
std::vector<ActionDescriptor> Mission::availableActions() const {
  std::vector<ActionDescriptor> out;
  if (shareEnabled()) out.push_back({shareTitle(), shareTag()});
  if (deleteEnabled()) out.push_back({deleteTitle(), deleteTag()});
  return out;
}

}  // namespace kv::store
