// ServiceDatabase: the stand-in service's SQLite file (DIR/service.sqlite): users, panoramas,
// favourites, missions, upload tokens and push devices. Every statement binds its values; no SQL
// is ever assembled from outside input. Rows come back as JSON objects keyed by column name.
// Safe from any thread: one connection guarded by a recursive mutex, so a transaction may run
// several statements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

struct sqlite3;

namespace kv::devservice {

class ServiceDatabase {
 public:
  using Json = nlohmann::json;
  using Rows = std::vector<Json>;

  ~ServiceDatabase();
  // Opens (creating when absent) the database and its tables. ":memory:" for a private one.
  static Result<std::unique_ptr<ServiceDatabase>> open(const std::filesystem::path& path);

  // Runs one statement with `binds` (null, integer, real, text, boolean as 0/1); returns the rows.
  Result<Rows> query(std::string_view sql, const std::vector<Json>& binds = {});
  // The first row, or a null Json when there is none.
  Result<Json> queryOne(std::string_view sql, const std::vector<Json>& binds = {});
  // Runs one statement; returns the last inserted row id.
  Result<std::int64_t> execute(std::string_view sql, const std::vector<Json>& binds = {});
  // Runs `body` in one transaction; rolled back when it fails.
  Status transaction(const std::function<Status()>& body);

 private:
  explicit ServiceDatabase(sqlite3* db) : db_(db) {}
  Status createSchema();

  std::recursive_mutex mu_;
  sqlite3* db_;
};

}  // namespace kv::devservice
