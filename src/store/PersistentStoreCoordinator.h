// PersistentStoreCoordinator: the one SQLite connection to the store file (WAL mode), its schema
// version and additive migrations, and row-id allocation for the contexts that sit on it.
//
//   auto coordinator = PersistentStoreCoordinator::open(documents / kStoreFileName);
//   if (!coordinator) { LOG(ERROR) << "Unresolved error " << coordinator.error().message; ... }
//   Context context(**coordinator, notes);
//
// Opening creates a missing file, brings an older schema up to date by adding what is missing
// (tables, columns, indexes; nothing is dropped or rewritten) and fails, without touching any file,
// on a corrupt file, a file written by a newer schema, or a store that cannot be written.
// ":memory:" gives a private in-memory store (tests).
// Row ids are handed out by this object (one past the largest id at first use), so one process at
// a time should write a store; a second writer's colliding insert fails its save (reported, no
// data lost) rather than overwriting anything.
// Lives on the main thread; owned by whoever opens it (the application delegate); outlives every
// Context created on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/Result.h"

struct sqlite3;

namespace kv::store {

class EntityDescription;
class Statement;

enum class StoreOpenFailure {
  kCannotOpen = 1,    // no such directory, no permission, I/O error
  kNotADatabase = 2,  // corrupt or foreign file
  kNewerSchema = 3,   // written by a newer version of the application
  kReadOnly = 4,      // the file or its directory is not writable
  kMigration = 5,     // a migration step failed (the store is left as it was)
};

class PersistentStoreCoordinator {
 public:
  static Result<std::unique_ptr<PersistentStoreCoordinator>> open(
      const std::filesystem::path& path);
  ~PersistentStoreCoordinator();
  PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
  PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The schema version the file had when it was opened (0 for a new file).
  int openedSchemaVersion() const { return openedVersion_; }

  // For Context: the connection, cached prepared statements and new row ids.
  sqlite3* db() const { return db_; }
  Statement& statement(const std::string& sql);
  std::int64_t allocateRow(const EntityDescription& entity);
  // Executes SQL without parameters (schema, transactions).
  Status exec(const std::string& sql);
  Error lastError(std::string_view what) const;

 private:
  explicit PersistentStoreCoordinator(std::filesystem::path path);
  Status migrate();

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  int openedVersion_ = 0;
  std::map<std::string, std::unique_ptr<Statement>> statements_;
  std::map<std::string, std::int64_t> nextRow_;  // table -> next free row id
};

}  // namespace kv::store
