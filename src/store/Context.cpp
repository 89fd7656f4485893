#include "store/Context.h"

#include <algorithm>

#include "platform/Log.h"
#include "store/ContextInternals.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/PredicateSql.h"
#include "store/Statement.h"
#include "store/StoreKeys.h"

namespace kv::store {
namespace {

bool byRow(const ManagedObject* a, const ManagedObject* b) { return a->objectID() < b->objectID(); }

const JoinTableSchema& joinTable(const std::string& name) {
  for (const JoinTableSchema& j : allJoinTables()) {
    if (j.name == name) return j;
  }
  std::abort();  // the model names only known join tables
}

Error logged(const Error& e, std::string_view what) {
  LOG(ERROR) << "Unresolved error " << e.message << " {code: " << e.code << ", while: " << what
             << "}";
  return e;
}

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

// --- ContextInternals ---

ManagedObject* ContextInternals::registerFault(const ObjectID& id) {
  auto it = objects.find(id);
  if (it != objects.end()) return it->second.get();
  std::unique_ptr<ManagedObject> o = id.entity->makeObject();
  o->context_ = &ctx;
  o->id_ = id;
  o->fault_ = true;
  std::size_t n = id.entity->properties().size();
  o->values_.assign(n, Value());
  if (id.entity->hasData()) {
    o->blobs_.assign(n, std::nullopt);
    o->blobLoaded_.assign(n, false);
  }
  ManagedObject* raw = o.get();
  objects.emplace(id, std::move(o));
  return raw;
}

bool ContextInternals::fire(ManagedObject* object) {
  object->fault_ = false;
  const TableSchema& t = tableSchema(object->entity());
  StatementScope st(ctx.coordinator_.statement(t.selectSql + " WHERE id = ?"));
  st->bindInt(1, object->id_.row);
  auto row = st->step();
  if (!row) {
    (void)logged(row.error(), "reading " + object->id_.uriRepresentation());
    return false;
  }
  if (!*row) return false;
  fill(object, *st, t);
  return true;
}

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
  index(object);
}

namespace {

// Rows read ahead in one statement: a fixed number of parameters, so the statement is prepared
// once per table (unused places are bound to row 0, which no record has).
constexpr std::size_t kPrefetchChunk = 200;

std::string placeholders(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

}  // namespace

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
        if (!row) return row.error();
        if (!*row) break;
        auto it = rows.find(st.columnInt(0));
        if (it != rows.end()) fill(it->second, st, *t);
      }
    }
  }
  return Status::Ok();
}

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
      return Error("cannot read ahead \"" + key + "\" of " + o->entity().name());
    }
  }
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
  return fireAll(faults);
}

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
        if (it->second.empty()) reverse.erase(it);
      }
    }
  }
}

void ContextInternals::touch(ManagedObject* object, const PropertyDescription& p) {
  object->changed_.insert(p.index);
  markDirty(object);
  object->didChangeValueForKey(p.name);
}

void ContextInternals::loadBlob(const ManagedObject* object, int index) {
  const PropertyDescription& p = object->entity().properties()[static_cast<std::size_t>(index)];
  StatementScope st(ctx.coordinator_.statement("SELECT " + sqlName(p.name) + " FROM " +
                                               sqlName(object->entity().table()) + " WHERE id = ?"));
  st->bindInt(1, object->id_.row);
  auto row = st->step();
  if (!row) {
    (void)logged(row.error(), "reading " + p.name + " of " + object->id_.uriRepresentation());
    return;
  }
  if (*row && !st->isNull(0)) object->blobs_[static_cast<std::size_t>(index)] = st->columnBlob(0);
}

std::pair<std::int64_t, std::int64_t> ContextInternals::joinPair(const PropertyDescription& p,
                                                                std::int64_t self,
                                                                std::int64_t other) const {
  const JoinTableSchema& j = joinTable(p.joinTable);
  return p.joinColumn == j.left ? std::make_pair(self, other) : std::make_pair(other, self);
}

std::vector<ManagedObject*> ContextInternals::related(const ManagedObject* object,
                                                      const PropertyDescription& p) {
  std::vector<ManagedObject*> out;
  auto alive = [](ManagedObject* o) { return o && !o->deleted_ && o->context_; };
  switch (p.kind) {
    case PropertyKind::kToOne: {
      if (auto* id = std::get_if<ObjectID>(&object->primitive(p.index))) {
        ManagedObject* o = ctx.objectWithID(*id);
        if (alive(o)) out.push_back(o);
      }
      return out;
    }
    case PropertyKind::kToOneInverse:
    case PropertyKind::kToMany: {
      const EntityDescription* src = EntityDescription::named(p.targetEntity);
      const PropertyDescription* fk = src ? src->property(p.inverse) : nullptr;
      if (!fk) return out;
      std::vector<ObjectID> fromStore;
      if (!object->inserted_ && !prefetchedInverses.count({src, fk->index, object->id_.row})) {
        const TableSchema& t = tableSchema(*src);
        std::string sql = "SELECT id FROM " + sqlName(t.name) + " WHERE " + sqlName(fk->name) + " = ?";
        StatementScope st(ctx.coordinator_.statement(sql));
        st->bindInt(1, object->id_.row);
        for (;;) {
          auto row = st->step();
          if (!row) {
            (void)logged(row.error(), "reading " + p.name + " of " + object->id_.uriRepresentation());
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
      std::sort(out.begin(), out.end(), byRow);
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    }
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
        StatementScope st(ctx.coordinator_.statement("SELECT " + sqlName(p.joinOtherColumn) + " FROM " +
                                                     sqlName(j.name) + " WHERE " +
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
      if (other != source) assignForeignKey(other, *other->entity().property(p.name), nullptr, target);
    }
  }
  ManagedObject* old = nullptr;
  if (auto* id = std::get_if<ObjectID>(&current)) old = ctx.objectWithID(*id);
  source->setPrimitive(p.index, std::move(next));
  if (inv) {
    if (old && old != skip && !old->deleted_ && old->context_) touch(old, *old->entity().property(inv->name));
    if (target && target != skip) touch(target, *target->entity().property(inv->name));
  }
  return true;
}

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

void ContextInternals::drop(ManagedObject* object) {
  unindex(object);
  dirty.erase(object);
  inserted.erase(std::remove(inserted.begin(), inserted.end(), object), inserted.end());
  object->deleted_ = true;
  object->inserted_ = false;
  object->changed_.clear();
  auto it = objects.find(object->id_);
  if (it != objects.end() && it->second.get() == object) {
    graveyard.push_back(std::move(it->second));
    objects.erase(it);
  }
  object->context_ = nullptr;
}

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

// --- Context ---

Context::Context(PersistentStoreCoordinator& coordinator, platform::NotificationCenter& notes)
    : coordinator_(coordinator), notes_(notes), d_(std::make_unique<ContextInternals>(*this)) {}

Context::~Context() = default;

ManagedObject* Context::insertNewObject(const EntityDescription& entity) {
  CHECK(!entity.isAbstract()) << "entity " << entity.name() << " is abstract";
  ObjectID id{&entity, coordinator_.allocateRow(entity)};
  ManagedObject* o = d_->registerFault(id);
  o->fault_ = false;
  for (const PropertyDescription& p : entity.properties()) {
    auto i = static_cast<std::size_t>(p.index);
    if (p.hasColumn() && p.kind != PropertyKind::kData) o->values_[i] = p.defaultValue;
    if (i < o->blobLoaded_.size()) o->blobLoaded_[i] = true;
  }
  o->inserted_ = true;
  d_->inserted.push_back(o);
  d_->markDirty(o);
  d_->index(o);
  return o;
}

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

Result<ManagedObject*> Context::existingObjectWithID(const ObjectID& id) {
  ManagedObject* o = objectWithID(id);
  if (!o) return Error("no record " + id.uriRepresentation());
  if (o->inserted_ || !o->fault_) return o;
  if (!d_->fire(o)) return Error("no record " + id.uriRepresentation());
  return o;
}

void Context::deleteObject(ManagedObject* object) {
  DCHECK_ON_THREAD(thread_);
  if (!object || object->deleted_ || object->context_ != this) return;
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
    if (pos[i] >= 0) st->bind(n + pos[i], values[i]);
  }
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

Status Context::save() {
  DCHECK_ON_THREAD(thread_);
  if (!hasChanges()) return Status::Ok();
  std::vector<ManagedObject*> ins, insDel, upd, del;
  for (ManagedObject* o : d_->inserted) (o->deleted_ ? insDel : ins).push_back(o);
  for (ManagedObject* o : d_->dirty) {
    if (o->inserted_) continue;
    if (o->deleted_) {
      del.push_back(o);
    } else if (!o->changed_.empty()) {
      upd.push_back(o);
    }
  }
  std::sort(upd.begin(), upd.end(), byRow);
  std::sort(del.begin(), del.end(), byRow);

  auto write = [&]() -> Status {
    for (ManagedObject* o : ins) {
      if (Status s = insertRow(coordinator_, *o, o->values_, o->blobs_); !s) return s;
    }
    for (ManagedObject* o : upd) {
      std::string sql;
      std::vector<int> cols;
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
        if (o->entity().properties()[idx].kind == PropertyKind::kData) {
          if (o->blobs_[idx]) st->bindBlobStatic(n, *o->blobs_[idx]);
          ++n;
        } else {
          st->bind(n++, o->values_[idx]);
        }
      }
      st->bindInt(n, o->id_.row);
      if (Status s = st->run(); !s) return s;
    }
    for (ManagedObject* o : del) {
      StatementScope st(coordinator_.statement("DELETE FROM " + sqlName(o->entity().table()) +
                                               " WHERE id = ?"));
      st->bindInt(1, o->id_.row);
      if (Status s = st->run(); !s) return s;
      for (const PropertyDescription& p : o->entity().properties()) {
        if (p.kind != PropertyKind::kManyToMany) continue;
        StatementScope j(coordinator_.statement("DELETE FROM " + sqlName(p.joinTable) + " WHERE " +
                                                sqlName(p.joinColumn) + " = ?"));
        j->bindInt(1, o->id_.row);
        if (Status s = j->run(); !s) return s;
      }
    }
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

  if (Status s = coordinator_.exec("BEGIN IMMEDIATE"); !s) return logged(s.error(), "saving");
  if (Status s = write(); !s) {
    (void)coordinator_.exec("ROLLBACK");
    return logged(s.error(), "saving");
  }
  if (Status s = coordinator_.exec("COMMIT"); !s) {
    (void)coordinator_.exec("ROLLBACK");
    return logged(s.error(), "saving");
  }

  ContextChanges changes;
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
  for (ManagedObject* o : ins) releaseBlobs(o);
  for (ManagedObject* o : upd) releaseBlobs(o);
  for (ManagedObject* o : ins) {
    changes.inserted.push_back(o->id_);
    info[kInsertedObjectsKey].push_back(o->id_.uriRepresentation());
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
  d_->prefetchedJoins.clear();
  d_->prefetchedInverses.clear();
  notes_.post(kContextDidSaveNotification, this, info);
  d_->notifyObservers(changes);
  return Status::Ok();
}

void Context::rollback() {
  DCHECK_ON_THREAD(thread_);
  std::vector<ManagedObject*> inserted = d_->inserted;
  for (ManagedObject* o : inserted) d_->drop(o);
  std::vector<ManagedObject*> dirty(d_->dirty.begin(), d_->dirty.end());
  for (ManagedObject* o : dirty) {
    o->deleted_ = false;
    refreshObject(o, false);
  }
  d_->dirty.clear();
  d_->joinAdded.clear();
  d_->joinRemoved.clear();
}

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
    if (!keys || !keys->contains(uri) || !(*keys)[uri].is_array()) continue;
    for (const auto& k : (*keys)[uri]) {
      if (!k.is_string()) continue;
      const PropertyDescription* p = o->entity().property(k.get<std::string>());
      if (!p || local.count(p->index)) continue;
      auto idx = static_cast<std::size_t>(p->index);
      bool columnValue = p->hasColumn() && p->kind != PropertyKind::kData;
      if (!columnValue || before[idx] != o->values_[idx]) o->didChangeValueForKey(p->name);
    }
  }
  d_->notifyObservers(changes);
}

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
    if (!p || p->kind < PropertyKind::kToOne) {
      return logged(Error("cannot read ahead \"" + key + "\" of " + entity->name() +
                          ": not a relationship"),
                    "fetching");
    }
  }

  // Unsaved changes of this entity decide in memory; the store answers for the rest.
  std::vector<ManagedObject*> pending;
  for (ManagedObject* o : d_->dirty) {
    if (entity->includes(&o->entity())) pending.push_back(o);
  }

  std::string sql = "SELECT t0.id";
  if (t.hasEntityColumn) sql += ", t0.entity";
  for (const PropertyDescription* p : t.columns) sql += ", t0." + sqlName(p->name);
  sql += " FROM " + sqlName(t.name) + " t0";
  std::vector<Value> params;
  std::string where;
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
  sql += " ORDER BY ";
  for (std::size_t i = 0; i < request.sortDescriptors.size(); ++i) {
    sql += "t0." + sqlName(request.sortDescriptors[i].key) +
           (request.sortDescriptors[i].ascending ? " ASC, " : " DESC, ");
  }
  // Ties go by row in the direction of the last sort key, so that an index on that key can
  // deliver the order without a sort.
  bool rowsAscending = request.sortDescriptors.empty() || request.sortDescriptors.back().ascending;
  sql += rowsAscending ? "t0.id ASC" : "t0.id DESC";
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
    if (o->deleted_ || !o->context_) continue;
    if (!request.predicate || request.predicate->evaluate(*o)) {
      out.push_back(o);
      merged = true;
    }
  }
  if (merged) {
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
  if (request.fetchLimit > 0 && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
  for (const std::string& key : request.relationshipKeyPathsForPrefetching) {
    if (Status s = d_->prefetch(out, key); !s) {
      return logged(s.error(), "reading ahead " + key + " of " + entity->name());
    }
  }
  return out;
}

Result<std::size_t> Context::countForFetchRequest(const FetchRequest& request) {
  auto r = executeFetchRequest(request);
  if (!r) return r.error();
  return r->size();
}

platform::Subscription Context::observeObjectsDidChange(ChangesHandler handler) {
  auto h = std::make_shared<ChangesHandler>(std::move(handler));
  d_->observers.push_back(h);
  return platform::Subscription(h);
}

std::size_t Context::registeredObjectCount() const { return d_->objects.size(); }

}  // namespace kv::store
