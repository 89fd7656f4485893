// The entity model "KVR": one EntityDescription per entity with its properties, their kinds, the
// SQL table and columns, and inverse relationships. Static, immutable data built once; safe to read
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/ObjectID.h"

namespace kv::store {

class ManagedObject;

enum class PropertyKind {
  kFlag,          // bool stored as 0/1, never absent (absent reads false)
  kInteger,       // int64
  kReal,          // double
  kText,          // UTF-8 text
  kDate,          // instant, REAL seconds since 1970
  kData,          // byte blob, loaded only when asked for
  kToOne,         // to-one stored as a row id column in this entity's table
  kToOneInverse,  // to-one whose column lives in the target's table (the inverse is kToOne)
  kToMany,        // to-many whose column lives in the target's table (the inverse is kToOne)
  kManyToMany,    // to-many through a join table
};

struct PropertyDescription {
  std::string name;
  PropertyKind kind = PropertyKind::kText;
  int index = 0;                  // position in the entity's property list
  std::string targetEntity;       // relationships: the destination entity name
  std::string inverse;            // relationships: the inverse property's name
  std::string joinTable;          // kManyToMany: the join table
  std::string joinColumn;         // kManyToMany: the join table's column naming this entity
  std::string joinOtherColumn;    // kManyToMany: the join table's column naming the target
  Value defaultValue;             // value of a freshly inserted record
  int addedInVersion = 1;         // schema version that introduced the column
  bool cascade = false;           // deleting the owner deletes the related records too
  const EntityDescription* destination = nullptr;  // relationships: resolved targetEntity

  bool isAttribute() const { return kind <= PropertyKind::kData; }
  bool isRelationship() const { return kind >= PropertyKind::kToOne; }
  bool hasColumn() const { return kind <= PropertyKind::kToOne; }
  bool isToMany() const {
    return kind == PropertyKind::kToMany || kind == PropertyKind::kManyToMany;
  }
};

class EntityDescription {
 public:
  const std::string& name() const { return name_; }
  const std::string& table() const { return table_; }
  const EntityDescription* parent() const { return parent_; }
  const EntityDescription* root() const { return parent_ ? parent_->root() : this; }
  bool isAbstract() const { return abstract_; }
  // True when the entity has a kData (blob) property.
  bool hasData() const { return hasData_; }
  // True when `other` is this entity or one of its sub-entities.
  bool includes(const EntityDescription* other) const;
  const std::vector<PropertyDescription>& properties() const { return properties_; }
  const PropertyDescription* property(std::string_view name) const;
  const EntityDescription* destination(const PropertyDescription& p) const;
  const PropertyDescription* inverseOf(const PropertyDescription& p) const;
  std::vector<const EntityDescription*> subentities() const;

  // Looks an entity up by name ("Panorama"); nullptr if the model has none.
  static const EntityDescription* named(std::string_view name);
  // Every entity of the model, parents before sub-entities.
  static const std::vector<const EntityDescription*>& all();

  // Makes an empty object of this (concrete) entity's class.
  std::unique_ptr<ManagedObject> makeObject() const;

 private:
  friend struct ModelBuilder;
  std::string name_;
  std::string table_;
  const EntityDescription* parent_ = nullptr;
  bool abstract_ = false;
  bool hasData_ = false;
  std::vector<PropertyDescription> properties_;
  std::unique_ptr<ManagedObject> (*factory_)() = nullptr;
};

// Current schema version of the store file (PRAGMA user_version).
inline constexpr int kSchemaVersion = 2;

}  // namespace kv::store
