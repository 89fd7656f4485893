/*
 * Implements the context's bookkeeping. registerFault puts an unloaded object in the identity map,
 * and fire, fireAll and prefetch read rows through the coordinator's statements into it via fill,
 * which also records each loaded to-one column in the reverse index. related answers a
 * relationship by combining stored rows, the reverse index of loaded objects, read-ahead results
 * and pending join rows. assignForeignKey, setRelationship, addToMany and removeFromMany change
 * relationships and touch both ends, so each side is marked dirty and notified. drop moves an
 * object out of the identity map into the graveyard.
 */
#include "store/ContextInternals.h"

#include <algorithm>

#include "platform/Log.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/PredicateSql.h"
#include "store/Statement.h"
#include "store/StoreKeys.h"

namespace kv::store {
namespace internal {

// Compares by ObjectID, so the same object always sorts next to itself; related relies on this
// before std::unique.
bool byRow(const ManagedObject* a, const ManagedObject* b) { return a->objectID() < b->objectID(); }

const JoinTableSchema& joinTable(const std::string& name) {
  for (const JoinTableSchema& j : allJoinTables()) {
    if (j.name == name) return j;
  }
  // Reaching this line means the name matched none of allJoinTables(), and there is no schema to
  // return a reference to, so the process stops.
  std::abort();  // the model names only known join tables
}

// Returns the same error so a caller can write return logged(e, ...); fire, loadBlob and related
// log and discard it with (void).
Error logged(const Error& e, std::string_view what) {
  LOG(ERROR) << "Unresolved error " << e.message << " {code: " << e.code << ", while: " << what
             << "}";
  return e;
}

}  // namespace internal

using internal::byRow;
using internal::joinTable;
using internal::logged;

// An id already registered returns its existing object, so there is one object per row. Otherwise
// it builds an unloaded object whose values_ has one absent Value per property, so fill and
// primitive can index by property position.
ManagedObject* ContextInternals::registerFault(const ObjectID& id) {
  auto it = objects.find(id);
  if (it != objects.end()) return it->second.get();
  std::unique_ptr<ManagedObject> o = id.entity->makeObject();
  o->context_ = &ctx;
  o->id_ = id;
  o->fault_ = true;
  std::size_t n = id.entity->properties().size();
  o->values_.assign(n, Value());
  // Blob slots exist only for entities with data; each starts empty and not loaded, and loadBlob
  // fills a slot on demand.
  if (id.entity->hasData()) {
    o->blobs_.assign(n, std::nullopt);
    o->blobLoaded_.assign(n, false);
  }
  ManagedObject* raw = o.get();
  objects.emplace(id, std::move(o));
  return raw;
}

bool ContextInternals::fire(ManagedObject* object) {
  // Cleared before reading, so a missing row or a failed read leaves the object no longer a fault,
  // with the absent values registerFault gave it.
  object->fault_ = false;
  const TableSchema& t = tableSchema(object->entity());
  StatementScope st(ctx.coordinator_.statement(t.selectSql + " WHERE id = ?"));
  st->bindInt(1, object->id_.row);
  auto row = st->step();
  if (!row) {
    (void)logged(row.error(), "reading " + object->id_.uriRepresentation());
    return false;
  }
  // A step that succeeds without a row means the record is gone.
  if (!*row) return false;
  fill(object, *st, t);
  return true;
}

// pos maps each property to its offset among the selected columns, and a negative position marks a
// property with no column, which is left as it is. Example: firstColumn 1 and pos[i] 3 read column
// 4. Dates are stored as real seconds since 1970, and a to-one as the destination's row number.
void ContextInternals::fill(ManagedObject* object, Statement& st, const TableSchema& table) {
  const auto& props = object->entity().properties();
  const std::vector<int>& pos = columnPositions(object->entity());
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (pos[i] < 0) continue;
    int col = table.firstColumn + pos[i];
    Value& v = object->values_[i];
    if (st.isNull(col)) {
      v = Value();
      continue;
    }
    switch (props[i].kind) {
      case PropertyKind::kFlag:
      case PropertyKind::kInteger: v = st.columnInt(col); break;
      case PropertyKind::kReal: v = st.columnReal(col); break;
      case PropertyKind::kText: v = st.columnText(col); break;
      case PropertyKind::kDate: v = dateFromSecondsSince1970(st.columnReal(col)); break;
      case PropertyKind::kToOne:
        v = ObjectID{props[i].destination, st.columnInt(col)};
        break;
      default: break;
    }
  }
  // Adds the freshly read to-one values to the reverse index; entries from any earlier values of
  // the object are not removed here.
  index(object);
}

namespace {

// Rows read ahead in one statement: a fixed number of parameters, so the statement is prepared
// once per table (unused places are bound to row 0, which no record has).
constexpr std::size_t kPrefetchChunk = 200;

// Builds a parenthesised list of n markers: placeholders(3) gives "(?,?,?)".
std::string placeholders(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

}  // namespace

// Only unloaded objects that are not inserted are read, since an inserted object has no stored
// row. Keying by row collapses duplicates. Each table is then read kPrefetchChunk rows at a time
// with one prepared IN statement. Example: 450 rows take three passes, binding rows 0 to 199, then
// 200 to 399, then 400 to 449 followed by 150 zeros.
Status ContextInternals::fireAll(const std::vector<ManagedObject*>& faults) {
  std::map<const TableSchema*, std::unordered_map<std::int64_t, ManagedObject*>> byTable;
  for (ManagedObject* o : faults) {
    if (o->fault_ && !o->inserted_) byTable[&tableSchema(o->entity())][o->id_.row] = o;
  }
  for (auto& [t, rows] : byTable) {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (auto& [row, o] : rows) {
      ids.push_back(row);
      o->fault_ = false;  // a row that is gone reads as absent values, as fire() does
    }
    Statement& st = ctx.coordinator_.statement(t->selectSql + " WHERE id IN " +
                                               placeholders(kPrefetchChunk));
    for (std::size_t at = 0; at < ids.size(); at += kPrefetchChunk) {
      StatementScope scope(st);
      for (std::size_t i = 0; i < kPrefetchChunk; ++i) {
        st.bindInt(static_cast<int>(i + 1), at + i < ids.size() ? ids[at + i] : 0);
      }
      for (;;) {
        auto row = st.step();
        // A failed step returns at once; the objects of this table have already had fault_ cleared
        // and keep their absent values.
        if (!row) return row.error();
        if (!*row) break;
        // Column 0 is treated as the row id; the IN query may return rows in any order, so each
        // object is found through the map.
        auto it = rows.find(st.columnInt(0));
        if (it != rows.end()) fill(it->second, st, *t);
      }
    }
  }
  return Status::Ok();
}

// Gathers work per relationship kind: to-one targets that are still faults; many-to-many owner
// rows grouped by (join table, own column); and inverse or to-many owner rows grouped by
// relationship. Inserted objects add no rows because the store has none for them. Inverse rows are
// read and filled here, join rows are cached in prefetchedJoins, and every queued fault is loaded
// at the end by fireAll.
Status ContextInternals::prefetch(const std::vector<ManagedObject*>& objects,
                                  const std::string& key) {
  std::vector<ManagedObject*> faults;
  // (join table, own column) -> the relationship and the rows whose join rows to read.
  std::map<std::pair<std::string, std::string>,
           std::pair<const PropertyDescription*, std::vector<std::int64_t>>>
      joinRows;
  // The same for relationships whose column is in the target's table.
  std::map<const PropertyDescription*,
           std::pair<const PropertyDescription*, std::vector<std::int64_t>>>
      inverseRows;
  for (ManagedObject* o : objects) {
    const PropertyDescription* p = o->entity().property(key);
    // Objects whose entity has no property named key are skipped, so a mixed list can be read
    // ahead.
    if (!p) continue;
    if (p->kind == PropertyKind::kToOne) {
      if (auto* id = std::get_if<ObjectID>(&o->primitive(p->index))) {
        ManagedObject* target = ctx.objectWithID(*id);
        if (target && target->fault_) faults.push_back(target);
      }
    } else if (p->kind == PropertyKind::kManyToMany) {
      auto& [relationship, rows] = joinRows[{p->joinTable, p->joinColumn}];
      relationship = p;
      if (!o->inserted_) rows.push_back(o->id_.row);
    } else if (p->kind == PropertyKind::kToOneInverse || p->kind == PropertyKind::kToMany) {
      auto& [relationship, rows] = inverseRows[p];
      relationship = p;
      if (!o->inserted_) rows.push_back(o->id_.row);
    } else {
      // Any other kind, such as a plain attribute, cannot be read ahead. The whole call fails
      // before any statement runs.
      return Error("cannot read ahead \"" + key + "\" of " + o->entity().name());
    }
  }
  // For a to-many or inverse to-one, the referring rows live in the target entity's table under
  // the inverse foreign key fk. Selecting by fk IN (...) reads every referrer of up to 200 owners
  // at once.
  for (auto& [unused, work] : inverseRows) {
    const PropertyDescription& p = *work.first;
    const std::vector<std::int64_t>& rows = work.second;
    const EntityDescription* src = EntityDescription::named(p.targetEntity);
    const PropertyDescription* fk = src ? src->property(p.inverse) : nullptr;
    if (!fk) return Error("no inverse of \"" + key + "\"");
    const TableSchema& t = tableSchema(*src);
    Statement& st = ctx.coordinator_.statement(t.selectSql + " WHERE " + sqlName(fk->name) +
                                               " IN " + placeholders(kPrefetchChunk));
    for (std::size_t at = 0; at < rows.size(); at += kPrefetchChunk) {
      StatementScope scope(st);
      for (std::size_t i = 0; i < kPrefetchChunk; ++i) {
        const bool used = at + i < rows.size();
        // Recorded for every requested owner, even one with no referrers, so related() later
        // answers from the reverse index without the store.
        if (used) prefetchedInverses.insert({src, fk->index, rows[at + i]});
        st.bindInt(static_cast<int>(i + 1), used ? rows[at + i] : 0);
      }
      for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        ManagedObject* target = registerFault(ObjectID{src, st.columnInt(0)});
        if (!target->fault_) continue;  // a loaded object's own value decides
        target->fault_ = false;
        fill(target, st, t);
      }
    }
  }
  // Reads (own, other) pairs from the join table for every owner row and caches them. Targets that
  // are still faults are queued for fireAll.
  for (auto& [table, work] : joinRows) {
    auto& known = prefetchedJoins[table];
    const PropertyDescription& p = *work.first;
    const std::vector<std::int64_t>& rows = work.second;
    Statement& st = ctx.coordinator_.statement(
        "SELECT " + sqlName(table.second) + ", " + sqlName(p.joinOtherColumn) + " FROM " +
        sqlName(table.first) + " WHERE " + sqlName(table.second) + " IN " +
        placeholders(kPrefetchChunk));
    for (std::size_t at = 0; at < rows.size(); at += kPrefetchChunk) {
      StatementScope scope(st);
      for (std::size_t i = 0; i < kPrefetchChunk; ++i) {
        const bool used = at + i < rows.size();
        if (used) known[rows[at + i]];  // an object without join rows has an empty entry
        st.bindInt(static_cast<int>(i + 1), used ? rows[at + i] : 0);
      }
      for (;;) {
        auto row = st.step();
        if (!row) return row.error();
        if (!*row) break;
        const std::int64_t other = st.columnInt(1);
        known[st.columnInt(0)].push_back(other);
        ManagedObject* target = ctx.objectWithID(ObjectID{p.destination, other});
        if (target && target->fault_) faults.push_back(target);
      }
    }
  }
  // Loads the to-one and many-to-many targets gathered above with a few statements.
  return fireAll(faults);
}

// Faults are skipped because their values are not read yet; unindex skips them the same way, so
// indexing and unindexing stay symmetric.
void ContextInternals::index(ManagedObject* object) {
  if (object->fault_) return;
  for (const PropertyDescription& p : object->entity().properties()) {
    if (p.kind != PropertyKind::kToOne) continue;
    if (auto* id = std::get_if<ObjectID>(&object->values_[static_cast<std::size_t>(p.index)])) {
      reverse[{&object->entity(), p.index, id->row}].insert(object);
    }
  }
}

void ContextInternals::unindex(ManagedObject* object) {
  if (object->fault_) return;
  for (const PropertyDescription& p : object->entity().properties()) {
    if (p.kind != PropertyKind::kToOne) continue;
    if (auto* id = std::get_if<ObjectID>(&object->values_[static_cast<std::size_t>(p.index)])) {
      auto it = reverse.find({&object->entity(), p.index, id->row});
      if (it != reverse.end()) {
        it->second.erase(object);
        // Empty sets are erased, so reverse holds only keys that still have referrers.
        if (it->second.empty()) reverse.erase(it);
      }
    }
  }
}

// Used for both ends of a relationship change, so each side is saved at the next save and each
// side's observers hear of the key.
void ContextInternals::touch(ManagedObject* object, const PropertyDescription& p) {
  object->changed_.insert(p.index);
  markDirty(object);
  object->didChangeValueForKey(p.name);
}

// Reads one blob column on demand rather than as part of the row read. A NULL column or a missing
// row leaves the slot empty; a read error is logged and leaves it unchanged.
void ContextInternals::loadBlob(const ManagedObject* object, int index) {
  const PropertyDescription& p = object->entity().properties()[static_cast<std::size_t>(index)];
  StatementScope st(ctx.coordinator_.statement("SELECT " + sqlName(p.name) + " FROM " +
                                               sqlName(object->entity().table()) +
                                               " WHERE id = ?"));
  st->bindInt(1, object->id_.row);
  auto row = st->step();
  if (!row) {
    (void)logged(row.error(), "reading " + p.name + " of " + object->id_.uriRepresentation());
    return;
  }
  if (*row && !st->isNull(0)) object->blobs_[static_cast<std::size_t>(index)] = st->columnBlob(0);
}

// Puts the pair in the join table's (left, right) order: self goes first only if this property's
// own column is the left one. Example: self 7 and other 9, with joinColumn as the right column,
// give (9, 7).
std::pair<std::int64_t, std::int64_t> ContextInternals::joinPair(const PropertyDescription& p,
                                                                std::int64_t self,
                                                                std::int64_t other) const {
  const JoinTableSchema& j = joinTable(p.joinTable);
  return p.joinColumn == j.left ? std::make_pair(self, other) : std::make_pair(other, self);
}

std::vector<ManagedObject*> ContextInternals::related(const ManagedObject* object,
                                                      const PropertyDescription& p) {
  std::vector<ManagedObject*> out;
  // Rejects null, deleted and dropped objects; drop clears context_.
  auto alive = [](ManagedObject* o) { return o && !o->deleted_ && o->context_; };
  switch (p.kind) {
    // To-one: the ObjectID stored in this object's own column.
    case PropertyKind::kToOne: {
      if (auto* id = std::get_if<ObjectID>(&object->primitive(p.index))) {
        ManagedObject* o = ctx.objectWithID(*id);
        if (alive(o)) out.push_back(o);
      }
      return out;
    }
    // The referrers are the rows of the target entity whose fk column holds this row. Stored
    // referrers come from a query, unless this object is inserted or its referrers were read
    // ahead. Loaded referrers come from the reverse index, which reflects unsaved edits. The two
    // are merged.
    case PropertyKind::kToOneInverse:
    case PropertyKind::kToMany: {
      const EntityDescription* src = EntityDescription::named(p.targetEntity);
      const PropertyDescription* fk = src ? src->property(p.inverse) : nullptr;
      if (!fk) return out;
      std::vector<ObjectID> fromStore;
      if (!object->inserted_ && !prefetchedInverses.count({src, fk->index, object->id_.row})) {
        const TableSchema& t = tableSchema(*src);
        std::string sql =
            "SELECT id FROM " + sqlName(t.name) + " WHERE " + sqlName(fk->name) + " = ?";
        StatementScope st(ctx.coordinator_.statement(sql));
        st->bindInt(1, object->id_.row);
        for (;;) {
          auto row = st->step();
          if (!row) {
            (void)logged(row.error(),
                         "reading " + p.name + " of " + object->id_.uriRepresentation());
            break;
          }
          if (!*row) break;
          ObjectID id{src, st->columnInt(0)};
          auto it = objects.find(id);
          // A loaded object's own value decides (it may have changed since it was read).
          if (it != objects.end() && !it->second->fault_) continue;
          fromStore.push_back(id);
        }
      }
      for (const ObjectID& id : fromStore) {
        ManagedObject* o = registerFault(id);
        if (alive(o)) out.push_back(o);
      }
      auto it = reverse.find({src, fk->index, object->id_.row});
      if (it != reverse.end()) {
        for (ManagedObject* o : it->second) {
          if (alive(o)) out.push_back(o);
        }
      }
      // Sorting by ObjectID makes an object found both in the store and in the index adjacent, so
      // unique drops the copy and the order is stable.
      std::sort(out.begin(), out.end(), byRow);
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    }
    // Starts from the stored join rows, either read ahead or queried, then applies the pending
    // adds and removes. Example: stored {3, 5}, a pending add of 8 and a pending removal of 3 give
    // {5, 8}.
    case PropertyKind::kManyToMany: {
      const EntityDescription* dest = EntityDescription::named(p.targetEntity);
      const JoinTableSchema& j = joinTable(p.joinTable);
      bool selfLeft = p.joinColumn == j.left;
      std::set<std::int64_t> rows;
      const std::vector<std::int64_t>* known = nullptr;
      if (auto a = prefetchedJoins.find({j.name, p.joinColumn}); a != prefetchedJoins.end()) {
        if (auto k = a->second.find(object->id_.row); k != a->second.end()) known = &k->second;
      }
      if (known) {
        rows.insert(known->begin(), known->end());
      } else if (!object->inserted_) {
        StatementScope st(ctx.coordinator_.statement("SELECT " + sqlName(p.joinOtherColumn) +
                                                     " FROM " + sqlName(j.name) + " WHERE " +
                                                     sqlName(p.joinColumn) + " = ?"));
        st->bindInt(1, object->id_.row);
        for (;;) {
          auto row = st->step();
          if (!row || !*row) break;
          rows.insert(st->columnInt(0));
        }
      }
      for (const auto& [l, r] : joinAdded[j.name]) {
        if ((selfLeft ? l : r) == object->id_.row) rows.insert(selfLeft ? r : l);
      }
      for (const auto& [l, r] : joinRemoved[j.name]) {
        if ((selfLeft ? l : r) == object->id_.row) rows.erase(selfLeft ? r : l);
      }
      for (std::int64_t row : rows) {
        ManagedObject* o = ctx.objectWithID(ObjectID{dest, row});
        if (alive(o)) out.push_back(o);
      }
      return out;
    }
    default: return out;
  }
}

// Points source's to-one column p at target, or clears it when target is null, and returns false
// if nothing changes. For a one-to-one, any other object already pointing at target is cleared
// first. The previous and the new destination have their inverse property touched, except skip,
// which the caller touches itself.
bool ContextInternals::assignForeignKey(ManagedObject* source, const PropertyDescription& p,
                                        ManagedObject* target, ManagedObject* skip) {
  Value current = source->primitive(p.index);
  Value next = target ? Value(target->id_) : Value();
  if (current == next) return false;
  const EntityDescription* dest = EntityDescription::named(p.targetEntity);
  const PropertyDescription* inv = dest ? dest->property(p.inverse) : nullptr;
  if (target && inv && inv->kind == PropertyKind::kToOneInverse) {
    // One-to-one: whatever pointed at the target before lets go of it.
    for (ManagedObject* other : related(target, *target->entity().property(inv->name))) {
      // Passing target as skip keeps target from being touched once per cleared referrer; it is
      // touched once below.
      if (other != source)
        assignForeignKey(other, *other->entity().property(p.name), nullptr, target);
    }
  }
  // The old destination is looked up before the value is overwritten, so it can be told it lost
  // source.
  ManagedObject* old = nullptr;
  if (auto* id = std::get_if<ObjectID>(&current)) old = ctx.objectWithID(*id);
  source->setPrimitive(p.index, std::move(next));
  if (inv) {
    // A deleted or dropped old destination is not touched, so it does not become dirty again.
    if (old && old != skip && !old->deleted_ && old->context_)
      touch(old, *old->entity().property(inv->name));
    if (target && target != skip) touch(target, *target->entity().property(inv->name));
  }
  return true;
}

// A forward to-one is a direct column write. An inverse to-one keeps its column on the other side,
// so the old referrer's foreign key is cleared and target's is pointed at object. object is passed
// as skip and touched once at the end.
void ContextInternals::setRelationship(ManagedObject* object, const PropertyDescription& p,
                                       ManagedObject* target) {
  if (p.kind == PropertyKind::kToOne) {
    assignForeignKey(object, p, target, nullptr);
    return;
  }
  CHECK(p.kind == PropertyKind::kToOneInverse) << p.name << " is not a to-one relationship";
  auto current = related(object, p);
  ManagedObject* old = current.empty() ? nullptr : current.front();
  if (old == target) return;
  if (old) assignForeignKey(old, *old->entity().property(p.inverse), nullptr, object);
  if (target) assignForeignKey(target, *target->entity().property(p.inverse), object, object);
  touch(object, p);
}

// Pending adds and removes take precedence over the store. Inserted objects have no stored join
// rows, so only a pair of stored rows leads to a query. A failed step reads as not joined.
bool ContextInternals::isJoined(const PropertyDescription& p, const ManagedObject* a,
                                const ManagedObject* b) {
  auto pair = joinPair(p, a->id_.row, b->id_.row);
  if (joinAdded[p.joinTable].count(pair)) return true;
  if (joinRemoved[p.joinTable].count(pair)) return false;
  if (a->inserted_ || b->inserted_) return false;
  const JoinTableSchema& j = joinTable(p.joinTable);
  StatementScope st(ctx.coordinator_.statement("SELECT 1 FROM " + sqlName(j.name) + " WHERE " +
                                               sqlName(j.left) + " = ? AND " + sqlName(j.right) +
                                               " = ?"));
  st->bindInt(1, pair.first);
  st->bindInt(2, pair.second);
  auto row = st->step();
  return row && *row;
}

// To-many through a foreign key: target's inverse column is pointed at object, and object is
// touched only if that column changed. Many-to-many: a pending removal of the same pair is
// cancelled instead of recording an add, so adding back a removed pair leaves no pending change.
void ContextInternals::addToMany(ManagedObject* object, const PropertyDescription& p,
                                 ManagedObject* target) {
  if (p.kind == PropertyKind::kToMany) {
    if (assignForeignKey(target, *target->entity().property(p.inverse), object, object)) {
      touch(object, p);
    }
    return;
  }
  CHECK(p.kind == PropertyKind::kManyToMany) << p.name << " is not a to-many relationship";
  if (isJoined(p, object, target)) return;
  auto pair = joinPair(p, object->id_.row, target->id_.row);
  if (joinRemoved[p.joinTable].erase(pair) == 0) joinAdded[p.joinTable].insert(pair);
  touch(object, p);
  touch(target, *target->entity().property(p.inverse));
}

// Clears target's foreign key only if it currently points at object, so removing an unrelated
// target does nothing. For many-to-many, cancelling a pending add needs no store change; otherwise
// a removal is recorded.
void ContextInternals::removeFromMany(ManagedObject* object, const PropertyDescription& p,
                                      ManagedObject* target) {
  if (p.kind == PropertyKind::kToMany) {
    const PropertyDescription& fk = *target->entity().property(p.inverse);
    auto* id = std::get_if<ObjectID>(&target->primitive(fk.index));
    if (id && *id == object->id_) {
      assignForeignKey(target, fk, nullptr, object);
      touch(object, p);
    }
    return;
  }
  CHECK(p.kind == PropertyKind::kManyToMany) << p.name << " is not a to-many relationship";
  if (!isJoined(p, object, target)) return;
  auto pair = joinPair(p, object->id_.row, target->id_.row);
  if (joinAdded[p.joinTable].erase(pair) == 0) joinRemoved[p.joinTable].insert(pair);
  touch(object, p);
  touch(target, *target->entity().property(p.inverse));
}

// unindex runs first, while values_ and fault_ still describe the object. Ownership moves to the
// graveyard so outside pointers stay valid. context_ is cleared last; related's alive check and
// assignForeignKey read that as gone.
void ContextInternals::drop(ManagedObject* object) {
  unindex(object);
  dirty.erase(object);
  inserted.erase(std::remove(inserted.begin(), inserted.end(), object), inserted.end());
  object->deleted_ = true;
  object->inserted_ = false;
  object->changed_.clear();
  auto it = objects.find(object->id_);
  // Only the owner actually held in the map is moved; an object not in the map is left where it
  // is.
  if (it != objects.end() && it->second.get() == object) {
    graveyard.push_back(std::move(it->second));
    objects.erase(it);
  }
  object->context_ = nullptr;
}

// Handlers are held weakly. Expired ones are pruned, and live ones are locked into strong pointers
// before any handler is called. A handler that drops its subscription during the loop is therefore
// still called this time, and changes to observers do not disturb the iteration.
void ContextInternals::notifyObservers(const ContextChanges& changes) {
  std::vector<std::shared_ptr<Context::ChangesHandler>> live;
  std::vector<std::weak_ptr<Context::ChangesHandler>> kept;
  for (auto& w : observers) {
    if (auto h = w.lock()) {
      live.push_back(h);
      kept.push_back(w);
    }
  }
  observers = std::move(kept);
  for (auto& h : live) (*h)(changes);
}

}  // namespace kv::store
