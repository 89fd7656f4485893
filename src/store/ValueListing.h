// ValueListing: a read-only listing of plain values, for a command that prints a list and exits
// (`kelvora gallery list`). It answers a FetchRequest (entity, predicate, sort descriptors, limit)
// with rows of values taken straight from the store's statements: no managed objects are made, so
// there is no identity map to fill and no object graph to tear down, and each row is handed to the
// caller as soon as it is read, so the caller can print it and forget it.
//
//   ValueListing::list(coordinator, Queries::localGalleryRequest(user),
//                      {"title", "dateCreated", "location.title", "tags.title"},
//                      [](const ListedRow& row) { ... row.values[0], row.lists[3] ... });
//
// Key paths: an attribute of the entity ("title"), or one step through a relationship to an
// attribute of the related record ("location.title", "user.email", "tags.title"). A to-one step
// gives one value (absent when there is no related record; the lowest row when a to-one whose
// column lives in the target's table has several), a to-many step a list in row order, as the
// managed objects' relationship accessors give them. Blob attributes are not listed.
// The predicate is compiled to SQL exactly as a Context's fetch compiles it, so both select the
// same records in the same order (ties by row id in the direction of the last sort key).
// The listing reads what is saved in the store file: a Context's unsaved changes are not seen.
// That is what a read-only command wants (it has none); code that edits must use Context::fetch.
// relationshipKeyPathsForPrefetching is ignored (the key paths say what is read).
// Main thread (the coordinator's connection); stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "store/FetchRequest.h"
#include "store/ObjectID.h"

namespace kv::store {

class PersistentStoreCoordinator;

// One listed record. The object is reused from row to row: copy what must outlive the callback.
struct ListedRow {
  std::int64_t row = 0;                   // the record's row id (its ObjectID's row)
  std::string entityName;                 // the record's concrete entity
  std::vector<Value> values;              // one per key path (absent for a to-many key path)
  std::vector<std::vector<Value>> lists;  // one per key path (empty unless to-many)
};

class ValueListing {
 public:
  // The row's values and lists are read afresh for every row: `onRow` may move them out.
  using OnRow = std::function<void(ListedRow&)>;

  // Calls `onRow` for every record `request` selects, in its order. Errors (unknown entity, key
  // path or sort key, a store failure) are logged and returned; rows before a store failure have
  // been delivered.
  static Status list(PersistentStoreCoordinator& store, const FetchRequest& request,
                     const std::vector<std::string>& keyPaths, const OnRow& onRow);

  // How many records `request` selects (one COUNT statement; the limit applies).
  static Result<std::size_t> count(PersistentStoreCoordinator& store, const FetchRequest& request);
};

}  // namespace kv::store
