/*
 * Records a CapturedPanorama as a new Panorama with its image, thumbnail and location.
 * storeCapturedPanorama takes the owner and the automaticPublish flag from the main context's
 * settings record, then builds the objects in a fresh child context on the same coordinator and
 * notification center. saveNewPanorama saves the child, merges that save into main through a
 * did-save observer, and then saves main. Attribute values that are missing or not numbers are
 * stored as 0.
 */
#include "capture/session/PanoramaRecord.h"

#include "platform/Log.h"
#include "store/ApplicationDefaults.h"
#include "store/LocationPanorama.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::capture {

store::User* existingUserInManagedObjectContext(store::Context& context,
                                                const std::optional<store::ObjectID>& currentUser) {
  // Returns null in three cases: no id was given, the store finds no object for the id, or the
  // object found is not a User (the dynamic_cast fails).
  if (!currentUser) return nullptr;
  auto object = context.existingObjectWithID(*currentUser);
  if (!object) return nullptr;
  return dynamic_cast<store::User*>(*object);
}

store::Panorama* newPanoramaInManagedObjectContext(
    store::Context& context, const CapturedPanorama& captured,
    const std::optional<store::ObjectID>& currentUser, store::Date now) {
  // Both checks come before anything is created, so a rejected capture leaves no half-built
  // objects in the context.
  if (captured.data.empty() || !captured.attributes.is_object()) return nullptr;
  // Reads a numeric attribute and returns 0.0 if the key is absent or its value is not a number.
  // For example, {"fovx": "360"} gives 0 because the value is a string.
  auto number = [&](const char* key) -> double {
    auto it = captured.attributes.find(key);
    return it != captured.attributes.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  auto* panorama = store::Panorama::createNewManagedObjectInContext(context);
  auto* image = store::PanoramaImage::createNewManagedObjectInContext(context);
  auto* thumbnail = store::PanoramaThumbnail::createNewManagedObjectInContext(context);
  panorama->setImage(image);
  panorama->setThumbnail(thumbnail);
  // A null user leaves the panorama without an owner.
  panorama->setUser(existingUserInManagedObjectContext(context, currentUser));
  panorama->setDateCreated(now);
  panorama->setHorizontalFov(number("fovx"));
  panorama->setVerticalFov(number("fovy"));
  image->setData(captured.data);
  // The location object is not created here. It is taken from the panorama, then given the same
  // creation date and the attribute position.
  store::LocationPanorama* location = panorama->location();
  location->setDateCreated(now);
  location->setLat(number("latitude"));
  location->setLng(number("longitude"));
  thumbnail->setData(captured.thumbnail);
  return panorama;
}

Status saveNewPanorama(store::Context& child, store::Context& main) {
  // Only saves whose sender is `child` are merged, and the merge happens inside child.save(),
  // before main is saved.
  platform::Subscription merge = child.notificationCenter().observe(
      store::kContextDidSaveNotification,
      [&main](const platform::Note& note) {
        main.mergeChangesFromContextDidSaveNotification(note);
      },
      &child);
  // If the child's save fails, main is neither merged nor saved. The subscription then ends when
  // `merge` leaves scope.
  if (Status s = child.save(); !s) return s;
  // The observer is dropped once the child's save has been merged and before main's own save.
  merge.reset();
  return main.save();
}

Result<store::ObjectID> storeCapturedPanorama(store::Context& main,
                                              const CapturedPanorama& captured, store::Date now) {
  std::optional<store::ObjectID> currentUser;
  bool automaticPublish = false;
  // A failed query or a missing record leaves the panorama without an owner and without automatic
  // publishing.
  auto settings = store::Queries::settingsRecord(main);
  if (settings && *settings) {
    if ((*settings)->currentUser()) currentUser = (*settings)->currentUser()->objectID();
    automaticPublish = (*settings)->automaticPublish();
  }
  // The child shares main's coordinator and notification center, so its did-save note reaches the
  // observer in saveNewPanorama.
  store::Context child(main.persistentStoreCoordinator(), main.notificationCenter());
  store::Panorama* panorama = newPanoramaInManagedObjectContext(child, captured, currentUser, now);
  // A null result means the capture had empty data or non-object attributes.
  if (!panorama) return Error("the panorama has no image or no attributes");
  if (automaticPublish) {
    // "Upload to Kelvora" on: the new panorama joins the upload queue at once (-2, queued),
    // as the edit screen's first save does with its switch on.
    panorama->setAutomaticPublish(true);
    panorama->setState(kStateQueuedForUpload);
  }
  if (Status s = saveNewPanorama(child, main); !s) return s.error();
  return panorama->objectID();
}

}  // namespace kv::capture
