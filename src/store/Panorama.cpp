/*
 * Implements Panorama's creation, its relationship accessors, its identifier and its change
 * notification. Every change of a stored property reaches didChangeValueForKey through the base
 * class setters. The override posts that change on the owning context's notification centre, or
 * does nothing when the panorama has left its context.
 */
#include "store/Panorama.h"

#include <cmath>
#include <cstdio>

#include "store/Context.h"
#include "store/DateFormatter.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {

Panorama* Panorama::createNewManagedObjectInContext(Context& context) {
  auto* p = context.insertNewObject<Panorama>();
  // The place is inserted into the same context as the panorama, so setToOne's same-context check
  // accepts it.
  p->setLocation(LocationPanorama::createNewManagedObjectInContext(context));
  return p;
}

PanoramaImage* Panorama::image() const { return static_cast<PanoramaImage*>(toOne(kImage)); }
void Panorama::setImage(PanoramaImage* v) { setToOne(kImage, v); }
LocationPanorama* Panorama::location() const {
  return static_cast<LocationPanorama*>(toOne(kLocation));
}
void Panorama::setLocation(LocationPanorama* v) { setToOne(kLocation, v); }
std::vector<Mission*> Panorama::missions() const { return downcast<Mission>(toMany(kMissions)); }
void Panorama::addMissionsObject(Mission* m) { addToMany(kMissions, m); }
void Panorama::removeMissionsObject(Mission* m) { removeFromMany(kMissions, m); }
std::vector<Tag*> Panorama::tags() const { return downcast<Tag>(toMany(kTags)); }
void Panorama::addTagsObject(Tag* t) { addToMany(kTags, t); }
void Panorama::removeTagsObject(Tag* t) { removeFromMany(kTags, t); }
PanoramaThumbnail* Panorama::thumbnail() const {
  return static_cast<PanoramaThumbnail*>(toOne(kThumbnail));
}
void Panorama::setThumbnail(PanoramaThumbnail* v) { setToOne(kThumbnail, v); }
User* Panorama::user() const { return static_cast<User*>(toOne(kUser)); }
void Panorama::setUser(User* v) { setToOne(kUser, v); }

std::string Panorama::uniqueIdentifier() const {
  double secs = 0;
  // Without a date, secs stays 0 and the result is "0".
  if (auto d = dateCreated()) secs = secondsSince1970(*d);
  char buf[64];
  // "%.0f" rounds to the nearest whole second; for example, 12.6 seconds gives "13".
  std::snprintf(buf, sizeof buf, "%.0f", secs);
  return buf;
}

DateFormatter Panorama::dateFormatter() { return DateFormatter(DateFormatter::kDefaultPattern); }

void Panorama::didChangeValueForKey(const std::string& key) {
  // A panorama without a context has no notification centre, so its change is not posted.
  if (Context* c = managedObjectContext()) {
    // The payload carries the changed property's name under kPanoramaChangedKey, and the object is
    // this panorama.
    c->notificationCenter().post(kPanoramaDidChangeValueForKeyNotification,
                                 static_cast<const Panorama*>(this),
                                 nlohmann::json{{kPanoramaChangedKey, key}});
  }
}

}  // namespace kv::store
