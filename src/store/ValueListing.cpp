/*
 * Reads chosen key paths of the records selected by a FetchRequest directly with SQL, without
 * loading managed objects. It passes each record to a callback as a ListedRow. select turns the
 * request into a FROM/WHERE clause and its parameters. column turns each key path into an SQL
 * expression, a per-relationship join, or a separate list query. listOrError runs the list queries
 * first, then one main SELECT whose rows are joined with those lists by row id. count wraps the
 * same selection in count(*).
 */
#include "store/ValueListing.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "store/ContextInternals.h"
#include "store/EntityDescription.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/PredicateSql.h"
#include "store/Schema.h"
#include "store/Statement.h"

namespace kv::store {

using internal::logged;

namespace {

// How one key path is read.
struct Column {
  // destination is the target entity when the value is a to-one row id, so that it can be returned
  // as an ObjectID.
  PropertyKind kind = PropertyKind::kText;  // the attribute's kind
  const EntityDescription* destination = nullptr;
  std::string expression;  // the SQL giving the value (one-valued key paths)
  std::string listSql;     // to-many: "SELECT owner row, value ..." for the records of `where`
  // To-one inverse: the record's row in the destination ("(SELECT t1.id ...)"), joined once for
  // every key path through the same relationship, and the attribute read there.
  std::string joinedRow;
  std::string joinedTable;
  std::string joinedAttribute;
};

// A NULL column always gives an empty Value. Flags are stored as integers, dates as real seconds
// since 1970, and to-one values as the destination's row id.
Value readValue(const Statement& st, int col, PropertyKind kind,
                const EntityDescription* destination) {
  if (st.isNull(col)) return Value();
  switch (kind) {
    case PropertyKind::kFlag:
    case PropertyKind::kInteger:
      return st.columnInt(col);
    case PropertyKind::kReal:
      return st.columnReal(col);
    case PropertyKind::kText:
      return st.columnText(col);
    case PropertyKind::kDate:
      return dateFromSecondsSince1970(st.columnReal(col));
    case PropertyKind::kToOne:
      return ObjectID{destination, st.columnInt(col)};
    default:
      return Value();
  }
}

// The records a request selects: "FROM T t0 WHERE ..." with its parameters.
struct Selection {
  const EntityDescription* entity = nullptr;
  const TableSchema* table = nullptr;
  std::string from;   // " FROM T t0" and its WHERE clause
  std::string where;  // that WHERE clause alone (" WHERE ...", or empty)
  std::vector<Value> params;
};

Result<Selection> select(const FetchRequest& request) {
  Selection s;
  s.entity = EntityDescription::named(request.entityName);
  if (!s.entity) return Error("no entity named " + request.entityName);
  s.table = &tableSchema(*s.entity);
  s.from = " FROM " + sqlName(s.table->name) + " t0";
  std::string where;
  // A shared table holds several entities. A sub-entity filters on its name, while a root entity
  // lists every row and leaves rows of abstract entities to listOrError.
  if (s.table->hasEntityColumn && s.entity->parent()) {
    where = "t0.entity = ?";
    // The entity name is bound before the predicate's parameters because "t0.entity = ?" comes
    // first in the clause, and binding is positional.
    s.params.emplace_back(s.entity->name());
  }
  if (request.predicate) {
    std::string cond;
    if (Status st = compilePredicate(*request.predicate, *s.entity, "t0", cond, s.params); !st) {
      return st.error();
    }
    where += (where.empty() ? "" : " AND ") + cond;
  }
  if (!where.empty()) s.where = " WHERE " + where;
  s.from += s.where;
  return s;
}

Result<Column> column(const EntityDescription& entity, const std::string& keyPath,
                      const std::string& selectedRows) {
  // Only the first dot splits the path. The rest must name an attribute of the destination
  // directly.
  const auto dot = keyPath.find('.');
  const std::string first = keyPath.substr(0, dot);
  const PropertyDescription* p = entity.property(first);
  auto refuse = [&](const std::string& why) {
    return Error("cannot list \"" + keyPath + "\" of " + entity.name() + ": " + why);
  };
  if (!p) return refuse("no such property");
  Column c;
  if (dot == std::string::npos) {
    // A direct to-one relationship has a column, so the path gives its row id. Data attributes
    // cannot be listed.
    if (!p->hasColumn() || p->kind == PropertyKind::kData) {
      return refuse("not an attribute or a to-one relationship");
    }
    c.kind = p->kind;
    c.destination = p->destination;
    c.expression = "t0." + sqlName(p->name);
    return c;
  }
  if (!p->isRelationship()) return refuse("\"" + first + "\" is not a relationship");
  const EntityDescription* dest = EntityDescription::named(p->targetEntity);
  const PropertyDescription* a = dest ? dest->property(keyPath.substr(dot + 1)) : nullptr;
  if (!a || !a->hasColumn() || a->kind == PropertyKind::kData) {
    return refuse("not an attribute of " + p->targetEntity);
  }
  c.kind = a->kind;
  c.destination = a->destination;
  const std::string table = sqlName(tableSchema(*dest).name);
  const std::string value = "t1." + sqlName(a->name);
  switch (p->kind) {
    case PropertyKind::kToOne:
      // A correlated subquery on the stored foreign key, which is NULL when nothing is linked.
      c.expression =
          "(SELECT " + value + " FROM " + table + " t1 WHERE t1.id = t0." + sqlName(p->name) + ")";
      return c;
    case PropertyKind::kToOneInverse:
      // The first record that names this one (there is one at most, unless an older store kept
      // two); its row is found once per relationship, see listOrError.
      c.joinedRow = "(SELECT t1.id FROM " + table + " t1 WHERE t1." + sqlName(p->inverse) +
                    " = t0.id ORDER BY t1.id LIMIT 1)";
      c.joinedTable = table;
      c.joinedAttribute = sqlName(a->name);
      return c;
    case PropertyKind::kToMany:
      // selectedRows repeats the request's WHERE clause with its "?" placeholders, so this query
      // binds the same parameters. ORDER BY groups values by owner and then by destination row.
      c.listSql = "SELECT t1." + sqlName(p->inverse) + ", " + value + " FROM " + table +
                  " t1 WHERE t1." + sqlName(p->inverse) + " IN (" + selectedRows +
                  ") ORDER BY 1, t1.id";
      return c;
    case PropertyKind::kManyToMany:
      // joinColumn holds this record's id and joinOtherColumn holds the destination's id.
      c.listSql = "SELECT j." + sqlName(p->joinColumn) + ", " + value + " FROM " +
                  sqlName(p->joinTable) + " j JOIN " + table + " t1 ON t1.id = j." +
                  sqlName(p->joinOtherColumn) + " WHERE j." + sqlName(p->joinColumn) + " IN (" +
                  selectedRows + ") ORDER BY 1, t1.id";
      return c;
    default:
      return refuse("not a relationship");
  }
}

void bindAll(Statement& st, const std::vector<Value>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
}

Status listOrError(PersistentStoreCoordinator& store, const FetchRequest& request,
                   const std::vector<std::string>& keyPaths, const ValueListing::OnRow& onRow) {
  auto selection = select(request);
  if (!selection) return selection.error();
  const Selection& s = *selection;
  const TableSchema& t = *s.table;

  std::vector<Column> columns;
  for (const std::string& key : keyPaths) {
    auto c = column(*s.entity, key, "SELECT t0.id" + s.from);
    if (!c) return c.error();
    columns.push_back(std::move(*c));
  }

  // To-many values first, by owner row: one statement each, however many records are listed.
  std::vector<std::unordered_map<std::int64_t, std::vector<Value>>> lists(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k].listSql.empty()) continue;
    StatementScope st(store.statement(columns[k].listSql));
    bindAll(*st, s.params);
    for (;;) {
      auto row = st->step();
      if (!row) return row.error();
      if (!*row) break;
      lists[k][st->columnInt(0)].push_back(
          readValue(*st, 1, columns[k].kind, columns[k].destination));
    }
  }

  // To-one inverse values through one join per relationship ("location.title", "location.lat"
  // and "location.lng" find the place's row once, not three times).
  std::vector<std::string> joinedRows;
  std::string joins;
  for (Column& c : columns) {
    if (c.joinedRow.empty()) continue;
    auto at = std::find(joinedRows.begin(), joinedRows.end(), c.joinedRow);
    // The alias is the position of this joined row in joinedRows. For example, "location.title"
    // and then "location.lat" both get j0, and only the first adds the join.
    const std::string alias = "j" + std::to_string(at - joinedRows.begin());
    if (at == joinedRows.end()) {
      joinedRows.push_back(c.joinedRow);
      // LEFT JOIN, so a record with nothing linked still appears, with NULL values.
      joins +=
          " LEFT JOIN " + c.joinedTable + " " + alias + " ON " + alias + ".id = " + c.joinedRow;
    }
    c.expression = alias + "." + c.joinedAttribute;
  }

  std::string sql = "SELECT t0.id";
  // Column 1 is always present, so value columns always start at index 2.
  sql += t.hasEntityColumn ? ", t0.entity" : ", NULL";
  // To-many columns keep their place with NULL and are filled from lists.
  for (const Column& c : columns) sql += ", " + (c.listSql.empty() ? c.expression : "NULL");
  // s.where is used instead of s.from because the joins must come between FROM and WHERE.
  sql += " FROM " + sqlName(t.name) + " t0" + joins + s.where + " ORDER BY ";
  for (const SortDescriptor& d : request.sortDescriptors) {
    const PropertyDescription* p = s.entity->property(d.key);
    if (!p || !p->hasColumn() || p->kind == PropertyKind::kData) {
      return Error("cannot sort " + s.entity->name() + " by \"" + d.key + "\"");
    }
    // Each sort key ends with ", " because the row-id tie-break below always follows.
    sql += "t0." + sqlName(d.key) + (d.ascending ? " ASC, " : " DESC, ");
  }
  const bool rowsAscending =
      request.sortDescriptors.empty() || request.sortDescriptors.back().ascending;
  sql += rowsAscending ? "t0.id ASC" : "t0.id DESC";
  // A fetchLimit of 0 or less means no limit.
  if (request.fetchLimit > 0) sql += " LIMIT " + std::to_string(request.fetchLimit);

  // The same ListedRow is reused for every row, so its contents are valid only during the onRow
  // call.
  ListedRow out;
  out.values.resize(columns.size());
  out.lists.resize(columns.size());
  out.entityName = s.entity->name();
  StatementScope st(store.statement(sql));
  bindAll(*st, s.params);
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    if (t.hasEntityColumn) {
      out.entityName = st->columnText(1);
      const EntityDescription* e = EntityDescription::named(out.entityName);
      if (!e || e->isAbstract()) continue;  // as a fetch skips them
    }
    out.row = st->columnInt(0);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const int col = static_cast<int>(k) + 2;
      if (columns[k].listSql.empty()) {
        out.values[k] = readValue(*st, col, columns[k].kind, columns[k].destination);
        continue;
      }
      out.values[k] = Value();
      auto it = lists[k].find(out.row);
      if (it != lists[k].end()) {
        // Each owner row appears at most once in the main query, so moving the list out of the map
        // is not repeated.
        out.lists[k] = std::move(it->second);
      } else {
        // Records with no related values get an empty list, not the previous row's.
        out.lists[k].clear();
      }
    }
    onRow(out);
  }
  return Status();
}

}  // namespace

Status ValueListing::list(PersistentStoreCoordinator& store, const FetchRequest& request,
                          const std::vector<std::string>& keyPaths, const OnRow& onRow) {
  Status s = listOrError(store, request, keyPaths, onRow);
  // Failures are logged with the entity name before being returned.
  if (!s) return logged(s.error(), "listing " + request.entityName);
  return s;
}

Result<std::size_t> ValueListing::count(PersistentStoreCoordinator& store,
                                        const FetchRequest& request) {
  auto selection = select(request);
  if (!selection) return logged(selection.error(), "counting " + request.entityName);
  // The selection runs as a subquery so that fetchLimit caps the count. For example, 10 matches
  // with a limit of 3 counts 3.
  std::string sql = "SELECT count(*) FROM (SELECT t0.id";
  if (selection->table->hasEntityColumn) sql += ", t0.entity";
  sql += selection->from;
  if (request.fetchLimit > 0) sql += " LIMIT " + std::to_string(request.fetchLimit);
  sql += ")";
  StatementScope st(store.statement(sql));
  bindAll(*st, selection->params);
  auto row = st->step();
  if (!row) return logged(row.error(), "counting " + request.entityName);
  // count(*) always returns a row; 0 is used if none is stepped.
  return static_cast<std::size_t>(*row ? st->columnInt(0) : 0);
}

}  // namespace kv::store
