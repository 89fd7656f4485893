/*
 * Keeps the in-memory objects of one SQLite store: each Context registers objects by ObjectID,
 * loads rows on demand as faults, and records inserts, edits, deletions and join-table changes in
 * its ContextInternals until save() writes them in one transaction. After the commit, save() posts
 * kContextDidSaveNotification with the URIs of inserted, updated and deleted objects and the
 * changed keys, which other contexts pass to mergeChangesFromContextDidSaveNotification to drop or
 * reload their copies. executeFetchRequest answers from SQL for stored rows and from memory for
 * objects with unsaved changes, so a fetch sees this context's pending work. Most methods check
 * that they run on the context's thread.
 */
#include "store/Context.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/SqliteTransaction.h"
#include "store/ContextInternals.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/PredicateSql.h"
#include "store/Statement.h"
#include "store/StoreKeys.h"

namespace kv::store {

using internal::byRow;
using internal::joinTable;
using internal::logged;

namespace {

// Collects the IDs listed as URI strings under key; a non-object info or a missing or non-array
// key yields an empty list, and entries that aren't strings or don't parse are skipped.
std::vector<ObjectID> parseIDs(const nlohmann::json& info, const char* key) {
  std::vector<ObjectID> out;
  if (!info.is_object() || !info.contains(key) || !info[key].is_array()) return out;
  for (const auto& uri : info[key]) {
    if (!uri.is_string()) continue;
    if (auto id = ObjectID::fromURIRepresentation(uri.get<std::string>())) out.push_back(*id);
  }
  return out;
}

}  // namespace

// --- Context ---

Context::Context(PersistentStoreCoordinator& coordinator, platform::NotificationCenter& notes)
    : coordinator_(coordinator), notes_(notes), d_(std::make_unique<ContextInternals>(*this)) {}

Context::~Context() = default;

// Gives the new object its store row at once, so its ObjectID is final before any save; the object
// starts loaded, with each column property's default and no blob data, and is tracked as inserted
// and dirty until saved.
ManagedObject* Context::insertNewObject(const EntityDescription& entity) {
  CHECK(!entity.isAbstract()) << "entity " << entity.name() << " is abstract";
  ObjectID id{&entity, coordinator_.allocateRow(entity)};
  ManagedObject* o = d_->registerFault(id);
  o->fault_ = false;
  for (const PropertyDescription& p : entity.properties()) {
    auto i = static_cast<std::size_t>(p.index);
    if (p.hasColumn() && p.kind != PropertyKind::kData) o->values_[i] = p.defaultValue;
    // Blob slots count as loaded because the row isn't in the store yet, so there is nothing to
    // read back.
    if (i < o->blobLoaded_.size()) o->blobLoaded_[i] = true;
  }
  o->inserted_ = true;
  d_->inserted.push_back(o);
  d_->markDirty(o);
  d_->index(o);
  return o;
}

// Returns the registered object or registers a fault without reading the row, so a fault may stand
// for a row that doesn't exist. Only an abstract entity costs a query, to learn the concrete
// entity; an invalid ID, a missing row, a failed step or an unknown or abstract entity name gives
// nullptr.
ManagedObject* Context::objectWithID(const ObjectID& id) {
  if (!id.isValid()) return nullptr;
  auto it = d_->objects.find(id);
  if (it != d_->objects.end()) return it->second.get();
  const EntityDescription* entity = id.entity;
  if (entity->isAbstract()) {
    // Which sub-entity the row belongs to is in its entity column.
    StatementScope st(coordinator_.statement("SELECT entity FROM " + sqlName(entity->table()) +
                                             " WHERE id = ?"));
    st->bindInt(1, id.row);
    auto row = st->step();
    if (!row || !*row) return nullptr;
    entity = EntityDescription::named(st->columnText(0));
    if (!entity || entity->isAbstract()) return nullptr;
  }
  return d_->registerFault(ObjectID{entity, id.row});
}

// Unlike objectWithID, this fires the fault, so an ID whose row is gone is an error here; inserted
// or already loaded objects are returned without a read.
Result<ManagedObject*> Context::existingObjectWithID(const ObjectID& id) {
  ManagedObject* o = objectWithID(id);
  if (!o) return Error("no record " + id.uriRepresentation());
  if (o->inserted_ || !o->fault_) return o;
  if (!d_->fire(o)) return Error("no record " + id.uriRepresentation());
  return o;
}

// Ignores null, already deleted and foreign objects. For each relationship, a to-one side touches
// the related object's inverse, a many-to-many side removes the join pair, and any other kind
// either deletes the related object when cascading or clears its foreign key to this one.
void Context::deleteObject(ManagedObject* object) {
  DCHECK_ON_THREAD(thread_);
  if (!object || object->deleted_ || object->context_ != this) return;
  // Marked before the relationships are walked, so a cascade that reaches this object again
  // returns at the guard above.
  object->deleted_ = true;
  d_->markDirty(object);
  for (const PropertyDescription& p : object->entity().properties()) {
    if (!p.isRelationship()) continue;
    std::vector<ManagedObject*> rel = d_->related(object, p);
    for (ManagedObject* r : rel) {
      const PropertyDescription* inv = r->entity().property(p.inverse);
      if (!inv) continue;
      switch (p.kind) {
        case PropertyKind::kToOne: d_->touch(r, *inv); break;
        case PropertyKind::kManyToMany: d_->removeFromMany(object, p, r); break;
        default:
          if (p.cascade) {
            deleteObject(r);
          } else {
            d_->assignForeignKey(r, *inv, nullptr, object);
          }
      }
    }
  }
}

// The join maps may hold an empty set for a name; only a non-empty set counts as a change.
bool Context::hasChanges() const {
  if (!d_->dirty.empty()) return true;
  for (const auto& [name, set] : d_->joinAdded) {
    if (!set.empty()) return true;
  }
  for (const auto& [name, set] : d_->joinRemoved) {
    if (!set.empty()) return true;
  }
  return false;
}

namespace {

// Builds one INSERT listing id, the entity column if the table has one, the value columns and then
// the blob columns, and binds them by position. For a table with an entity column, two value
// columns and one blob column, id binds at 1, the entity name at 2, the values at 3 and 4 and the
// blob at 5; a placeholder left unbound stays NULL.
Status insertRow(PersistentStoreCoordinator& c, const ManagedObject& o,
                 const std::vector<Value>& values,
                 const std::vector<std::optional<std::vector<std::uint8_t>>>& blobs) {
  const TableSchema& t = tableSchema(o.entity());
  std::string sql = "INSERT INTO " + sqlName(t.name) + " (id";
  std::string marks = "?";
  if (t.hasEntityColumn) {
    sql += ", entity";
    marks += ", ?";
  }
  for (const PropertyDescription* p : t.columns) {
    sql += ", " + sqlName(p->name);
    marks += ", ?";
  }
  for (const PropertyDescription* p : t.blobColumns) {
    sql += ", " + sqlName(p->name);
    marks += ", ?";
  }
  sql += ") VALUES (" + marks + ")";
  StatementScope st(c.statement(sql));
  int n = 1;
  st->bindInt(n++, o.objectID().row);
  if (t.hasEntityColumn) st->bindText(n++, o.entity().name());
  const std::vector<int>& pos = columnPositions(o.entity());
  for (std::size_t i = 0; i < pos.size(); ++i) {
    // pos maps a property index to its offset among the table's value columns, negative when the
    // property has no column there; with n at 3, an offset of 1 binds parameter 4.
    if (pos[i] >= 0) st->bind(n + pos[i], values[i]);
  }
  // Skips every value column, bound or not, so the blob positions line up with the blob
  // placeholders.
  n += static_cast<int>(t.columns.size());
  for (const PropertyDescription* bp : t.blobColumns) {
    const PropertyDescription* p = o.entity().property(bp->name);
    if (p && blobs[static_cast<std::size_t>(p->index)]) {
      st->bindBlobStatic(n, *blobs[static_cast<std::size_t>(p->index)]);
    }
    ++n;
  }
  return st->run();
}

}  // namespace

// Splits tracked objects into inserts, updates, deletions and objects inserted then deleted,
// writes the first three and all join changes in one transaction, and only after the commit clears
// the tracking, releases blobs, drops deleted objects and announces the changes. A failure at any
// step returns the logged error with every change still pending.
Status Context::save() {
  DCHECK_ON_THREAD(thread_);
  // Nothing to save means no transaction, no notification and no observer call.
  if (!hasChanges()) return Status::Ok();
  std::vector<ManagedObject*> ins, insDel, upd, del;
  // An object inserted and deleted before saving never gets a row; it is only dropped once the
  // save succeeds.
  for (ManagedObject* o : d_->inserted) (o->deleted_ ? insDel : ins).push_back(o);
  for (ManagedObject* o : d_->dirty) {
    // Inserted objects are also dirty; the INSERT above writes them, so they are skipped here.
    if (o->inserted_) continue;
    if (o->deleted_) {
      del.push_back(o);
    } else if (!o->changed_.empty()) {
      upd.push_back(o);
    }
  }
  // Sorting by row makes the statements run in a fixed order rather than the dirty set's order.
  std::sort(upd.begin(), upd.end(), byRow);
  std::sort(del.begin(), del.end(), byRow);

  auto write = [&]() -> Status {
    for (ManagedObject* o : ins) {
      if (Status s = insertRow(coordinator_, *o, o->values_, o->blobs_); !s) return s;
    }
    for (ManagedObject* o : upd) {
      std::string sql;
      std::vector<int> cols;
      // Only changed properties that have a column go into SET; if none remain, the object gets no
      // UPDATE.
      for (int i : o->changed_) {
        const PropertyDescription& p = o->entity().properties()[static_cast<std::size_t>(i)];
        if (!p.hasColumn()) continue;
        sql += (sql.empty() ? "" : ", ") + sqlName(p.name) + " = ?";
        cols.push_back(i);
      }
      if (cols.empty()) continue;
      StatementScope st(coordinator_.statement("UPDATE " + sqlName(o->entity().table()) + " SET " +
                                               sql + " WHERE id = ?"));
      int n = 1;
      for (int i : cols) {
        auto idx = static_cast<std::size_t>(i);
        // A data property whose blob is absent still takes a placeholder, which stays NULL.
        if (o->entity().properties()[idx].kind == PropertyKind::kData) {
          if (o->blobs_[idx]) st->bindBlobStatic(n, *o->blobs_[idx]);
          ++n;
        } else {
          st->bind(n++, o->values_[idx]);
        }
      }
      // n now sits one past the last SET placeholder, which is the WHERE id position.
      st->bindInt(n, o->id_.row);
      if (Status s = st->run(); !s) return s;
    }
    for (ManagedObject* o : del) {
      StatementScope st(coordinator_.statement("DELETE FROM " + sqlName(o->entity().table()) +
                                               " WHERE id = ?"));
      st->bindInt(1, o->id_.row);
      if (Status s = st->run(); !s) return s;
      // Deleting the row also removes its pairs from each many-to-many join table, matched on that
      // property's join column.
      for (const PropertyDescription& p : o->entity().properties()) {
        if (p.kind != PropertyKind::kManyToMany) continue;
        StatementScope j(coordinator_.statement("DELETE FROM " + sqlName(p.joinTable) + " WHERE " +
                                                sqlName(p.joinColumn) + " = ?"));
        j->bindInt(1, o->id_.row);
        if (Status s = j->run(); !s) return s;
      }
    }
    // Removals run before additions, so a pair in both maps ends up stored; INSERT OR IGNORE lets
    // an already stored pair pass without failing the save.
    for (const auto& [name, pairs] : d_->joinRemoved) {
      const JoinTableSchema& j = joinTable(name);
      for (const auto& [l, r] : pairs) {
        StatementScope st(coordinator_.statement("DELETE FROM " + sqlName(j.name) + " WHERE " +
                                                 sqlName(j.left) + " = ? AND " + sqlName(j.right) +
                                                 " = ?"));
        st->bindInt(1, l);
        st->bindInt(2, r);
        if (Status s = st->run(); !s) return s;
      }
    }
    for (const auto& [name, pairs] : d_->joinAdded) {
      const JoinTableSchema& j = joinTable(name);
      for (const auto& [l, r] : pairs) {
        StatementScope st(coordinator_.statement("INSERT OR IGNORE INTO " + sqlName(j.name) + " (" +
                                                 sqlName(j.left) + ", " + sqlName(j.right) +
                                                 ") VALUES (?, ?)"));
        st->bindInt(1, l);
        st->bindInt(2, r);
        if (Status s = st->run(); !s) return s;
      }
    }
    return Status::Ok();
  };

  {
    // Returning before commit() leaves the transaction uncommitted and skips the bookkeeping
    // below, so the context keeps all its changes.
    auto tx = SqliteTransaction::begin(coordinator_.db());
    if (!tx) return logged(tx.error(), "saving");
    if (Status s = write(); !s) return logged(s.error(), "saving");
    if (Status s = tx->commit(); !s) return logged(s.error(), "saving");
  }

  ContextChanges changes;
  // The note carries object URIs and, for each updated URI, its changed keys, so other contexts
  // can reload and announce just those keys.
  nlohmann::json info = {{kInsertedObjectsKey, nlohmann::json::array()},
                         {kUpdatedObjectsKey, nlohmann::json::array()},
                         {kDeletedObjectsKey, nlohmann::json::array()},
                         {kChangedKeysKey, nlohmann::json::object()}};
  // Saved blobs (full images) are not kept in memory; they are read again when asked for.
  auto releaseBlobs = [](ManagedObject* o) {
    for (std::size_t i = 0; i < o->blobs_.size(); ++i) {
      if (o->blobs_[i]) {
        o->blobs_[i].reset();
        o->blobLoaded_[i] = false;
      }
    }
  };
  // Only inserted and updated objects held blobs written in this save.
  for (ManagedObject* o : ins) releaseBlobs(o);
  for (ManagedObject* o : upd) releaseBlobs(o);
  for (ManagedObject* o : ins) {
    changes.inserted.push_back(o->id_);
    info[kInsertedObjectsKey].push_back(o->id_.uriRepresentation());
    // Saved inserts become ordinary stored objects, so later refreshes and fetches treat them like
    // any other row.
    o->inserted_ = false;
    o->changed_.clear();
  }
  for (ManagedObject* o : upd) {
    changes.updated.push_back(o->id_);
    std::string uri = o->id_.uriRepresentation();
    info[kUpdatedObjectsKey].push_back(uri);
    info[kChangedKeysKey][uri] = o->changedKeys();
    o->changed_.clear();
  }
  for (ManagedObject* o : del) {
    changes.deleted.push_back(o->id_);
    info[kDeletedObjectsKey].push_back(o->id_.uriRepresentation());
    d_->drop(o);
  }
  for (ManagedObject* o : insDel) d_->drop(o);
  d_->dirty.clear();
  d_->inserted.clear();
  d_->joinAdded.clear();
  d_->joinRemoved.clear();
  // Read-ahead caches are cleared because the saved relationship changes may have made them stale.
  d_->prefetchedJoins.clear();
  d_->prefetchedInverses.clear();
  // Other contexts are told through the notification center before this context's own observers
  // run.
  notes_.post(kContextDidSaveNotification, this, info);
  d_->notifyObservers(changes);
  return Status::Ok();
}

// Drops every unsaved insert, turns deleted and edited objects back into faults so their next read
// comes from the store, and forgets pending join changes.
void Context::rollback() {
  DCHECK_ON_THREAD(thread_);
  std::vector<ManagedObject*> inserted = d_->inserted;
  for (ManagedObject* o : inserted) d_->drop(o);
  std::vector<ManagedObject*> dirty(d_->dirty.begin(), d_->dirty.end());
  for (ManagedObject* o : dirty) {
    // deleted_ is cleared first because refreshObject keeps deleted objects in the dirty set.
    o->deleted_ = false;
    refreshObject(o, false);
  }
  d_->dirty.clear();
  d_->joinAdded.clear();
  d_->joinRemoved.clear();
}

// Ignores null, foreign and unsaved inserted objects. Without merging, or with no local changes,
// it turns the object back into a fault and forgets its values; with merging, it reads the stored
// row and lays this context's changed values and blobs back over it, leaving them marked as
// changed.
void Context::refreshObject(ManagedObject* object, bool mergeChanges) {
  if (!object || object->context_ != this || object->inserted_) return;
  auto& d = *d_;
  if (!mergeChanges || object->changed_.empty()) {
    d.unindex(object);
    object->fault_ = true;
    std::fill(object->values_.begin(), object->values_.end(), Value());
    std::fill(object->blobs_.begin(), object->blobs_.end(), std::nullopt);
    std::fill(object->blobLoaded_.begin(), object->blobLoaded_.end(), false);
    object->changed_.clear();
    // A deleted object stays dirty so the next save still writes the deletion.
    if (!object->deleted_) d.dirty.erase(object);
    return;
  }
  // Keep this context's own changes over the newly stored values.
  std::vector<std::pair<std::size_t, Value>> keep;
  std::vector<std::pair<std::size_t, std::optional<std::vector<std::uint8_t>>>> keepBlobs;
  for (int i : object->changed_) {
    auto idx = static_cast<std::size_t>(i);
    const PropertyDescription& p = object->entity().properties()[idx];
    if (p.kind == PropertyKind::kData) {
      keepBlobs.emplace_back(idx, object->blobs_[idx]);
    } else if (p.hasColumn()) {
      keep.emplace_back(idx, object->values_[idx]);
    }
  }
  // The object is unindexed before the reload and again before the restore, then indexed once at
  // the end, so the index follows the final merged values.
  d.unindex(object);
  std::fill(object->blobs_.begin(), object->blobs_.end(), std::nullopt);
  std::fill(object->blobLoaded_.begin(), object->blobLoaded_.end(), false);
  d.fire(object);
  d.unindex(object);
  for (auto& [i, v] : keep) object->values_[i] = v;
  for (auto& [i, b] : keepBlobs) {
    object->blobs_[i] = std::move(b);
    object->blobLoaded_[i] = true;
  }
  d.index(object);
}

// Ignores this context's own saves and other notes. Objects deleted elsewhere are dropped; loaded
// objects updated elsewhere are reloaded with local edits kept, while faults are left to read
// fresh data later. Inserted IDs only reach the observers.
void Context::mergeChangesFromContextDidSaveNotification(const platform::Note& note) {
  DCHECK_ON_THREAD(thread_);
  if (note.object == this || note.name != kContextDidSaveNotification) return;
  d_->prefetchedJoins.clear();
  d_->prefetchedInverses.clear();
  ContextChanges changes;
  changes.inserted = parseIDs(note.userInfo, kInsertedObjectsKey);
  changes.updated = parseIDs(note.userInfo, kUpdatedObjectsKey);
  changes.deleted = parseIDs(note.userInfo, kDeletedObjectsKey);
  for (const ObjectID& id : changes.deleted) {
    auto it = d_->objects.find(id);
    if (it != d_->objects.end()) d_->drop(it->second.get());
  }
  const nlohmann::json* keys = nullptr;
  if (note.userInfo.is_object() && note.userInfo.contains(kChangedKeysKey)) {
    keys = &note.userInfo[kChangedKeysKey];
  }
  for (const ObjectID& id : changes.updated) {
    auto it = d_->objects.find(id);
    if (it == d_->objects.end() || it->second->fault_) continue;
    ManagedObject* o = it->second.get();
    std::vector<Value> before = o->values_;
    std::set<int> local = o->changed_;
    refreshObject(o, true);
    std::string uri = id.uriRepresentation();
    // Without a key list for this URI the object is still reloaded, but no key is announced.
    if (!keys || !keys->contains(uri) || !(*keys)[uri].is_array()) continue;
    for (const auto& k : (*keys)[uri]) {
      if (!k.is_string()) continue;
      const PropertyDescription* p = o->entity().property(k.get<std::string>());
      // A key this context also changed keeps the local value, so it is not announced.
      if (!p || local.count(p->index)) continue;
      auto idx = static_cast<std::size_t>(p->index);
      bool columnValue = p->hasColumn() && p->kind != PropertyKind::kData;
      // A column value is announced only if the reload changed it: another context setting a title
      // from A to B announces it, from A to A does not. Properties without a plain column value,
      // such as blobs, are always announced.
      if (!columnValue || before[idx] != o->values_[idx]) o->didChangeValueForKey(p->name);
    }
  }
  d_->notifyObservers(changes);
}

// Validates the entity, sort keys and read-ahead keys, fetches stored rows in SQL order, then adds
// this context's unsaved objects that match the predicate in memory and re-sorts if any were
// added, before applying the limit and reading ahead relationships. Each error is logged and
// returned.
Result<std::vector<ManagedObject*>> Context::executeFetchRequest(const FetchRequest& request) {
  DCHECK_ON_THREAD(thread_);
  const EntityDescription* entity = EntityDescription::named(request.entityName);
  if (!entity) return logged(Error("no entity named " + request.entityName), "fetching");
  const TableSchema& t = tableSchema(*entity);

  std::vector<int> sortIndex;
  for (const SortDescriptor& s : request.sortDescriptors) {
    const PropertyDescription* p = entity->property(s.key);
    if (!p || !p->hasColumn() || p->kind == PropertyKind::kData) {
      return logged(Error("cannot sort " + entity->name() + " by \"" + s.key + "\""), "fetching");
    }
    sortIndex.push_back(p->index);
  }

  for (const std::string& key : request.relationshipKeyPathsForPrefetching) {
    const PropertyDescription* p = entity->property(key);
    // Relies on every relationship kind ordering at or after kToOne in PropertyKind.
    if (!p || p->kind < PropertyKind::kToOne) {
      return logged(Error("cannot read ahead \"" + key + "\" of " + entity->name() +
                          ": not a relationship"),
                    "fetching");
    }
  }

  // Unsaved changes of this entity decide in memory; the store answers for the rest.
  std::vector<ManagedObject*> pending;
  // Dirty objects of this entity, or of one it includes, are answered from memory, since their
  // stored rows may be stale.
  for (ManagedObject* o : d_->dirty) {
    if (entity->includes(&o->entity())) pending.push_back(o);
  }

  std::string sql = "SELECT t0.id";
  if (t.hasEntityColumn) sql += ", t0.entity";
  for (const PropertyDescription* p : t.columns) sql += ", t0." + sqlName(p->name);
  sql += " FROM " + sqlName(t.name) + " t0";
  std::vector<Value> params;
  std::string where;
  // Only a sub-entity in a shared table filters on the entity column; a root entity reads every
  // row and skips abstract ones below.
  if (t.hasEntityColumn && entity->parent()) {
    where = "t0.entity = ?";
    params.emplace_back(entity->name());
  }
  if (request.predicate) {
    std::string cond;
    if (Status s = compilePredicate(*request.predicate, *entity, "t0", cond, params); !s) {
      return logged(s.error(), "fetching " + entity->name());
    }
    where += (where.empty() ? "" : " AND ") + cond;
  }
  if (!where.empty()) sql += " WHERE " + where;
  // The order always ends with the row id: sorting by date descending gives ORDER BY t0.date DESC,
  // t0.id DESC, and no sort gives ORDER BY t0.id ASC.
  sql += " ORDER BY ";
  for (std::size_t i = 0; i < request.sortDescriptors.size(); ++i) {
    sql += "t0." + sqlName(request.sortDescriptors[i].key) +
           (request.sortDescriptors[i].ascending ? " ASC, " : " DESC, ");
  }
  // Ties go by row in the direction of the last sort key, so that an index on that key can
  // deliver the order without a sort.
  bool rowsAscending = request.sortDescriptors.empty() || request.sortDescriptors.back().ascending;
  sql += rowsAscending ? "t0.id ASC" : "t0.id DESC";
  // The limit goes into SQL only when nothing is pending, because dirty rows are skipped below and
  // pending objects may sort ahead; with a limit of 1, an edited object might belong before the
  // first stored row.
  if (request.fetchLimit > 0 && pending.empty()) {
    sql += " LIMIT " + std::to_string(request.fetchLimit);  // a number we own, not a value
  }

  std::vector<ManagedObject*> out;
  {
    StatementScope st(coordinator_.statement(sql));
    for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    std::string lastEntityName;
    const EntityDescription* rowEntity = entity;
    for (;;) {
      auto row = st->step();
      if (!row) return logged(row.error(), "fetching " + entity->name());
      if (!*row) break;
      if (t.hasEntityColumn) {
        std::string name = st->columnText(1);
        // The entity is looked up again only when the name differs from the previous row's.
        if (name != lastEntityName) {
          rowEntity = EntityDescription::named(name);
          lastEntityName = name;
        }
        if (!rowEntity || rowEntity->isAbstract()) continue;
      }
      ObjectID id{rowEntity, st->columnInt(0)};
      auto it = d_->objects.find(id);
      ManagedObject* o;
      if (it != d_->objects.end()) {
        o = it->second.get();
        if (d_->dirty.count(o)) continue;  // decided below
        // A clean object already loaded keeps its in-memory values; only faults are filled from
        // this row.
        if (o->fault_) {
          o->fault_ = false;
          d_->fill(o, *st, t);
        }
      } else {
        o = d_->registerFault(id);
        o->fault_ = false;
        d_->fill(o, *st, t);
      }
      out.push_back(o);
    }
  }
  bool merged = false;
  for (ManagedObject* o : pending) {
    // Deleted or detached objects never appear in results, even without a predicate.
    if (o->deleted_ || !o->context_) continue;
    if (!request.predicate || request.predicate->evaluate(*o)) {
      out.push_back(o);
      merged = true;
    }
  }
  if (merged) {
    // Mirrors the SQL order: absent values sort first when ascending, values that can't be
    // compared count as equal, and ties fall back to row in the last key's direction. Comparing an
    // absent value with 5 gives -1, so ascending puts the absent one first.
    auto less = [&](ManagedObject* a, ManagedObject* b) {
      for (std::size_t i = 0; i < sortIndex.size(); ++i) {
        const Value& x = a->primitive(sortIndex[i]);
        const Value& y = b->primitive(sortIndex[i]);
        int c;
        if (isAbsent(x) || isAbsent(y)) {
          c = isAbsent(x) == isAbsent(y) ? 0 : isAbsent(x) ? -1 : 1;
        } else {
          c = compareStoreValues(x, y).value_or(0);
        }
        if (c != 0) return request.sortDescriptors[i].ascending ? c < 0 : c > 0;
      }
      return rowsAscending ? a->objectID().row < b->objectID().row
                           : a->objectID().row > b->objectID().row;
    };
    std::stable_sort(out.begin(), out.end(), less);
  }
  // The limit applies after merging, so pending objects compete for places.
  if (request.fetchLimit > 0 && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
  for (const std::string& key : request.relationshipKeyPathsForPrefetching) {
    if (Status s = d_->prefetch(out, key); !s) {
      return logged(s.error(), "reading ahead " + key + " of " + entity->name());
    }
  }
  return out;
}

// Runs the full fetch and counts the result, so it registers and loads the matching objects and
// fails wherever the fetch fails.
Result<std::size_t> Context::countForFetchRequest(const FetchRequest& request) {
  auto r = executeFetchRequest(request);
  if (!r) return r.error();
  return r->size();
}

// The handler is shared between the observer list and the returned Subscription.
platform::Subscription Context::observeObjectsDidChange(ChangesHandler handler) {
  auto h = std::make_shared<ChangesHandler>(std::move(handler));
  d_->observers.push_back(h);
  return platform::Subscription(h);
}

// Counts every registered object, faults included.
std::size_t Context::registeredObjectCount() const { return d_->objects.size(); }

}  // namespace kv::store
