// Context: a scratch pad over the store (the managed object context). Keeps one object per row
// (identity map), tracks inserts, updates and deletes, and saves them in one transaction; then
// posts kContextDidSaveNotification on its notification centre (object: this context) listing the
// saved object ids. Fetches see the context's unsaved changes and pending inserts.
//
// Several contexts may sit on one coordinator; an edit screen's short-lived context saves, and the
// main context merges that save with mergeChangesFromContextDidSaveNotification. Pass ObjectIDs,
// not pointers, between contexts.
//
//   Context context(coordinator, notes);
//   Panorama* p = Panorama::createNewManagedObjectInContext(context);
//   p->setTitle("Beach");
//   if (Status s = context.save(); !s) { ... }           // logged already
//   auto gallery = context.fetch<Panorama>(Queries::localGalleryRequest(user));
//
// Lives on the main thread. Owns its objects; not copyable; the coordinator and the notification
// centre outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Result.h"
#include "platform/ThreadChecker.h"
#include "platform/WeakPtr.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ObjectID.h"

namespace kv::store {

class PersistentStoreCoordinator;
class ContextInternals;

// What one save or merge changed, for fetched-results controllers.
struct ContextChanges {
  std::vector<ObjectID> inserted;
  std::vector<ObjectID> updated;
  std::vector<ObjectID> deleted;
};

class Context {
 public:
  Context(PersistentStoreCoordinator& coordinator, platform::NotificationCenter& notes);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  PersistentStoreCoordinator& persistentStoreCoordinator() const { return coordinator_; }
  platform::NotificationCenter& notificationCenter() const { return notes_; }

  // A new object of the named concrete entity with its default values, inserted (not saved).
  // Use the entity classes' createNewManagedObjectInContext, which also add their extra records.
  ManagedObject* insertNewObject(const EntityDescription& entity);
  template <typename T>
  T* insertNewObject() {
    return static_cast<T*>(insertNewObject(*EntityDescription::named(T::kEntityName)));
  }

  // The object for `id` in this context (a fault if not yet loaded; no store access). nullptr for
  // an invalid id. Reading a fault whose row is gone yields absent values.
  ManagedObject* objectWithID(const ObjectID& id);
  template <typename T>
  T* objectWithID(const ObjectID& id) {
    return dynamic_cast<T*>(objectWithID(id));
  }
  // Like objectWithID but checks the store: an error if the row does not exist.
  Result<ManagedObject*> existingObjectWithID(const ObjectID& id);

  // Marks `object` deleted (cascading to its image, thumbnail, place, place description and tags
  // for a panorama, to the place for a mission and a place's description; relationships pointing
  // at it are cleared). The row goes at the next save.
  void deleteObject(ManagedObject* object);

  bool hasChanges() const;
  // Writes every change in one transaction. On failure logs "Unresolved error ..." and returns it;
  // the changes stay pending. On success posts kContextDidSaveNotification (only if there were
  // changes) and tells the change observers.
  Status save();
  // Forgets unsaved changes: inserted objects become deleted, changed objects turn back into
  // faults.
  void rollback();
  // Turns `object` back into a fault (dropping its loaded blob). With mergeChanges, unsaved changes
  // are kept and re-applied over the stored values.
  void refreshObject(ManagedObject* object, bool mergeChanges);

  // Brings the objects of this context up to date with another context's save (its did-save
  // note): updated objects are re-read (keeping this context's own unsaved changes), deleted ones
  // are marked deleted and dropped. Panoramas post their change notification for each property
  // the merge changed. Notes from this context itself are ignored.
  void mergeChangesFromContextDidSaveNotification(const platform::Note& note);

  Result<std::vector<ManagedObject*>> executeFetchRequest(const FetchRequest& request);
  template <typename T>
  Result<std::vector<T*>> fetch(const FetchRequest& request) {
    auto r = executeFetchRequest(request);
    if (!r) return r.error();
    std::vector<T*> out;
    out.reserve(r->size());
    for (ManagedObject* o : *r) out.push_back(static_cast<T*>(o));
    return out;
  }
  Result<std::size_t> countForFetchRequest(const FetchRequest& request);

  // Called after each save of this context and each merge into it, with what changed.
  using ChangesHandler = std::function<void(const ContextChanges&)>;
  [[nodiscard]] platform::Subscription observeObjectsDidChange(ChangesHandler handler);

  // Objects currently registered (for tests and diagnostics).
  std::size_t registeredObjectCount() const;

  // Reads null once this context is gone: for answers that arrive later and look an object up
  // again by its ObjectID instead of holding a pointer to it.
  WeakPtr<Context> weakPtr() const { return weak_.get(); }

 private:
  friend class ManagedObject;
  friend class ContextInternals;

  PersistentStoreCoordinator& coordinator_;
  platform::NotificationCenter& notes_;
  std::unique_ptr<ContextInternals> d_;
  platform::ThreadChecker thread_;
  WeakFactory<Context> weak_{this};  // keep last
};

}  // namespace kv::store
