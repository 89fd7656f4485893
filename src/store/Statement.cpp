/*
 * Implements the out-of-line parts of Statement: preparing SQL text, binding one store Value
 * according to its alternative, and stepping. A failed prepare or step becomes an Error that
 * carries sqlite's message and result code.
 */
#include "store/Statement.h"

#include <string>

namespace kv::store {

Result<std::unique_ptr<Statement>> Statement::prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit byte length means sqlite does not scan for a terminator. The persistent flag is
  // meant for statements that are kept and reused.
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // A handle that may be partly set up is finalized before the error is returned.
    sqlite3_finalize(stmt);
    return Error(std::string("prepare failed: ") + sqlite3_errmsg(db), rc);
  }
  return std::make_unique<Statement>(db, stmt);
}

// An absent value binds NULL, text is copied, and a Date binds as REAL seconds since 1970. The
// last branch binds x.row, so a record compares as an integer row id.
void Statement::bind(int index, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          sqlite3_bind_int64(stmt_, index, x);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(stmt_, index, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          bindText(index, x);
        } else if constexpr (std::is_same_v<T, Date>) {
          sqlite3_bind_double(stmt_, index, secondsSince1970(x));
        } else {
          sqlite3_bind_int64(stmt_, index, x.row);
        }
      },
      v);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error(sqlite3_errmsg(db_), rc);
}

// Steps until SQLITE_DONE, ignoring any rows, and stops at the first error.
Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.error();
    if (!*r) return Status::Ok();
  }
}

}  // namespace kv::store
