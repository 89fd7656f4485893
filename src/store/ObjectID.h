// Value types of the store: Date (an instant), ObjectID (the identity of one stored record, valid
// across contexts of one coordinator) and Value (one stored property value, or absent).
// Plain values; no thread affinity.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::store {

class EntityDescription;

// An instant; stored as real seconds since 1970-01-01 00:00 UTC.
using Date = std::chrono::system_clock::time_point;
double secondsSince1970(Date date);
Date dateFromSecondsSince1970(double seconds);

// Identity of a record: its concrete entity and its row. Row ids are allocated by the coordinator
// at insertion, so an ObjectID is permanent from the moment the object is inserted. Pass these,
// not object pointers, between contexts.
struct ObjectID {
  const EntityDescription* entity = nullptr;
  std::int64_t row = 0;

  bool isValid() const { return entity != nullptr && row > 0; }
  // "Panorama/12"; parsed back by fromURIRepresentation.
  std::string uriRepresentation() const;
  static std::optional<ObjectID> fromURIRepresentation(std::string_view uri);

  // Equal when the same row of the same table (sub-entities of Location share one table).
  friend bool operator==(const ObjectID& a, const ObjectID& b);
  friend bool operator<(const ObjectID& a, const ObjectID& b);
};

struct ObjectIDHash {
  std::size_t operator()(const ObjectID& id) const;
};

// One stored value. Flags and integers are int64, reals double; monostate is "absent".
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Date, ObjectID>;

inline bool isAbsent(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace kv::store
