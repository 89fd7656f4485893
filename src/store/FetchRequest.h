// FetchRequest: which records to fetch (entity by name, including its sub-entities), an optional
// predicate, sort descriptors (applied in order; remaining ties go by row id in the direction of
// the last sort descriptor), a limit (0 = none) and the relationships to read ahead for every
// fetched object (to-one and many-to-many keys), so that a list that shows them reads a few
// statements in all instead of one or two for every object.
// Plain value.
//
//   auto request = FetchRequest::forEntity<Panorama>();
//   request.predicate = Key("dateDeleted") == nullptr;
//   request.sortDescriptors = {{"dateCreated", /*ascending=*/false}};
//   auto panoramas = context.fetch<Panorama>(request);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/Predicate.h"

namespace kv::store {

struct SortDescriptor {
  std::string key;  // an attribute of the entity (absent values sort first when ascending)
  bool ascending = true;
};

struct FetchRequest {
  std::string entityName;
  std::optional<Predicate> predicate;
  std::vector<SortDescriptor> sortDescriptors;
  std::size_t fetchLimit = 0;
  std::vector<std::string> relationshipKeyPathsForPrefetching;

  static FetchRequest withEntityName(std::string name) {
    FetchRequest r;
    r.entityName = std::move(name);
    return r;
  }
  template <typename T>
  static FetchRequest forEntity() {
    return withEntityName(T::kEntityName);
  }
};

}  // namespace kv::store
