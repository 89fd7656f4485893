/*
 * Implements User's relationship accessors by mapping each Property slot onto ManagedObject's
 * generic to-one and to-many storage. To-many results are downcast to their entity type.
 * panoramaWithId hands its lookup to Queries.
 */
#include "store/User.h"

#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"

namespace kv::store {

User* User::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<User>();
}

// toMany returns base objects, and downcast types them as Panorama.
std::vector<Panorama*> User::panoramas() const { return downcast<Panorama>(toMany(kPanoramas)); }
void User::addPanoramasObject(Panorama* p) { addToMany(kPanoramas, p); }
void User::removePanoramasObject(Panorama* p) { removeFromMany(kPanoramas, p); }
std::vector<Mission*> User::missions() const { return downcast<Mission>(toMany(kMissions)); }
void User::addMissionsObject(Mission* m) { addToMany(kMissions, m); }
void User::removeMissionsObject(Mission* m) { removeFromMany(kMissions, m); }
ApplicationDefaults* User::applicationDefaults() const {
  return static_cast<ApplicationDefaults*>(toOne(kApplicationDefaults));
}
void User::setApplicationDefaults(ApplicationDefaults* d) { setToOne(kApplicationDefaults, d); }

// The search, including the check for a missing deletion date, is done by Queries, not here.
Panorama* User::panoramaWithId(std::int64_t id) const {
  return Queries::userPanoramaWithId(*this, id);
}

}  // namespace kv::store
