// ManagedObject: base of every entity class. One object per stored row per Context (the context's
// identity map owns it); its stored properties are read and written through the typed accessors of
// the entity classes, which land here. Setting a property records the change in the context and
// keeps the inverse relationship of the other side in step.
//
// An object may be a fault (known by id, values not yet read); the first access reads the row.
// Byte blobs (kData) are read on first access of that property only.
//
// Lives on the main thread with its context. Owned by its Context; a pointer stays valid for the
// life of the context, even after the object was deleted (isDeleted() then reads true).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/EntityDescription.h"
#include "store/ObjectID.h"

namespace kv::store {

class Context;

class ManagedObject {
 public:
  virtual ~ManagedObject();
  ManagedObject(const ManagedObject&) = delete;
  ManagedObject& operator=(const ManagedObject&) = delete;

  const ObjectID& objectID() const { return id_; }
  const EntityDescription& entity() const { return *id_.entity; }
  // The owning context; nullptr once the object's deletion was saved or merged.
  Context* managedObjectContext() const { return context_; }

  bool isInserted() const { return inserted_; }
  bool isDeleted() const { return deleted_; }
  bool isUpdated() const { return !inserted_ && !deleted_ && !changed_.empty(); }
  bool isFault() const { return fault_; }
  bool hasChanges() const { return inserted_ || deleted_ || !changed_.empty(); }
  // Names of the properties changed since the last save (or load).
  std::vector<std::string> changedKeys() const;

  // Generic access by property name, used by predicates and sorting. Relationships read as the
  // ObjectID of a to-one destination (absent if none); to-many relationships are not values.
  Value valueForKey(std::string_view key) const;
  // Related objects of a relationship (0 or 1 for to-one), in row order; deleted ones excluded.
  std::vector<ManagedObject*> objectsForRelationship(std::string_view key) const;

 protected:
  ManagedObject() = default;

  // Typed helpers for the entity classes. `index` is the property's position in the entity.
  bool flag(int index) const;
  void setFlag(int index, bool v);
  std::optional<std::int64_t> integer(int index) const;
  void setInteger(int index, std::optional<std::int64_t> v);
  std::optional<double> real(int index) const;
  void setReal(int index, std::optional<double> v);
  std::optional<std::string> text(int index) const;
  void setText(int index, std::optional<std::string> v);
  std::optional<Date> date(int index) const;
  void setDate(int index, std::optional<Date> v);
  const std::optional<std::vector<std::uint8_t>>& data(int index) const;
  void setData(int index, std::optional<std::vector<std::uint8_t>> v);

  ManagedObject* toOne(int index) const;
  void setToOne(int index, ManagedObject* target);
  std::vector<ManagedObject*> toMany(int index) const;
  void addToMany(int index, ManagedObject* target);
  void removeFromMany(int index, ManagedObject* target);

  template <typename T>
  static std::vector<T*> downcast(const std::vector<ManagedObject*>& v) {
    std::vector<T*> out;
    out.reserve(v.size());
    for (ManagedObject* o : v) out.push_back(static_cast<T*>(o));
    return out;
  }

  // Called after every change of a stored property (attribute or relationship, either side of an
  // inverse pair, and when a merge changes it). Panorama posts its change notification here.
  virtual void didChangeValueForKey(const std::string& key);

 private:
  friend class Context;
  friend class ContextInternals;

  const Value& primitive(int index) const;  // fires the fault
  void setPrimitive(int index, Value v);    // records the change, reverse index, notification

  Context* context_ = nullptr;
  ObjectID id_;
  mutable bool fault_ = true;
  bool inserted_ = false;
  bool deleted_ = false;
  mutable std::vector<Value> values_;
  std::set<int> changed_;
  // kData properties: the blob once read or set (index -> bytes).
  mutable std::vector<std::optional<std::vector<std::uint8_t>>> blobs_;
  mutable std::vector<bool> blobLoaded_;
};

}  // namespace kv::store
