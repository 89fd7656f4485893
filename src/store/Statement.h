// Statement: RAII wrapper of one prepared sqlite3_stmt with typed binding of store Values.
// Internal to the store. Lives on the thread of its connection (the main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/Result.h"
#include "store/ObjectID.h"

namespace kv::store {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  static Result<std::unique_ptr<Statement>> prepare(sqlite3* db, const std::string& sql);

  // Resets for a new run and clears bindings.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // 1-based parameter index.
  void bind(int index, const Value& v);
  void bindInt(int index, std::int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
  void bindText(int index, const std::string& v) {
    sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // The bytes must stay alive until the statement is reset.
  void bindBlobStatic(int index, const std::vector<std::uint8_t>& v) {
    sqlite3_bind_blob64(stmt_, index, v.empty() ? "" : static_cast<const void*>(v.data()),
                        v.size(), SQLITE_STATIC);
  }
  void bindNull(int index) { sqlite3_bind_null(stmt_, index); }

  // SQLITE_ROW -> true, SQLITE_DONE -> false, anything else -> error.
  Result<bool> step();
  // Runs to completion (for statements without rows).
  Status run();

  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }
  double columnReal(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string columnText(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::vector<std::uint8_t> columnBlob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
  }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Resets a statement when leaving scope, so cached statements never hold a read transaction open.
class StatementScope {
 public:
  explicit StatementScope(Statement& s) : s_(s) { s_.reset(); }
  ~StatementScope() { s_.reset(); }
  Statement* operator->() { return &s_; }
  Statement& operator*() { return s_; }

 private:
  Statement& s_;
};

}  // namespace kv::store
