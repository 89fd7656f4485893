// The "KVR" entity model: every entity, attribute and relationship of the store.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "store/ApplicationDefaults.h"
#include "store/EntityDescription.h"
#include "store/Location.h"
#include "store/LocationDescription.h"
#include "store/LocationMission.h"
#include "store/LocationPanorama.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/PanoramaImage.h"
#include "store/PanoramaThumbnail.h"
#include "store/Schema.h"
#include "store/Tag.h"
#include "store/User.h"

namespace kv::store {

using K = PropertyKind;

// Collects the entity descriptions while buildModel runs. It owns them in `owned`, while `all`
// keeps them in insertion order, so parents come before sub-entities.
struct ModelBuilder {
  std::vector<std::unique_ptr<EntityDescription>> owned;
  std::vector<const EntityDescription*> all;

  EntityDescription* add(std::string name, const EntityDescription* parent,
                         std::unique_ptr<ManagedObject> (*factory)()) {
    auto e = std::make_unique<EntityDescription>();
    e->name_ = name;
    e->parent_ = parent;
    // A sub-entity shares its root's table, so LocationMission and LocationPanorama rows both live
    // in "Location".
    e->table_ = parent ? parent->root()->name() : name;
    // A null factory marks the entity as abstract, and makeObject must never be called on it.
    e->abstract_ = factory == nullptr;
    e->factory_ = factory;
    // The parent's properties are copied at this moment, so the parent must be complete before any
    // sub-entity is added. Sub-entity indices continue after the parent's: LocationMission's
    // mission is index 5, after Location's five properties.
    if (parent) e->properties_ = parent->properties_;
    EntityDescription* raw = e.get();
    owned.push_back(std::move(e));
    all.push_back(raw);
    return raw;
  }
  // Runs after every entity exists, because relationships may name entities added later. Copied
  // parent properties get their destination filled in here as well.
  template <typename Lookup>
  void resolve(Lookup lookup) {
    for (auto& e : owned) {
      for (PropertyDescription& p : e->properties_) {
        // The lookup uses map::at, so a misspelled targetEntity throws instead of leaving a null
        // destination.
        if (p.isRelationship()) p.destination = lookup(p.targetEntity);
        if (p.kind == K::kData) e->hasData_ = true;
      }
    }
  }
  // The new property's index equals its position in the list. The returned reference is
  // invalidated by the next prop or rel call on the same entity, so callers set defaultValue and
  // other fields immediately.
  static PropertyDescription& prop(EntityDescription* e, std::string name, K kind) {
    PropertyDescription p;
    p.name = std::move(name);
    p.kind = kind;
    p.index = static_cast<int>(e->properties_.size());
    // Flags default to 0, matching the column's NOT NULL DEFAULT 0.
    if (kind == K::kFlag) p.defaultValue = std::int64_t{0};
    e->properties_.push_back(std::move(p));
    return e->properties_.back();
  }
  static PropertyDescription& rel(EntityDescription* e, std::string name, K kind,
                                  std::string target, std::string inverse) {
    PropertyDescription& p = prop(e, std::move(name), kind);
    p.targetEntity = std::move(target);
    p.inverse = std::move(inverse);
    return p;
  }
};

// Factory stored in EntityDescription::factory_; makeObject calls it.
template <typename T>
std::unique_ptr<ManagedObject> make() {
  return std::make_unique<T>();
}

namespace {

struct Model {
  ModelBuilder b;
  // std::less<> allows find with a string_view, without building a std::string.
  std::map<std::string, const EntityDescription*, std::less<>> byName;
  std::vector<TableSchema> tables;
  std::vector<JoinTableSchema> joins;
  // For each entity, one entry per property, indexed by PropertyDescription::index. Each entry is
  // the property's position in its table's columns, or -1 when the property has no entry in that
  // list.
  std::map<const EntityDescription*, std::vector<int>> positions;
};

// Aborts at startup when an entity class's Property enum disagrees with the position where the
// model added that property, because accessors index properties by those enum values.
void checkIndex(const EntityDescription* e, int expected, int actual) {
  if (expected != actual) std::abort();  // the enum in the entity header and the model disagree
  (void)e;
}

// Entity order matters: Location must be complete before LocationMission and LocationPanorama copy
// its properties. The table scan below also relies on parents coming first.
Model* buildModel() {
  auto* m = new Model;
  ModelBuilder& b = m->b;
  using B = ModelBuilder;

  auto* ad = b.add("ApplicationDefaults", nullptr, &make<ApplicationDefaults>);
  B::prop(ad, "automaticEmail", K::kFlag);
  B::prop(ad, "automaticPublish", K::kFlag);
  B::prop(ad, "automaticStorage", K::kFlag);
  B::prop(ad, "firstTimeActivation", K::kFlag).defaultValue = std::int64_t{1};
  B::prop(ad, "firstTimeLaunch", K::kFlag).defaultValue = std::int64_t{1};
  B::prop(ad, "isContextualMenuAccessed", K::kFlag);
  B::prop(ad, "isGyroEnabled", K::kFlag);
  B::prop(ad, "isOverlayTutorialShown", K::kFlag);
  B::prop(ad, "lastSelectedProfileIndex", K::kInteger).defaultValue = std::int64_t{0};
  B::prop(ad, "lastSelectedTabIndex", K::kInteger).defaultValue = std::int64_t{0};
  B::prop(ad, "presentCredentialsModally", K::kFlag);
  B::rel(ad, "currentUser", K::kToOne, "User", "applicationDefaults");
  // The index checked is the last property added, which is currentUser.
  checkIndex(ad, ApplicationDefaults::kCurrentUser, static_cast<int>(ad->properties().size()) - 1);

  // Abstract: a fetch of "Location" yields LocationMission and LocationPanorama records.
  auto* loc = b.add("Location", nullptr, nullptr);
  B::prop(loc, "dateCreated", K::kDate);
  B::prop(loc, "lat", K::kReal);
  B::prop(loc, "lng", K::kReal);
  B::prop(loc, "title", K::kText);
  B::rel(loc, "locationDescription", K::kToOneInverse, "LocationDescription", "location").cascade =
      true;
  checkIndex(loc, Location::kLocationDescription, static_cast<int>(loc->properties().size()) - 1);

  auto* ld = b.add("LocationDescription", nullptr, &make<LocationDescription>);
  B::prop(ld, "city", K::kText);
  B::prop(ld, "country", K::kText);
  B::prop(ld, "countryCode", K::kText);
  B::prop(ld, "street", K::kText);
  B::prop(ld, "zipCode", K::kText);
  B::rel(ld, "location", K::kToOne, "Location", "locationDescription");
  checkIndex(ld, LocationDescription::kLocation, static_cast<int>(ld->properties().size()) - 1);

  auto* lm = b.add("LocationMission", loc, &make<LocationMission>);
  B::rel(lm, "mission", K::kToOne, "Mission", "location");
  checkIndex(lm, LocationMission::kMission, static_cast<int>(lm->properties().size()) - 1);

  auto* lp = b.add("LocationPanorama", loc, &make<LocationPanorama>);
  B::rel(lp, "panorama", K::kToOne, "Panorama", "location");
  checkIndex(lp, LocationPanorama::kPanorama, static_cast<int>(lp->properties().size()) - 1);

  auto* mi = b.add("Mission", nullptr, &make<Mission>);
  B::prop(mi, "dateCreated", K::kDate);
  B::prop(mi, "desc", K::kText);
  B::prop(mi, "foursquareId", K::kText);
  B::prop(mi, "handle", K::kText);
  B::prop(mi, "missionId", K::kInteger);
  B::prop(mi, "title", K::kText);
  B::rel(mi, "location", K::kToOneInverse, "LocationMission", "mission").cascade = true;
  {
    // Both sides of a many-to-many name the same join table, with the two column names swapped;
    // Panorama's missions mirrors this.
    auto& p = B::rel(mi, "panoramas", K::kManyToMany, "Panorama", "missions");
    p.joinTable = "MissionPanorama";
    p.joinColumn = "mission";
    p.joinOtherColumn = "panorama";
  }
  B::rel(mi, "user", K::kToOne, "User", "missions");
  checkIndex(mi, Mission::kUser, static_cast<int>(mi->properties().size()) - 1);

  auto* pa = b.add("Panorama", nullptr, &make<Panorama>);
  B::prop(pa, "automaticEmail", K::kFlag);
  B::prop(pa, "automaticPublish", K::kFlag);
  B::prop(pa, "automaticShare", K::kFlag);
  // Columns added in schema version 2; kSchemaVersion is 2.
  B::prop(pa, "dateCanceled", K::kDate).addedInVersion = 2;
  B::prop(pa, "dateCreated", K::kDate);
  B::prop(pa, "dateDeleted", K::kDate);
  B::prop(pa, "dateModified", K::kDate);
  B::prop(pa, "datePublished", K::kDate);
  B::prop(pa, "dateUnpublished", K::kDate);
  B::prop(pa, "desc", K::kText);
  B::prop(pa, "facebookThumbnailUrlString", K::kText).addedInVersion = 2;
  B::prop(pa, "handle", K::kText);
  B::prop(pa, "horizontalFov", K::kReal);
  B::prop(pa, "missionSubmit", K::kFlag);
  B::prop(pa, "panoramaId", K::kInteger);
  B::prop(pa, "progress", K::kReal).defaultValue = 0.0;
  B::prop(pa, "state", K::kInteger).defaultValue = std::int64_t{1};
  B::prop(pa, "title", K::kText);
  B::prop(pa, "verticalFov", K::kReal);
  B::rel(pa, "image", K::kToOneInverse, "PanoramaImage", "panorama").cascade = true;
  B::rel(pa, "location", K::kToOneInverse, "LocationPanorama", "panorama").cascade = true;
  {
    auto& p = B::rel(pa, "missions", K::kManyToMany, "Mission", "panoramas");
    p.joinTable = "MissionPanorama";
    p.joinColumn = "panorama";
    p.joinOtherColumn = "mission";
  }
  B::rel(pa, "tags", K::kToMany, "Tag", "panorama").cascade = true;
  B::rel(pa, "thumbnail", K::kToOneInverse, "PanoramaThumbnail", "panorama").cascade =
      true;
  B::rel(pa, "user", K::kToOne, "User", "panoramas");
  checkIndex(pa, Panorama::kUser, static_cast<int>(pa->properties().size()) - 1);

  auto* pi = b.add("PanoramaImage", nullptr, &make<PanoramaImage>);
  B::prop(pi, "data", K::kData);
  B::rel(pi, "panorama", K::kToOne, "Panorama", "image");
  // The enum value is compared against the literal 1: data is index 0 and panorama is index 1.
  checkIndex(pi, PanoramaImage::kPanorama, 1);

  auto* pt = b.add("PanoramaThumbnail", nullptr, &make<PanoramaThumbnail>);
  B::prop(pt, "data", K::kData);
  B::rel(pt, "panorama", K::kToOne, "Panorama", "thumbnail");
  checkIndex(pt, PanoramaThumbnail::kPanorama, 1);

  auto* tg = b.add("Tag", nullptr, &make<Tag>);
  B::prop(tg, "title", K::kText);
  B::rel(tg, "panorama", K::kToOne, "Panorama", "tags");
  checkIndex(tg, Tag::kPanorama, 1);

  auto* us = b.add("User", nullptr, &make<User>);
  B::prop(us, "email", K::kText);
  B::prop(us, "handle", K::kText);
  B::prop(us, "isContextualMenuAccessed", K::kFlag).addedInVersion = 2;
  B::prop(us, "score", K::kInteger);
  B::prop(us, "userId", K::kInteger);
  B::prop(us, "username", K::kText);
  B::rel(us, "panoramas", K::kToMany, "Panorama", "user");
  B::rel(us, "missions", K::kToMany, "Mission", "user");
  B::rel(us, "applicationDefaults", K::kToOneInverse, "ApplicationDefaults", "currentUser");
  checkIndex(us, User::kApplicationDefaults, static_cast<int>(us->properties().size()) - 1);

  // byName must be filled before resolve, whose lookup reads it.
  for (const EntityDescription* e : b.all) m->byName.emplace(e->name(), e);
  b.resolve([&](const std::string& name) { return m->byName.at(name); });

  // Tables: one per root entity; columns are the union over the entities stored there.
  for (const EntityDescription* e : b.all) {
    // Only roots get a table; sub-entities contribute their columns to their root's table.
    if (e->parent()) continue;
    TableSchema t;
    t.name = e->table();
    for (const EntityDescription* s : b.all) {
      if (!e->includes(s)) continue;
      // Any sub-entity sharing the table requires an "entity" column to tell rows apart.
      if (s != e) t.hasEntityColumn = true;
      if (!s->isAbstract()) t.entities.push_back(s);
      for (const PropertyDescription& p : s->properties()) {
        if (!p.hasColumn()) continue;
        // kData columns go to blobColumns and stay out of selectSql, so blobs are only read when
        // asked for. Columns are deduplicated by name, so an inherited property appears once.
        auto& list = p.kind == K::kData ? t.blobColumns : t.columns;
        bool present = std::any_of(list.begin(), list.end(),
                                   [&](const PropertyDescription* q) { return q->name == p.name; });
        if (!present) list.push_back(&p);
      }
    }
    // Example for the Location table: SELECT id, entity, "dateCreated", "lat", "lng", "title",
    // "mission", "panorama" FROM "Location". locationDescription has no column because it is
    // kToOneInverse.
    t.selectSql = "SELECT id";
    if (t.hasEntityColumn) t.selectSql += ", entity";
    // The result index of columns[i] is firstColumn + i, because id and optionally entity come
    // first.
    t.firstColumn = t.hasEntityColumn ? 2 : 1;
    for (const PropertyDescription* p : t.columns) t.selectSql += ", " + sqlName(p->name);
    t.selectSql += " FROM " + sqlName(t.name);
    m->tables.push_back(std::move(t));
  }
  // Registered once, although two properties name it.
  m->joins.push_back({"MissionPanorama", "mission", "panorama"});
  // Every entity's table is a root name pushed above, so t is never null here.
  for (const EntityDescription* e : b.all) {
    const TableSchema* t = nullptr;
    for (const TableSchema& x : m->tables) {
      if (x.name == e->table()) t = &x;
    }
    std::vector<int> pos;
    for (const PropertyDescription& p : e->properties()) {
      int found = -1;
      for (std::size_t i = 0; i < t->columns.size(); ++i) {
        if (t->columns[i]->name == p.name) found = static_cast<int>(i);
      }
      // -1 for relationships stored elsewhere and for kData properties, which live in blobColumns.
      // For example, LocationPanorama's panorama maps to 5 in the Location table's columns.
      pos.push_back(found);
    }
    m->positions.emplace(e, std::move(pos));
  }
  return m;
}

// The function-local static builds the model once, even under concurrent first calls, and it is
// never destroyed.
const Model& model() {
  static const Model* m = buildModel();
  return *m;
}

}  // namespace

// Walks other's parent chain, so Location includes LocationPanorama but not the reverse.
bool EntityDescription::includes(const EntityDescription* other) const {
  for (const EntityDescription* e = other; e; e = e->parent_) {
    if (e == this) return true;
  }
  return false;
}

const PropertyDescription* EntityDescription::property(std::string_view name) const {
  for (const PropertyDescription& p : properties_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Looks the target up by name rather than reading p.destination; returns nullptr for attributes
// and for unknown names.
const EntityDescription* EntityDescription::destination(const PropertyDescription& p) const {
  return p.isRelationship() ? named(p.targetEntity) : nullptr;
}

// For example, Panorama's tags yields Tag's panorama property.
const PropertyDescription* EntityDescription::inverseOf(const PropertyDescription& p) const {
  const EntityDescription* d = destination(p);
  return d ? d->property(p.inverse) : nullptr;
}

// Only direct children, not grandchildren.
std::vector<const EntityDescription*> EntityDescription::subentities() const {
  std::vector<const EntityDescription*> out;
  for (const EntityDescription* e : all()) {
    if (e->parent_ == this) out.push_back(e);
  }
  return out;
}

const EntityDescription* EntityDescription::named(std::string_view name) {
  const auto& m = model();
  auto it = m.byName.find(name);
  return it == m.byName.end() ? nullptr : it->second;
}

const std::vector<const EntityDescription*>& EntityDescription::all() { return model().b.all; }

// Sub-entities resolve to their root's table, because table() is the root name.
const TableSchema& tableSchema(const EntityDescription& entity) {
  for (const TableSchema& t : model().tables) {
    if (t.name == entity.table()) return t;
  }
  std::abort();  // every entity has a table
}

const std::vector<TableSchema>& allTableSchemas() { return model().tables; }
const std::vector<JoinTableSchema>& allJoinTables() { return model().joins; }

// property.index must come from this entity or one of its ancestors; inherited indices line up
// because add copies the parent's list.
int columnPosition(const EntityDescription& entity, const PropertyDescription& property) {
  return columnPositions(entity)[static_cast<std::size_t>(property.index)];
}

const std::vector<int>& columnPositions(const EntityDescription& entity) {
  return model().positions.at(&entity);
}

// Double quotes make these SQL identifiers, so names such as "desc", which is a SQL keyword, work
// as columns.
std::string sqlName(const std::string& identifier) { return "\"" + identifier + "\""; }

std::string sqlType(PropertyKind kind) {
  switch (kind) {
    case K::kFlag: return "INTEGER NOT NULL DEFAULT 0";
    case K::kInteger: return "INTEGER";
    case K::kReal: return "REAL";
    case K::kText: return "TEXT";
    case K::kDate: return "REAL";
    case K::kData: return "BLOB";
    case K::kToOne: return "INTEGER";
    // Relationship kinds without a column of their own get no SQL type.
    default: return "";
  }
}

}  // namespace kv::store

namespace kv::store {
// Precondition: the entity is concrete, because abstract entities have a null factory_.
std::unique_ptr<ManagedObject> EntityDescription::makeObject() const { return factory_(); }
}  // namespace kv::store
