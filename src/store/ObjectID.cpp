/*
 * Converts Date to and from real seconds since 1970, and gives ObjectID its string form, equality,
 * ordering and hash. Equality, ordering and hashing all key on the entity's root rather than the
 * entity itself. As a result, IDs of sub-entities that share a table and have the same row count
 * as one key in sets and maps.
 */
#include "store/ObjectID.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "store/EntityDescription.h"
#include "store/ManagedObject.h"

namespace kv::store {

double secondsSince1970(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

Date dateFromSecondsSince1970(double seconds) {
  // duration_cast truncates the double seconds toward zero, down to the clock's tick.
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

std::string ObjectID::uriRepresentation() const {
  // An ID without an entity gives an empty string, which fromURIRepresentation rejects because it
  // has no slash.
  if (!entity) return "";
  return entity->name() + "/" + std::to_string(row);
}

std::optional<ObjectID> ObjectID::fromURIRepresentation(std::string_view uri) {
  auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const EntityDescription* e = EntityDescription::named(uri.substr(0, slash));
  // Abstract entities are refused, since a stored record always has a concrete entity.
  if (!e || e->isAbstract()) return std::nullopt;
  std::int64_t row = 0;
  auto digits = uri.substr(slash + 1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  // The digits must use up the rest of the string and give a positive row. For example,
  // "Panorama/12x" and "Panorama/0" are refused, and a leading minus fails the row <= 0 check.
  if (ec != std::errc() || p != digits.data() + digits.size() || row <= 0) return std::nullopt;
  return ObjectID{e, row};
}

bool operator==(const ObjectID& a, const ObjectID& b) {
  if (a.row != b.row) return false;
  // The same entity pointer, including both null, is equal. Null against non-null is not equal.
  if (a.entity == b.entity) return true;
  return a.entity && b.entity && a.entity->root() == b.entity->root();
}

bool operator<(const ObjectID& a, const ObjectID& b) {
  const void* ra = a.entity ? a.entity->root() : nullptr;
  const void* rb = b.entity ? b.entity->root() : nullptr;
  if (ra != rb) return std::less<const void*>()(ra, rb);
  return a.row < b.row;
}

std::size_t ObjectIDHash::operator()(const ObjectID& id) const {
  const void* root = id.entity ? id.entity->root() : nullptr;
  // The hash combines the root and the row, just as operator== does, so equal IDs hash alike.
  return std::hash<const void*>()(root) ^ (std::hash<std::int64_t>()(id.row) * 1000003u);
}

}  // namespace kv::store
