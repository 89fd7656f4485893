// UserDefaults: the platform's persistent key-value store (stands in for the standard user
// defaults). Values are JSON values; byte blobs are stored as {"$data": "<base64>"}. An absent
// key is distinct from any stored value. Every change is written at once to one JSON file with
// writeFileAtomically, so a crash mid-write leaves the old file or the new one, never a torn one.
// A file that cannot be parsed, is larger than kMaxFileBytes or nests deeper than
// json::kMaxJsonDepth is kept aside as "<name>.corrupt" and the store starts empty.
// Lives on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace kv::platform {

class UserDefaults {
 public:
  // 16 MiB: far more than the settings, tokens and flags kept here.
  static constexpr std::uint64_t kMaxFileBytes = 16 << 20;

  // An in-memory store (tests). Nothing is written.
  UserDefaults() = default;
  // Loads `path` if it exists; changes are written back to it.
  explicit UserDefaults(std::filesystem::path path);

  bool hasKey(const std::string& key) const;
  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  // Absent or of another kind reads 0 / false / empty, like the platform.
  double doubleForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  std::string stringForKey(const std::string& key) const;
  std::optional<std::vector<std::uint8_t>> dataForKey(const std::string& key) const;

  void setObject(const std::string& key, nlohmann::json value);
  void setDouble(const std::string& key, double v) { setObject(key, v); }
  void setInteger(const std::string& key, std::int64_t v) { setObject(key, v); }
  void setBool(const std::string& key, bool v) { setObject(key, v); }
  void setString(const std::string& key, const std::string& v) { setObject(key, v); }
  void setData(const std::string& key, const std::vector<std::uint8_t>& bytes);
  void removeObjectForKey(const std::string& key);

  // Writes the file now (changes are already written as they happen; this reports the status of
  // the last write and retries it if it failed).
  Status synchronize();

  const nlohmann::json& all() const { return values_; }

 private:
  void persist();

  std::optional<std::filesystem::path> path_;
  nlohmann::json values_ = nlohmann::json::object();
  Status lastWrite_;
};

}  // namespace kv::platform
