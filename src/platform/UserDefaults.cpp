/*
 * Keeps every value in one in-memory JSON object, loaded by the constructor and written back whole
 * by write(). Every mutator goes through changed(). With no loop it writes at once; with a loop it
 * posts a single write task tagged with this store, guarded by writePosted_. dirty_ tells that
 * task, synchronize() and the destructor whether anything is still unwritten.
 */
#include "platform/UserDefaults.h"

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace kv::platform {

UserDefaults::UserDefaults(std::filesystem::path path, RunLoop* loop)
    : path_(std::move(path)), loop_(loop) {
  std::error_code ec;
  if (!std::filesystem::exists(*path_, ec)) return;
  // Bounded in size and depth: a file that is not what this class writes is set aside, never
  // loaded (a very deep document would overflow the stack when written back).
  auto text = readTextFile(*path_, kMaxFileBytes);
  // Only a top-level JSON object is accepted; a read failure, a parse failure, or an array or
  // number at the top all fall through to being set aside.
  if (text) {
    auto parsed = json::parse(*text);
    if (parsed && parsed->is_object()) {
      values_ = std::move(*parsed);
      return;
    }
  }
  auto aside = *path_;
  aside += ".corrupt";
  // Rename errors are swallowed through ec. The store starts empty either way, and the next write
  // replaces the file at path_.
  std::filesystem::rename(*path_, aside, ec);
  LOG(ERROR) << "user defaults " << path_->filename() << " unreadable; kept as "
             << aside.filename() << ", starting empty";
}

UserDefaults::~UserDefaults() {
  // The posted write task captures this, so it is cancelled first; any pending change is then
  // written synchronously.
  if (loop_) loop_->cancelTasksFor(this);
  if (dirty_) write();
}

bool UserDefaults::hasKey(const std::string& key) const { return values_.contains(key); }

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return 0;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Non-integer numbers are truncated toward zero, so 2.9 reads 2 and -2.9 reads -2.
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::dataForKey(const std::string& key) const {
  auto it = values_.find(key);
  // Only the {"$data": string} shape that setData writes is read as bytes; a plain string value
  // yields nullopt.
  if (it == values_.end() || !it->is_object() || !it->contains("$data")) return std::nullopt;
  const auto& v = (*it)["$data"];
  if (!v.is_string()) return std::nullopt;
  return base64Decode(v.get<std::string>());
}

void UserDefaults::setObject(const std::string& key, nlohmann::json value) {
  values_[key] = std::move(value);
  changed();
}

void UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
  setObject(key, nlohmann::json{{"$data", base64Encode(bytes)}});
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  if (values_.erase(key) > 0) changed();
}

void UserDefaults::changed() {
  if (!path_) return;
  dirty_ = true;
  if (!loop_) {
    write();
    return;
  }
  // Later calls in the same burst share this one task. The task checks dirty_ again because
  // synchronize() may already have written.
  if (writePosted_) return;
  writePosted_ = true;
  loop_->post(
      [this] {
        writePosted_ = false;
        if (dirty_) write();
      },
      this);
}

void UserDefaults::write() {
  // dirty_ is cleared even if the write fails; synchronize() retries through !lastWrite_ instead.
  dirty_ = false;
  ++writeCount_;
  lastWrite_ = writeFileAtomically(*path_, values_.dump(2), 0600);
  if (!lastWrite_) LOG(ERROR) << "user defaults not saved: " << lastWrite_.error().message;
}

Status UserDefaults::synchronize() {
  if (path_ && (dirty_ || !lastWrite_)) write();
  return lastWrite_;
}

}  // namespace kv::platform
