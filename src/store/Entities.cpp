// Relationship accessors and creation of the entity classes (the attribute accessors are inline
// in the headers).
#include "store/Context.h"
#include "store/Location.h"
#include "store/LocationDescription.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Tag.h"

namespace kv::store {

// The model declares locationDescription as kToOneInverse, so the link's row id sits in the
// LocationDescription table's location column. The cast holds only while the model's target for
// this property is LocationDescription.
LocationDescription* Location::locationDescription() const {
  return static_cast<LocationDescription*>(toOne(kLocationDescription));
}
void Location::setLocationDescription(LocationDescription* d) { setToOne(kLocationDescription, d); }

LocationPanorama* LocationPanorama::createNewManagedObjectInContext(Context& context) {
  auto* l = context.insertNewObject<LocationPanorama>();
  // Each new LocationPanorama gets its own fresh LocationDescription, and LocationMission's
  // creator does the same, so both concrete kinds of Location start with a description. The model
  // marks the link cascade, so deleting the location also deletes the description.
  l->setLocationDescription(LocationDescription::createNewManagedObjectInContext(context));
  return l;
}
// The static casts in these accessors depend on the model's targetEntity for the property
// (Panorama here, Mission for LocationMission). If a target changes in the model, the cast must
// change with it.
Panorama* LocationPanorama::panorama() const {
  return static_cast<Panorama*>(toOne(kPanorama));
}
void LocationPanorama::setPanorama(Panorama* p) {
  setToOne(kPanorama, p);
}

LocationMission* LocationMission::createNewManagedObjectInContext(Context& context) {
  auto* l = context.insertNewObject<LocationMission>();
  l->setLocationDescription(LocationDescription::createNewManagedObjectInContext(context));
  return l;
}
Mission* LocationMission::mission() const { return static_cast<Mission*>(toOne(kMission)); }
void LocationMission::setMission(Mission* m) {
  setToOne(kMission, m);
}

// Image, thumbnail and tag records start unlinked. The caller attaches each one to its panorama
// with setPanorama, whose kPanorama sits at index 1 in each of these three entities.
PanoramaImage* PanoramaImage::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<PanoramaImage>();
}
Panorama* PanoramaImage::panorama() const { return static_cast<Panorama*>(toOne(kPanorama)); }
void PanoramaImage::setPanorama(Panorama* p) {
  setToOne(kPanorama, p);
}

PanoramaThumbnail* PanoramaThumbnail::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<PanoramaThumbnail>();
}
Panorama* PanoramaThumbnail::panorama() const {
  return static_cast<Panorama*>(toOne(kPanorama));
}
void PanoramaThumbnail::setPanorama(Panorama* p) {
  setToOne(kPanorama, p);
}

Tag* Tag::createNewManagedObjectInContext(Context& context) {
  return context.insertNewObject<Tag>();
}
Panorama* Tag::panorama() const { return static_cast<Panorama*>(toOne(kPanorama)); }
void Tag::setPanorama(Panorama* p) { setToOne(kPanorama, p); }

}  // namespace kv::store
