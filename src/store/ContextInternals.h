// ContextInternals: the bookkeeping behind a Context (identity map, change sets, the reverse index
// of loaded to-one columns, pending join rows) and the relationship machinery shared with
// ManagedObject. Internal to the store; lives on the main thread with its Context.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/Context.h"
#include "store/Schema.h"

namespace kv::store {

class Statement;

// Helpers of the context and its internals.
namespace internal {
// Orders objects by their row (stable statement order).
bool byRow(const ManagedObject* a, const ManagedObject* b);
// The join table of that name (the model names only known ones).
const JoinTableSchema& joinTable(const std::string& name);
// Logs a store failure as "Unresolved error ..." and returns it.
Error logged(const Error& e, std::string_view what);
}  // namespace internal

class ContextInternals {
 public:
  explicit ContextInternals(Context& context) : ctx(context) {}

  Context& ctx;
  std::unordered_map<ObjectID, std::unique_ptr<ManagedObject>, ObjectIDHash> objects;
  // Objects whose deletion was saved or merged, or rolled-back inserts: kept so pointers held by
  // callers stay valid for the life of the context.
  std::vector<std::unique_ptr<ManagedObject>> graveyard;
  std::vector<ManagedObject*> inserted;  // insertion order
  std::unordered_set<ManagedObject*> dirty;
  // (entity owning the column, property index, destination row) -> loaded objects pointing there.
  std::map<std::tuple<const EntityDescription*, int, std::int64_t>, std::set<ManagedObject*>>
      reverse;
  // Pending join rows per join table: (left row, right row).
  std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>> joinAdded, joinRemoved;
  std::vector<std::weak_ptr<Context::ChangesHandler>> observers;
  // Join rows read ahead by a fetch's prefetching: (join table, own column) -> own row -> the
  // rows on the other side as stored. Pending join rows still apply on top. Emptied whenever the
  // stored join rows may have changed (a save or a merge).
  std::map<std::pair<std::string, std::string>,
           std::unordered_map<std::int64_t, std::vector<std::int64_t>>>
      prefetchedJoins;
  // (entity owning the column, property index, destination row) whose referring rows were all
  // read ahead: the loaded objects in `reverse` answer for them without the store.
  std::set<std::tuple<const EntityDescription*, int, std::int64_t>> prefetchedInverses;

  ManagedObject* registerFault(const ObjectID& id);
  // Reads the row of a fault; false if the row does not exist (values stay absent).
  bool fire(ManagedObject* object);
  void fill(ManagedObject* object, Statement& st, const TableSchema& table);
  // Reads the rows of many faults with a few statements (as fire() does for one).
  Status fireAll(const std::vector<ManagedObject*>& faults);
  // Reads ahead the relationship `key` of `objects` (to-one or many-to-many).
  Status prefetch(const std::vector<ManagedObject*>& objects, const std::string& key);
  void index(ManagedObject* object);
  void unindex(ManagedObject* object);
  void markDirty(ManagedObject* object) { dirty.insert(object); }
  // Records a change of `p` on `object` and tells it (didChangeValueForKey).
  void touch(ManagedObject* object, const PropertyDescription& p);
  void loadBlob(const ManagedObject* object, int index);

  // Relationship machinery.
  std::vector<ManagedObject*> related(const ManagedObject* object, const PropertyDescription& p);
  bool assignForeignKey(ManagedObject* source, const PropertyDescription& p,
                        ManagedObject* target, ManagedObject* skip);
  void setRelationship(ManagedObject* object, const PropertyDescription& p, ManagedObject* target);
  void addToMany(ManagedObject* object, const PropertyDescription& p, ManagedObject* target);
  void removeFromMany(ManagedObject* object, const PropertyDescription& p, ManagedObject* target);
  bool isJoined(const PropertyDescription& p, const ManagedObject* a, const ManagedObject* b);
  std::pair<std::int64_t, std::int64_t> joinPair(const PropertyDescription& p, std::int64_t self,
                                                 std::int64_t other) const;

  void drop(ManagedObject* object);  // out of the identity map into the graveyard
  void notifyObservers(const ContextChanges& changes);
};

}  // namespace kv::store
