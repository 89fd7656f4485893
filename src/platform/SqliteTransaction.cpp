/*
 * Wraps BEGIN IMMEDIATE, COMMIT and ROLLBACK in a guard whose only state is db_. It is non-null
 * while the transaction is open and cleared by commit, rollback or a move, so the destructor's
 * rollback does nothing afterwards.
 */
#include "platform/SqliteTransaction.h"

#include <sqlite3.h>

#include <string>

namespace kv {
namespace {

Status run(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Status::Ok();
  // Prefers sqlite3_exec's message and falls back to the text for the result code.
  std::string m = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return Error(std::move(m), sqlite3_extended_errcode(db));
}

}  // namespace

Result<SqliteTransaction> SqliteTransaction::begin(sqlite3* db) {
  // Autocommit 0 means a transaction is already open on this connection, including one begun by
  // hand.
  if (sqlite3_get_autocommit(db) == 0) {
    return Error(ErrorKind::kInvalidArgument,
                 "cannot begin a transaction inside another one on the same connection");
  }
  if (Status s = run(db, "BEGIN IMMEDIATE"); !s) return s.error();
  return SqliteTransaction(db);
}

SqliteTransaction::~SqliteTransaction() { rollback(); }

Status SqliteTransaction::commit() {
  sqlite3* db = db_;
  if (!db) return Error(ErrorKind::kInvalidArgument, "the transaction has already ended");
  Status s = run(db, "COMMIT");
  // Rolls back before clearing db_, since rollback returns at once on a null db_.
  if (!s) rollback();
  db_ = nullptr;
  return s;
}

void SqliteTransaction::rollback() {
  if (!db_) return;
  // Some failures (a full disk, an I/O error) have already rolled back on their own.
  if (sqlite3_get_autocommit(db_) == 0) (void)run(db_, "ROLLBACK");
  db_ = nullptr;
}

}  // namespace kv
