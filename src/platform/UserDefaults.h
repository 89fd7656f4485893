// UserDefaults: the platform's persistent key-value store (stands in for the standard user
// defaults). Values are JSON values; byte blobs are stored as {"$data": "<base64>"}. An absent
// key is distinct from any stored value. The values live in one JSON file, written with
// writeFileAtomically, so a crash mid-write leaves the old file or the new one, never a torn one.
// With a run loop, a burst of changes (everything set before the loop next runs its tasks) is
// written once, by a task posted on that loop; synchronize() and the destructor write what is
// still pending. Without one, every change is written at once.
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

class RunLoop;

class UserDefaults {
 public:
  // 16 MiB: far more than the settings, tokens and flags kept here.
  static constexpr std::uint64_t kMaxFileBytes = 16 << 20;

  // An in-memory store (tests). Nothing is written.
  UserDefaults() = default;
  // Loads `path` if it exists; changes are written back to it, once per burst through `loop`
  // (the owner's thread's loop, which must outlive this store) or at once without one.
  explicit UserDefaults(std::filesystem::path path, RunLoop* loop = nullptr);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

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

  // Writes pending changes now (and retries a write that failed); reports the last write.
  Status synchronize();
  // Writes of the file so far (tests, benchmarks).
  std::uint64_t writeCount() const { return writeCount_; }

  const nlohmann::json& all() const { return values_; }

 private:
  // Marks the values changed: writes them now without a loop, else once the burst is over.
  void changed();
  void write();

  std::optional<std::filesystem::path> path_;
  RunLoop* loop_ = nullptr;
  nlohmann::json values_ = nlohmann::json::object();
  Status lastWrite_;
  bool dirty_ = false;
  bool writePosted_ = false;
  std::uint64_t writeCount_ = 0;
};

}  // namespace kv::platform
