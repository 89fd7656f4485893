// Schema: how the entity model maps onto SQL tables. Internal to the store.
//   - one table per root entity, named like it, with "id" INTEGER PRIMARY KEY;
//   - a root with sub-entities (Location) has an "entity" TEXT column naming the concrete entity;
//   - a column per attribute and per kToOne relationship (the destination's row id), named like
//     the property;
//   - kData columns come last in their table and are read only on demand;
//   - many-to-many relationships through a join table of two row-id columns.
// Static data; any thread.
#pragma once

#include <string>
#include <vector>

#include "store/EntityDescription.h"

namespace kv::store {

struct TableSchema {
  std::string name;
  bool hasEntityColumn = false;
  // Non-blob columns after "id" (and "entity"), in select order.
  std::vector<const PropertyDescription*> columns;
  std::vector<const PropertyDescription*> blobColumns;
  std::vector<const EntityDescription*> entities;  // concrete entities stored here
  // "SELECT id[, entity], c1, c2 ... FROM T" (no WHERE).
  std::string selectSql;
  int firstColumn = 1;  // result index of columns[0]
};

struct JoinTableSchema {
  std::string name;
  std::string left;   // column names
  std::string right;
};

const TableSchema& tableSchema(const EntityDescription& entity);
const std::vector<TableSchema>& allTableSchemas();
const std::vector<JoinTableSchema>& allJoinTables();
// Position of `property`'s column in tableSchema(entity).columns, or -1 (blob or no column).
int columnPosition(const EntityDescription& entity, const PropertyDescription& property);
// columnPosition for every property of `entity`, by property index.
const std::vector<int>& columnPositions(const EntityDescription& entity);
std::string sqlName(const std::string& identifier);
std::string sqlType(PropertyKind kind);

}  // namespace kv::store
