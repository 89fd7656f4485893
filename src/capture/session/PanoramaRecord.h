// PanoramaRecord: "Next" on the preview of a new panorama. Creates the Panorama with its
// PanoramaImage, PanoramaThumbnail and LocationPanorama in a store context of its own, owned by
// the current user (or nobody), in state 1, and saves it into the main context: the child
// context's save is merged into the main context, which is then saved.
//
//   store::Context child(main.persistentStoreCoordinator(), main.notificationCenter());
//   auto* p = newPanoramaInManagedObjectContext(child, captured, currentUserId, now);
//   if (p) status = saveNewPanorama(child, main);
//
// Main thread (like every store context).
#pragma once

#include <cstdint>
#include <optional>

#include "capture/session/PanoramaExport.h"
#include "store/Context.h"
#include "store/ObjectID.h"

namespace kv::store {
class Panorama;
class User;
}  // namespace kv::store

namespace kv::capture {

// The user with this id in `context`, or none (no id, or the row is gone).
store::User* existingUserInManagedObjectContext(store::Context& context,
                                                const std::optional<store::ObjectID>& currentUser);

// Nothing is created (nullptr) unless the panorama has both data and attributes.
store::Panorama* newPanoramaInManagedObjectContext(
    store::Context& context, const CapturedPanorama& captured,
    const std::optional<store::ObjectID>& currentUser, store::Date now);

// Saves `child` and merges its save into `main`, then saves `main`. A failure of either save is
// logged by the store and returned.
Status saveNewPanorama(store::Context& child, store::Context& main);

// The publishing state of a panorama waiting for its upload (the publishing queue's "queued").
inline constexpr std::int64_t kStateQueuedForUpload = -2;

// The whole "Next": a child context on main's coordinator, the new panorama owned by main's
// settings record's current user, saved and merged; queued for upload at once (state -2,
// automaticPublish) when the settings record's automaticPublish is on. Returns the panorama's id.
Result<store::ObjectID> storeCapturedPanorama(store::Context& main,
                                              const CapturedPanorama& captured, store::Date now);

}  // namespace kv::capture
