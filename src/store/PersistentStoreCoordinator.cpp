#include "store/PersistentStoreCoordinator.h"

#include <set>

#include <sqlite3.h>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/SqliteTransaction.h"
#include "store/EntityDescription.h"
#include "store/PredicateSql.h"
#include "store/Schema.h"
#include "store/Statement.h"

namespace kv::store {
namespace {

// A single-column index when then is nullptr; a two-column index on (column, then) otherwise.
struct IndexSpec {
  const char* table;
  const char* column;
  const char* then = nullptr;  // a second column
};
// Lookups the queries make besides the relationship columns (which are all indexed). The
// gallery's panoramas (an owner's or nobody's, not deleted) are found, and those of a signed-out
// user counted, from the owner and deletion index alone, without reading every panorama.
constexpr IndexSpec kExtraIndexes[] = {
    {"Panorama", "dateCreated"},
    {"Location", "dateCreated"},
    {"Mission", "missionId"},
    {"User", "email"},
    {"Tag", "title"},
    {"Panorama", "user", "dateDeleted"},
};

// The error code is the StoreOpenFailure value, so callers tell the kinds of failure apart by
// code.
Error openError(StoreOpenFailure kind, std::string message) {
  return Error(std::move(message), static_cast<int>(kind));
}

}  // namespace

Result<std::unique_ptr<PersistentStoreCoordinator>> PersistentStoreCoordinator::open(
    const std::filesystem::path& path) {
  std::unique_ptr<PersistentStoreCoordinator> c(new PersistentStoreCoordinator(path));
  // ":memory:" skips the file mode step and WAL; an empty path also skips the file mode step.
  const bool inMemory = path == ":memory:";
  // The gallery is private: the file (and with it SQLite's journal files, which take its mode)
  // is readable by its owner only, whatever the folder's mode.
  if (!inMemory && !path.empty()) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    // A failure to restrict the mode is fatal only when the file did not exist before; an existing
    // file is opened with the mode it has.
    if (Status s = platform::makePrivateFile(path); !s && !exists) {
      return openError(StoreOpenFailure::kCannotOpen, "cannot open store: " + s.error().message);
    }
  }
  // NOMUTEX: the connection does no locking of its own, so it must stay on one thread.
  int rc = sqlite3_open_v2(path.c_str(), &c->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the message; that handle is closed by
    // the destructor when c goes out of scope.
    std::string msg = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
    return openError(StoreOpenFailure::kCannotOpen, "cannot open store: " + msg);
  }
  // Extended codes are stored in every Error; the checks below mask them with 0xFF to get the
  // primary code.
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_busy_timeout(c->db_, 5000);
  // Must come before any predicate SQL runs, which may call kv_like.
  registerPredicateFunctions(c->db_);
  // SQLite falls back to read-only when the file cannot be written, despite the READWRITE flag, so
  // this is checked explicitly.
  if (sqlite3_db_readonly(c->db_, "main") == 1) {
    return openError(StoreOpenFailure::kReadOnly, "store is not writable");
  }
  // The first read tells a store from a corrupt or foreign file.
  {
    auto st = Statement::prepare(c->db_, "PRAGMA user_version");
    if (!st)
      return openError(StoreOpenFailure::kNotADatabase, "store unreadable: " + st.error().message);
    auto row = (*st)->step();
    if (!row) {
      int code = row.error().code & 0xFF;
      auto kind = code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? StoreOpenFailure::kNotADatabase
                                                                 : StoreOpenFailure::kCannotOpen;
      return openError(kind, "store unreadable: " + row.error().message);
    }
    // No row is treated as version 0, the same as a new file.
    c->openedVersion_ = *row ? static_cast<int>((*st)->columnInt(0)) : 0;
  }
  if (c->openedVersion_ > kSchemaVersion) {
    return openError(StoreOpenFailure::kNewerSchema,
                     "store was written by a newer version (schema " +
                         std::to_string(c->openedVersion_) + ", this version reads up to " +
                         std::to_string(kSchemaVersion) + ")");
  }
  if (!inMemory) {
    auto st = Statement::prepare(c->db_, "PRAGMA journal_mode=WAL");
    if (st) {
      auto row = (*st)->step();
      if (!row) {
        int code = row.error().code & 0xFF;
        auto kind = code == SQLITE_READONLY || code == SQLITE_CANTOPEN
                        ? StoreOpenFailure::kReadOnly
                        : StoreOpenFailure::kNotADatabase;
        return openError(kind, "cannot use store: " + row.error().message);
      }
      // A journal mode other than WAL is logged only; the store still opens.
      if (*row && (*st)->columnText(0) != "wal") {
        LOG(WARNING) << "store journal mode is " << (*st)->columnText(0) << ", not wal";
      }
    }
  }
  (void)c->exec("PRAGMA synchronous=NORMAL");
  // Lists read every row of the panorama table: keep those pages in memory (32 MB page cache)
  // and read the file through a memory map rather than a system call per page.
  (void)c->exec("PRAGMA cache_size=-32768");
  (void)c->exec("PRAGMA mmap_size=268435456");
  // A failing migration is classified by its primary code, like the earlier steps: permission
  // codes become kReadOnly, corruption kNotADatabase, anything else kMigration.
  if (Status s = c->migrate(); !s) {
    int code = s.error().code & 0xFF;
    auto kind = code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM
                    ? StoreOpenFailure::kReadOnly
                : code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? StoreOpenFailure::kNotADatabase
                                                                  : StoreOpenFailure::kMigration;
    return openError(kind, "cannot migrate store: " + s.error().message);
  }
  return c;
}

PersistentStoreCoordinator::PersistentStoreCoordinator(std::filesystem::path path)
    : path_(std::move(path)) {}

// The cached statements were prepared on db_, so they are destroyed before the connection is
// closed.
PersistentStoreCoordinator::~PersistentStoreCoordinator() {
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
}

Status PersistentStoreCoordinator::exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite's message buffer is freed after it is copied into the Error.
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Error(m, sqlite3_extended_errcode(db_));
  }
  return Status::Ok();
}

Error PersistentStoreCoordinator::lastError(std::string_view what) const {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

// Cached by exact SQL text; the map holds each Statement behind a unique_ptr, so returned
// references stay valid as the cache grows.
Statement& PersistentStoreCoordinator::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return *it->second;
  auto st = Statement::prepare(db_, sql);
  // Our SQL is generated from the model; a statement that does not prepare is a programming error.
  CHECK(st.ok()) << st.error().message << " in " << sql;
  auto& slot = statements_[sql];
  slot = std::move(st).value();
  return *slot;
}

// The first call for a table reads MAX(id); later calls only increment the cached counter. With
// ids up to 41 it returns 42, then 43. An empty table gives NULL, so numbering starts at 1.
// Entities sharing one table share one counter because the key is the table name.
std::int64_t PersistentStoreCoordinator::allocateRow(const EntityDescription& entity) {
  const std::string& table = entity.table();
  auto it = nextRow_.find(table);
  if (it == nextRow_.end()) {
    StatementScope st(statement("SELECT MAX(id) FROM " + sqlName(table)));
    auto row = st->step();
    std::int64_t next = 1;
    if (row && *row && !st->isNull(0)) next = st->columnInt(0) + 1;
    it = nextRow_.emplace(table, next).first;
  }
  return it->second++;
}

// Additive, inferred migration: whatever the model has and the file lacks is added (tables,
// columns, indexes); nothing is dropped, renamed or rewritten, so an older store keeps its data.
Status PersistentStoreCoordinator::migrate() {
  // Every early return below leaves the transaction uncommitted, so a failed step adds nothing.
  auto tx = SqliteTransaction::begin(db_);
  if (!tx) return tx.error();
  for (const TableSchema& t : allTableSchemas()) {
    std::set<std::string> existing;
    {
      auto st = Statement::prepare(db_, "PRAGMA table_info(" + sqlName(t.name) + ")");
      if (!st) return st.error();
      for (;;) {
        auto row = (*st)->step();
        if (!row) return row.error();
        if (!*row) break;
        existing.insert((*st)->columnText(1));
      }
    }
    std::vector<const PropertyDescription*> cols = t.columns;
    cols.insert(cols.end(), t.blobColumns.begin(), t.blobColumns.end());
    // A new table gets the id primary key, the optional entity column, then the ordinary columns
    // followed by the blob columns.
    if (existing.empty()) {
      std::string sql = "CREATE TABLE " + sqlName(t.name) + " (id INTEGER PRIMARY KEY";
      if (t.hasEntityColumn) sql += ", entity TEXT NOT NULL";
      for (const PropertyDescription* p : cols)
        sql += ", " + sqlName(p->name) + " " + sqlType(p->kind);
      sql += ")";
      if (Status s = exec(sql); !s) return s;
    } else {
      // A missing entity column is reported, not added, since it is NOT NULL and existing rows
      // would have no value for it.
      if (t.hasEntityColumn && !existing.count("entity")) {
        return Error("table " + t.name + " lacks its entity column");
      }
      for (const PropertyDescription* p : cols) {
        if (existing.count(p->name)) continue;
        std::string sql = "ALTER TABLE " + sqlName(t.name) + " ADD COLUMN " + sqlName(p->name) +
                          " " + sqlType(p->kind);
        if (Status s = exec(sql); !s) return s;
        LOG(INFO) << "store migration: added " << t.name << "." << p->name;
      }
    }
    // Each to-one column gets an index named Table_column; IF NOT EXISTS makes this a no-op on
    // later opens.
    for (const PropertyDescription* p : t.columns) {
      if (p->kind != PropertyKind::kToOne) continue;
      std::string sql = "CREATE INDEX IF NOT EXISTS " + sqlName(t.name + "_" + p->name) + " ON " +
                        sqlName(t.name) + "(" + sqlName(p->name) + ")";
      if (Status s = exec(sql); !s) return s;
    }
  }
  // The primary key (left, right) serves lookups by left; the extra index on right serves the
  // reverse direction.
  for (const JoinTableSchema& j : allJoinTables()) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + sqlName(j.name) + " (" + sqlName(j.left) +
                      " INTEGER NOT NULL, " + sqlName(j.right) + " INTEGER NOT NULL, PRIMARY KEY(" +
                      sqlName(j.left) + ", " + sqlName(j.right) + ")) WITHOUT ROWID";
    if (Status s = exec(sql); !s) return s;
    sql = "CREATE INDEX IF NOT EXISTS " + sqlName(j.name + "_" + j.right) + " ON " +
          sqlName(j.name) + "(" + sqlName(j.right) + ")";
    if (Status s = exec(sql); !s) return s;
  }
  for (const IndexSpec& ix : kExtraIndexes) {
    // For {"Panorama", "user", "dateDeleted"} this gives an index named Panorama_user_dateDeleted
    // on Panorama(user, dateDeleted).
    const std::string then = ix.then ? std::string("_") + ix.then : "";
    std::string sql = "CREATE INDEX IF NOT EXISTS " +
                      sqlName(std::string(ix.table) + "_" + ix.column + then) + " ON " +
                      sqlName(ix.table) + "(" + sqlName(ix.column) +
                      (ix.then ? ", " + sqlName(ix.then) : "") + ")";
    if (Status s = exec(sql); !s) return s;
  }
  // The version is written inside the same transaction, so it only advances if every step above
  // succeeded; a new file (version 0) is not logged.
  if (openedVersion_ != kSchemaVersion) {
    if (Status s = exec("PRAGMA user_version=" + std::to_string(kSchemaVersion)); !s) return s;
    if (openedVersion_ != 0) {
      LOG(INFO) << "store migrated from schema " << openedVersion_ << " to " << kSchemaVersion;
    }
  }
  return tx->commit();
}

}  // namespace kv::store
