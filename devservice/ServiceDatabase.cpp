/*
 * Wraps one SQLite connection for the service. open makes the file private, opens it in serialized
 * mode and runs the schema script. query prepares, binds JSON values and steps under the mutex,
 * returning each row as a JSON object keyed by column name. queryOne and execute build on query,
 * and transaction runs a callback inside a begun transaction, committing only if the callback
 * succeeds.
 */
#include "ServiceDatabase.h"

#include <sqlite3.h>

#include <string>

#include "platform/Files.h"
#include "platform/SqliteTransaction.h"

namespace kv::devservice {
namespace {

// Runs at every open; IF NOT EXISTS makes each statement harmless when repeated. WAL lets readers
// work alongside a writer. foreign_keys must be switched on per connection for the ON DELETE
// CASCADE clauses to act: deleting a user then removes that user's panoramas and favourites.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  handle TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  language TEXT,
  points INTEGER NOT NULL DEFAULT 0,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS upload_tokens (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at REAL NOT NULL,
  file_path TEXT,
  content_md5 TEXT,
  size INTEGER,
  panorama_id INTEGER
);
CREATE TABLE IF NOT EXISTS panoramas (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  handle TEXT NOT NULL UNIQUE,
  state INTEGER NOT NULL,
  title TEXT,
  description TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  lat REAL, lng REAL,
  location_title TEXT,
  address TEXT NOT NULL DEFAULT '{}',
  horizontal_fov REAL, vertical_fov REAL,
  date_created TEXT,
  share_when_finished INTEGER NOT NULL DEFAULT 0,
  email_when_done INTEGER NOT NULL DEFAULT 0,
  mission_submit INTEGER NOT NULL DEFAULT 0,
  apn_token TEXT,
  content_md5 TEXT NOT NULL,
  width INTEGER, height INTEGER,
  levels TEXT NOT NULL DEFAULT '[]',
  views INTEGER NOT NULL DEFAULT 0,
  published_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS panoramas_by_upload ON panoramas(user_id, content_md5, date_created);
CREATE TABLE IF NOT EXISTS favorites (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  panorama_id INTEGER NOT NULL REFERENCES panoramas(id) ON DELETE CASCADE,
  created_at REAL NOT NULL,
  PRIMARY KEY (user_id, panorama_id)
);
CREATE TABLE IF NOT EXISTS missions (
  id INTEGER PRIMARY KEY,
  handle TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  lat REAL NOT NULL, lng REAL NOT NULL,
  location_title TEXT,
  foursquare_id TEXT,
  address TEXT NOT NULL DEFAULT '{}',
  points INTEGER NOT NULL DEFAULT 50
);
CREATE TABLE IF NOT EXISTS mission_submissions (
  mission_id INTEGER NOT NULL REFERENCES missions(id) ON DELETE CASCADE,
  panorama_id INTEGER NOT NULL REFERENCES panoramas(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (mission_id, panorama_id)
);
CREATE TABLE IF NOT EXISTS push_devices (
  token TEXT PRIMARY KEY,
  key_hash TEXT NOT NULL,
  badge INTEGER NOT NULL DEFAULT 0,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS activations (
  id INTEGER PRIMARY KEY,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS location_reports (
  id INTEGER PRIMARY KEY,
  lat REAL, lng REAL, accuracy REAL, address TEXT,
  created_at REAL NOT NULL
);
)sql";

// Finalizes the prepared statement on every return path; finalizing a null statement does nothing.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// SQLite parameters are numbered from 1, so binds[0] fills the first "?". Booleans become 0 or 1,
// integers int64 and other numbers doubles. Strings become text, and arrays or objects their JSON
// text, so a tags list is stored as ["a","b"].
Status bindAll(sqlite3_stmt* stmt, const std::vector<nlohmann::json>& binds) {
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const auto& v = binds[i];
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt, idx);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int(stmt, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt, idx, v.get<std::int64_t>());
    } else if (v.is_number()) {
      rc = sqlite3_bind_double(stmt, idx, v.get<double>());
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the bytes. The else branch depends on that, because its
      // string is destroyed at the end of the block.
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      std::string s = v.dump();
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Error("bind failed", rc);
  }
  return Status::Ok();
}

}  // namespace

ServiceDatabase::~ServiceDatabase() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<ServiceDatabase>> ServiceDatabase::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Accounts and password hashes: readable by the service's user only (SQLite's journal files
  // take the database's mode).
  if (Status s = platform::makePrivateFile(path); !s) return s.error();
  // The file is made private before opening, so SQLite never creates it with its default mode.
  // FULLMUTEX lets the one handle be used from several threads.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // db is null only when SQLite could not allocate a handle; otherwise the handle holds the
    // error message and must still be closed.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return Error("cannot open " + path.string() + ": " + msg, rc);
  }
  // A statement waits up to 5000 ms on a locked database before failing as busy.
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<ServiceDatabase> out(new ServiceDatabase(db));
  if (auto st = out->createSchema(); !st) return st.error();
  return out;
}

Status ServiceDatabase::createSchema() {
  char* err = nullptr;
  // sqlite3_exec runs the script's statements in turn and stops at the first error.
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "schema";
    sqlite3_free(err);
    return Error(msg);
  }
  return Status::Ok();
}

Result<ServiceDatabase::Rows> ServiceDatabase::query(std::string_view sql,
                                                     const std::vector<Json>& binds) {
  std::lock_guard lock(mu_);
  Statement s;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s.stmt, nullptr) !=
      SQLITE_OK) {
    return Error(std::string("prepare: ") + sqlite3_errmsg(db_));
  }
  if (auto st = bindAll(s.stmt, binds); !st) return st.error();
  Rows rows;
  while (true) {
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error(std::string("step: ") + sqlite3_errmsg(db_), rc);
    Json row = Json::object();
    int n = sqlite3_column_count(s.stmt);
    for (int c = 0; c < n; ++c) {
      const char* name = sqlite3_column_name(s.stmt, c);
      // Integer and real columns become JSON numbers and NULL becomes null. Text and blobs become
      // strings of column_bytes length, so embedded zero bytes are kept.
      switch (sqlite3_column_type(s.stmt, c)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(s.stmt, c); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(s.stmt, c); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        default: {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, c));
          row[name] = std::string(text ? text : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, c)));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<ServiceDatabase::Json> ServiceDatabase::queryOne(std::string_view sql,
                                                        const std::vector<Json>& binds) {
  auto rows = query(sql, binds);
  if (!rows) return rows.error();
  // No rows gives a null JSON value, not an error; callers test is_null() for "not found".
  if (rows->empty()) return Json();
  return std::move((*rows)[0]);
}

Result<std::int64_t> ServiceDatabase::execute(std::string_view sql,
                                              const std::vector<Json>& binds) {
  std::lock_guard lock(mu_);
  auto rows = query(sql, binds);
  if (!rows) return rows.error();
  // Returns the rowid of the latest successful insert on this connection; after other statements
  // it is whatever the last insert left.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

Status ServiceDatabase::transaction(const std::function<Status()>& body) {
  std::lock_guard lock(mu_);
  auto tx = SqliteTransaction::begin(db_);
  if (!tx) return tx.error();
  // A failing body returns its own status, and commit is not called.
  if (Status st = body(); !st) return st;
  return tx->commit();
}

}  // namespace kv::devservice
