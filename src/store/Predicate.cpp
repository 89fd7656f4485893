/*
 * Builds immutable predicate trees over an entity's key paths and serves three uses of them:
 * evaluation against a loaded ManagedObject, compilation into a SQL condition with bound
 * parameters, and a readable description. Key operators make leaves, and &&, || and ! combine
 * existing trees by sharing their nodes. A dotted key path walks relationships; both in memory and
 * in SQL it holds when any related object satisfies the rest of the path (SQL uses nested EXISTS).
 * Both sides apply the same rules for absent values and use the same wildcard matcher, which the
 * SQL side reaches through the kv_like function registered on the connection.
 */
#include "store/Predicate.h"

#include <sqlite3.h>

#include <sstream>

#include "store/ManagedObject.h"
#include "store/PredicateSql.h"
#include "store/Schema.h"

namespace kv::store {

std::u32string foldedCodePoints(std::string_view s, bool fold);  // TextOperations.cpp

// Leaves use keyPath with value (comparisons, LIKE) or values (IN); kAnd and kOr use a and b, kNot
// only a. A default Node is kTrue. Nodes are const once made, so subtrees can be shared between
// predicates.
struct Predicate::Node {
  enum class Op { kTrue, kAnd, kOr, kNot, kEq, kNe, kLt, kLe, kGt, kGe, kLike, kIn };
  Op op = Op::kTrue;
  std::string keyPath;
  Value value;
  std::vector<Value> values;
  bool caseInsensitive = false;
  std::shared_ptr<const Node> a, b;
};

using Node = Predicate::Node;
using Op = Node::Op;

Operand::Operand(const ManagedObject* object) {
  if (object) value_ = object->objectID();
}

namespace {

Predicate make(Node n) { return Predicate(std::make_shared<const Node>(std::move(n))); }

Predicate leaf(Op op, const std::string& path, Value v) {
  Node n;
  n.op = op;
  n.keyPath = path;
  n.value = std::move(v);
  return make(std::move(n));
}

// "user.email" gives {"user", "email"}; an empty path or doubled dot yields an empty segment,
// which then matches no property.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Two integers compare exactly, without going through double. Strings compare only with strings
// and ObjectIDs only with ObjectIDs. Other numeric mixes compare as doubles, with dates as seconds
// since 1970, so 3 against 2.5 gives 1. Anything else, such as 5 against "5", gives nullopt.
std::optional<int> compareStoreValues(const Value& x, const Value& y) {
  auto num = [](const Value& v) -> std::optional<double> {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* t = std::get_if<Date>(&v)) return secondsSince1970(*t);
    return std::nullopt;
  };
  if (auto* i = std::get_if<std::int64_t>(&x)) {
    if (auto* j = std::get_if<std::int64_t>(&y)) return *i < *j ? -1 : *i > *j ? 1 : 0;
  }
  if (auto* s = std::get_if<std::string>(&x)) {
    auto* t = std::get_if<std::string>(&y);
    if (!t) return std::nullopt;
    int c = s->compare(*t);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (auto* o = std::get_if<ObjectID>(&x)) {
    auto* p = std::get_if<ObjectID>(&y);
    if (!p) return std::nullopt;
    if (*o == *p) return 0;
    return *o < *p ? -1 : 1;
  }
  auto a = num(x), b = num(y);
  if (!a || !b) return std::nullopt;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

namespace {

// An absent operand allows only == and !=; against a present operand, an absent actual value
// satisfies only !=. Incomparable types satisfy != and fail every other operator, which matches
// the SQL IS NOT and the guarded comparisons below.
bool compareLeaf(Op op, const Value& actual, const Value& operand, bool ci) {
  if (op == Op::kLike) {
    auto* s = std::get_if<std::string>(&actual);
    auto* p = std::get_if<std::string>(&operand);
    return s && p && likeMatches(*p, *s, ci);
  }
  if (isAbsent(operand)) {
    if (op == Op::kEq) return isAbsent(actual);
    if (op == Op::kNe) return !isAbsent(actual);
    return false;
  }
  if (isAbsent(actual)) return op == Op::kNe;
  auto c = compareStoreValues(actual, operand);
  switch (op) {
    case Op::kEq: return c && *c == 0;
    case Op::kNe: return !c || *c != 0;
    case Op::kLt: return c && *c < 0;
    case Op::kLe: return c && *c <= 0;
    case Op::kGt: return c && *c > 0;
    case Op::kGe: return c && *c >= 0;
    default: return false;
  }
}

// An unknown property fails the leaf here, while compilation reports it as an error.
bool evaluatePath(const Node& n, const ManagedObject& object, const std::vector<std::string>& path,
                  std::size_t at) {
  const PropertyDescription* p = object.entity().property(path[at]);
  if (!p) return false;
  bool last = at + 1 == path.size();
  if (last && p->hasColumn()) {
    Value v = object.valueForKey(p->name);
    if (n.op == Op::kIn) {
      for (const Value& candidate : n.values) {
        // Absent candidates are skipped, just as Compiler::column leaves them out of the SQL list.
        if (!isAbsent(candidate) && compareLeaf(Op::kEq, v, candidate, false)) return true;
      }
      return false;
    }
    return compareLeaf(n.op, v, n.value, n.caseInsensitive);
  }
  std::vector<ManagedObject*> related = object.objectsForRelationship(p->name);
  if (last) {
    // A relationship without a column compared with a record (membership) or with nil (empty).
    if (isAbsent(n.value)) return (n.op == Op::kEq) == related.empty();
    auto* id = std::get_if<ObjectID>(&n.value);
    bool member = false;
    for (ManagedObject* r : related) member = member || (id && r->objectID() == *id);
    return n.op == Op::kNe ? !member : member;
  }
  // Existential: one related object satisfying the rest of the path is enough, like the EXISTS
  // subquery in SQL.
  for (ManagedObject* r : related) {
    if (evaluatePath(n, *r, path, at + 1)) return true;
  }
  return false;
}

bool evaluateNode(const Node& n, const ManagedObject& object) {
  switch (n.op) {
    case Op::kTrue: return true;
    case Op::kAnd: return evaluateNode(*n.a, object) && evaluateNode(*n.b, object);
    case Op::kOr: return evaluateNode(*n.a, object) || evaluateNode(*n.b, object);
    case Op::kNot: return !evaluateNode(*n.a, object);
    // The key path is split again on each evaluation.
    default: return evaluatePath(n, object, split(n.keyPath), 0);
  }
}

const char* opText(Op op) {
  switch (op) {
    case Op::kEq: return "==";
    case Op::kNe: return "!=";
    case Op::kLt: return "<";
    case Op::kLe: return "<=";
    case Op::kGt: return ">";
    case Op::kGe: return ">=";
    case Op::kLike: return "LIKE";
    case Op::kIn: return "IN";
    default: return "?";
  }
}

std::string valueText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "nil";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) {
          std::ostringstream s;
          s << x;
          return s.str();
        } else if constexpr (std::is_same_v<T, std::string>) return "\"" + x + "\"";
        else if constexpr (std::is_same_v<T, Date>) {
          std::ostringstream s;
          s << "date(" << secondsSince1970(x) << ")";
          return s.str();
        } else return x.uriRepresentation();
      },
      v);
}

// Produces text such as (title LIKE[c] "a*" AND NOT dateDeleted == nil).
std::string describe(const Node& n) {
  switch (n.op) {
    case Op::kTrue: return "TRUEPREDICATE";
    case Op::kAnd: return "(" + describe(*n.a) + " AND " + describe(*n.b) + ")";
    case Op::kOr: return "(" + describe(*n.a) + " OR " + describe(*n.b) + ")";
    case Op::kNot: return "NOT " + describe(*n.a);
    case Op::kIn: {
      std::string s = n.keyPath + " IN {";
      for (std::size_t i = 0; i < n.values.size(); ++i)
        s += (i ? ", " : "") + valueText(n.values[i]);
      return s + "}";
    }
    default:
      return n.keyPath + " " + opText(n.op) + (n.caseInsensitive ? "[c] " : " ") +
             valueText(n.value);
  }
}

// --- SQL ---

struct Compiler {
  // Each placeholder's value is pushed the moment its ? is written, so params stays in the same
  // order as the placeholders in sql.
  std::string& sql;
  std::vector<Value>& params;
  // Numbers the subquery aliases (r1, r2, ...), so nested EXISTS subqueries never reuse a name.
  int aliases = 0;

  Status node(const Node& n, const EntityDescription& e, const std::string& alias) {
    switch (n.op) {
      case Op::kTrue: sql += "1"; return Status::Ok();
      case Op::kAnd:
      case Op::kOr: {
        sql += "(";
        if (Status s = node(*n.a, e, alias); !s) return s;
        sql += n.op == Op::kAnd ? " AND " : " OR ";
        if (Status s = node(*n.b, e, alias); !s) return s;
        sql += ")";
        return Status::Ok();
      }
      case Op::kNot: {
        sql += "NOT (";
        if (Status s = node(*n.a, e, alias); !s) return s;
        sql += ")";
        return Status::Ok();
      }
      default: return path(n, e, alias, split(n.keyPath), 0);
    }
  }

  // Every leaf yields 0 or 1, never NULL, so that NOT and the in-memory evaluation agree.
  Status column(const Node& n, const std::string& col) {
    if (n.op == Op::kLike) {
      if (!std::holds_alternative<std::string>(n.value)) return Error("LIKE needs a text pattern");
      // The pattern is the first argument, matching likeFunction's argument order.
      sql += "kv_like(?, " + col + ", " + (n.caseInsensitive ? "1" : "0") + ")";
      params.push_back(n.value);
      return Status::Ok();
    }
    if (n.op == Op::kIn) {
      std::string list;
      for (const Value& v : n.values) {
        if (isAbsent(v)) continue;
        list += list.empty() ? "?" : ", ?";
        params.push_back(v);
      }
      // For IN {1, nil, 3} on column c this gives (c IS NOT NULL AND c IN (?, ?)) with 1 and 3
      // bound; a list of only absent values gives 0.
      sql += list.empty() ? std::string("0")
                          : "(" + col + " IS NOT NULL AND " + col + " IN (" + list + "))";
      return Status::Ok();
    }
    if (isAbsent(n.value)) {
      if (n.op == Op::kEq) sql += col + " IS NULL";
      else if (n.op == Op::kNe) sql += col + " IS NOT NULL";
      else sql += "0";
      return Status::Ok();
    }
    // IS and IS NOT yield 0 or 1 even for a NULL column. The ordering operators are guarded by IS
    // NOT NULL, so they are false on NULL, as in compareLeaf.
    if (n.op == Op::kEq) sql += col + " IS ?";
    else if (n.op == Op::kNe) sql += col + " IS NOT ?";
    else sql += "(" + col + " IS NOT NULL AND " + col + " " + opText(n.op) + " ?)";
    Value v = n.value;
    // Dates are bound as seconds since 1970, the same measure compareStoreValues uses.
    if (auto* t = std::get_if<Date>(&v)) v = secondsSince1970(*t);
    params.push_back(std::move(v));
    return Status::Ok();
  }

  Status path(const Node& n, const EntityDescription& e, const std::string& alias,
              const std::vector<std::string>& keys, std::size_t at) {
    const PropertyDescription* p = e.property(keys[at]);
    if (!p) return Error("no property \"" + keys[at] + "\" in entity " + e.name());
    if (p->kind == PropertyKind::kData) return Error("cannot compare data property " + p->name);
    bool last = at + 1 == keys.size();
    if (last && p->hasColumn()) {
      // Relationship columns hold few distinct values (a handful of users), so their indexes
      // help the relationship lookups but not list queries: the unary plus keeps the planner on
      // the sort-order index (e.g. dateCreated for the gallery) instead of sorting every row.
      std::string prefix = p->kind == PropertyKind::kToOne ? "+" : "";
      return column(n, prefix + alias + "." + sqlName(p->name));
    }
    if (!p->isRelationship()) return Error("\"" + p->name + "\" is not a relationship");
    const EntityDescription* d = e.destination(*p);
    const PropertyDescription* inv = e.inverseOf(*p);
    if (!d || !inv) return Error("broken relationship " + p->name);
    // The join-table alias j takes the same number as r, so r1 pairs with j1.
    std::string r = "r" + std::to_string(++aliases);
    const TableSchema& dt = tableSchema(*d);
    std::string from;
    std::string join;
    // To-one: the destination row is the one whose id this row's column holds. Many-to-many:
    // through the join table, keyed on this row's id. Otherwise, to-many: destination rows whose
    // inverse column holds this row's id.
    if (p->kind == PropertyKind::kToOne) {
      from = sqlName(dt.name) + " " + r;
      join = r + ".id = " + alias + "." + sqlName(p->name);
    } else if (p->kind == PropertyKind::kManyToMany) {
      std::string j = "j" + std::to_string(aliases);
      from = sqlName(p->joinTable) + " " + j + " JOIN " + sqlName(dt.name) + " " + r + " ON " + r +
             ".id = " + j + "." + sqlName(p->joinOtherColumn);
      join = j + "." + sqlName(p->joinColumn) + " = " + alias + ".id";
    } else {
      from = sqlName(dt.name) + " " + r;
      join = r + "." + sqlName(inv->name) + " = " + alias + ".id";
    }
    if (last) {
      // Membership (== record) or emptiness (== nil) of a relationship without a column here.
      if (n.op != Op::kEq && n.op != Op::kNe) {
        return Error("relationship \"" + p->name + "\" compares only with == and !=");
      }
      if (isAbsent(n.value)) {
        sql += std::string(n.op == Op::kEq ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + from +
               " WHERE " + join + ")";
        return Status::Ok();
      }
      auto* id = std::get_if<ObjectID>(&n.value);
      if (!id) return Error("relationship \"" + p->name + "\" compares with a record");
      sql += std::string(n.op == Op::kNe ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + from +
             " WHERE " + join + " AND " + r + ".id = ?)";
      // Only the row number is bound; the destination table is already fixed by the subquery.
      params.push_back(std::int64_t{id->row});
      return Status::Ok();
    }
    // For "user.email" from alias t this gives EXISTS (SELECT 1 FROM User r1 WHERE r1.id = t.user
    // AND r1.email IS ?), with names as sqlName renders them.
    sql += "EXISTS (SELECT 1 FROM " + from + " WHERE " + join + " AND ";
    if (Status s = path(n, *d, r, keys, at + 1); !s) return s;
    sql += ")";
    return Status::Ok();
  }
};

// Arguments are (pattern, text, case-insensitive flag). A non-text pattern or text, NULL included,
// gives 0 rather than NULL, which keeps each leaf at 0 or 1.
void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 3 || sqlite3_value_type(argv[1]) != SQLITE_TEXT ||
      sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  auto text = [](sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    // The length comes from sqlite3_value_bytes after sqlite3_value_text, so the view covers
    // exactly the UTF-8 text SQLite produced.
    return std::string_view(reinterpret_cast<const char*>(t),
                            static_cast<std::size_t>(sqlite3_value_bytes(v)));
  };
  bool ci = sqlite3_value_int(argv[2]) != 0;
  sqlite3_result_int(ctx, likeMatches(text(argv[0]), text(argv[1]), ci) ? 1 : 0);
}

}  // namespace

// A default Node is kTrue, which compiles to 1 and describes as TRUEPREDICATE.
Predicate Predicate::always() { return make(Node{}); }

bool Predicate::evaluate(const ManagedObject& object) const { return evaluateNode(*node_, object); }

std::string Predicate::description() const { return describe(*node_); }

// The operands' nodes are shared, not copied, which the const nodes make possible.
Predicate operator&&(Predicate a, Predicate b) {
  Node n;
  n.op = Op::kAnd;
  n.a = a.node_;
  n.b = b.node_;
  return make(std::move(n));
}

Predicate operator||(Predicate a, Predicate b) {
  Node n;
  n.op = Op::kOr;
  n.a = a.node_;
  n.b = b.node_;
  return make(std::move(n));
}

Predicate operator!(Predicate a) {
  Node n;
  n.op = Op::kNot;
  n.a = a.node_;
  return make(std::move(n));
}

Predicate Key::operator==(Operand v) const { return leaf(Op::kEq, path_, v.value()); }
Predicate Key::operator!=(Operand v) const { return leaf(Op::kNe, path_, v.value()); }
Predicate Key::operator<(Operand v) const { return leaf(Op::kLt, path_, v.value()); }
Predicate Key::operator<=(Operand v) const { return leaf(Op::kLe, path_, v.value()); }
Predicate Key::operator>(Operand v) const { return leaf(Op::kGt, path_, v.value()); }
Predicate Key::operator>=(Operand v) const { return leaf(Op::kGe, path_, v.value()); }

Predicate Key::like(std::string pattern, bool caseInsensitive) const {
  Node n;
  n.op = Op::kLike;
  n.keyPath = path_;
  n.value = std::move(pattern);
  n.caseInsensitive = caseInsensitive;
  return make(std::move(n));
}

// Absent values are kept in the node; evaluation and compilation skip them.
Predicate Key::in(std::vector<Operand> values) const {
  Node n;
  n.op = Op::kIn;
  n.keyPath = path_;
  for (Operand& v : values) n.values.push_back(v.value());
  return make(std::move(n));
}

// "a*b?" becomes a\*b\?; backslashes are doubled too, so the result matches the text literally in
// likeMatches.
std::string escapeLikeWildcards(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool likeMatches(std::string_view pattern, std::string_view text, bool caseInsensitive) {
  // Pattern tokens: literal code point, '?' (one) or '*' (any run). '\' makes the next literal.
  struct Tok {
    char32_t c;
    int kind;  // 0 literal, 1 one, 2 any
  };
  std::u32string p = foldedCodePoints(pattern, caseInsensitive);
  std::u32string s = foldedCodePoints(text, caseInsensitive);
  std::vector<Tok> toks;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A trailing lone backslash has no next character, so it falls through and becomes a literal
    // backslash.
    if (p[i] == U'\\' && i + 1 < p.size()) toks.push_back({p[++i], 0});
    else if (p[i] == U'*') toks.push_back({0, 2});
    else if (p[i] == U'?') toks.push_back({0, 1});
    else toks.push_back({p[i], 0});
  }
  // Greedy match with one backtrack point (the last '*').
  std::size_t ti = 0, si = 0, starT = std::string::npos, starS = 0;
  // The whole text must match, not a substring. For "a*b" against "acb": 'a' matches, '*' records
  // the backtrack point, 'b' fails on 'c', the star absorbs 'c', then 'b' matches and all tokens
  // are used.
  while (si < s.size()) {
    if (ti < toks.size() && (toks[ti].kind == 1 || (toks[ti].kind == 0 && toks[ti].c == s[si]))) {
      ++ti;
      ++si;
    } else if (ti < toks.size() && toks[ti].kind == 2) {
      starT = ti++;
      starS = si;
    } else if (starT != std::string::npos) {
      ti = starT + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (ti < toks.size() && toks[ti].kind == 2) ++ti;
  return ti == toks.size();
}

Status compilePredicate(const Predicate& predicate, const EntityDescription& entity,
                        const std::string& alias, std::string& sql, std::vector<Value>& params) {
  // The alias names the outer table's row in the generated SQL; the caller's sql and params are
  // appended to, not cleared.
  Compiler c{sql, params};
  return c.node(*predicate.node(), entity, alias);
}

void registerPredicateFunctions(sqlite3* db) {
  // Registered as deterministic and UTF-8; open() calls this before any statement runs.
  sqlite3_create_function_v2(db, "kv_like", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             &likeFunction, nullptr, nullptr, nullptr);
}

}  // namespace kv::store
