// SqliteTransaction: one SQLite write transaction held for a scope. `begin` starts it
// (BEGIN IMMEDIATE, so the write lock is taken at once rather than at the first write);
// `commit` makes it durable; every other way out of the scope (an early return on an error, an
// exception) rolls it back in the destructor, so a half-written change never stays in the file.
//
//   auto tx = SqliteTransaction::begin(db);
//   if (!tx) return tx.error();
//   if (Status s = writeRows(); !s) return s;  // rolled back here
//   return tx->commit();
//
// Nested use is refused: `begin` on a connection that is already inside a transaction fails
// with ErrorKind::kInvalidArgument and leaves the outer transaction as it was (SQLite has no
// nested BEGIN; a caller that needs partial rollback uses a SAVEPOINT of its own).
// Errors carry SQLite's message and its extended result code as `code`.
// Owned by the scope that begins it (movable, not copyable); used on the thread that owns the
// connection, which must outlive it. Callers that share a connection between threads hold their
// lock for the guard's whole life.
#pragma once

#include "platform/Result.h"

struct sqlite3;

namespace kv {

class SqliteTransaction {
 public:
  static Result<SqliteTransaction> begin(sqlite3* db);

  SqliteTransaction(SqliteTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  // Rolls back unless committed.
  ~SqliteTransaction();

  // Commits. When the commit fails (a busy reader, a full disk) the transaction is rolled back
  // and the error returned; the guard is finished either way.
  Status commit();
  // Rolls back now (also what the destructor does); a no-op once finished.
  void rollback();

  bool isActive() const { return db_ != nullptr; }

 private:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}

  sqlite3* db_;  // null once committed, rolled back or moved from
};

}  // namespace kv
