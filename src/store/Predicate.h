// Predicate: a fetch condition written as a small C++ expression over property names, e.g.
//
//   Key("dateDeleted") == nullptr && (Key("user") == currentUser || Key("user") == nullptr)
//   Key("title").like(escapeLikeWildcards(text), /*caseInsensitive=*/true)
//   !(Key("missions.missionId") == 42)          // "NONE missions.missionId == 42"
//
// A predicate is compiled to SQL with bound parameters (no value ever becomes SQL text) and can be
// evaluated in memory on an object, so that fetches see unsaved changes. Both give the same
// answer: comparisons with an absent value are false (except == nullptr / != nullptr), so NOT is
// plain negation. A key path "rel.attr" through a to-many relationship means "any related".
// Equality of text is exact (byte-wise); like() matches * (any run) and ? (one character), and
// with caseInsensitive folds letters of the Latin, Greek and Cyrillic alphabets.
// Immutable value; no thread affinity.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Result.h"
#include "store/ObjectID.h"

namespace kv::store {

class ManagedObject;

// One comparison operand: absent (nullptr / an empty optional / a null object pointer), a number,
// text, a date or a record.
class Operand {
 public:
  Operand(std::nullptr_t) {}  // NOLINT: implicit by design
  Operand(bool v) : value_(std::int64_t{v ? 1 : 0}) {}  // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Operand(T v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <std::floating_point T>
  Operand(T v) : value_(static_cast<double>(v)) {}  // NOLINT
  Operand(const char* v) : value_(std::string(v)) {}  // NOLINT
  Operand(std::string v) : value_(std::move(v)) {}  // NOLINT
  Operand(std::string_view v) : value_(std::string(v)) {}  // NOLINT
  Operand(Date v) : value_(v) {}  // NOLINT
  Operand(ObjectID v) : value_(v) {}  // NOLINT
  Operand(const ManagedObject* object);  // NOLINT
  template <typename T>
  Operand(const std::optional<T>& v) {  // NOLINT
    if (v) value_ = Operand(*v).value_;
  }
  const Value& value() const { return value_; }

 private:
  Value value_;
};

class Predicate {
 public:
  struct Node;

  // Matches every record.
  static Predicate always();

  // True when `object` satisfies the predicate with its current (possibly unsaved) values.
  bool evaluate(const ManagedObject& object) const;
  // Human-readable form for logs, e.g. (dateDeleted == nil AND user == User/3).
  std::string description() const;

  friend Predicate operator&&(Predicate a, Predicate b);
  friend Predicate operator||(Predicate a, Predicate b);
  friend Predicate operator!(Predicate a);

  const std::shared_ptr<const Node>& node() const { return node_; }
  explicit Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

 private:
  std::shared_ptr<const Node> node_;
};

// A property name or a dotted key path through relationships.
class Key {
 public:
  explicit Key(std::string keyPath) : path_(std::move(keyPath)) {}

  Predicate operator==(Operand v) const;
  Predicate operator!=(Operand v) const;
  Predicate operator<(Operand v) const;
  Predicate operator<=(Operand v) const;
  Predicate operator>(Operand v) const;
  Predicate operator>=(Operand v) const;
  // Wildcard match: '*' any run of characters, '?' one character, '\' escapes the next one.
  Predicate like(std::string pattern, bool caseInsensitive = false) const;
  // Any of the values (empty list matches nothing).
  Predicate in(std::vector<Operand> values) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `text` as a like() pattern that matches exactly that text: escapes '*', '?' and '\'.
std::string escapeLikeWildcards(std::string_view text);

// Whether `text` matches a like() pattern. Exposed for tests and in-memory filtering.
bool likeMatches(std::string_view pattern, std::string_view text, bool caseInsensitive);

}  // namespace kv::store
