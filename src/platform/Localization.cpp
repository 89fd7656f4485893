/*
 * Keeps one process-wide JSON object of English text to translation, guarded by a mutex. L returns
 * an entry only when its value is a string, otherwise the English itself.
 */
#include "platform/Localization.h"

#include <mutex>

namespace kv::platform {
namespace {
std::mutex gMu;
nlohmann::json& table() {
  // Heap-allocated and never freed.
  static nlohmann::json* t = new nlohmann::json(nlohmann::json::object());
  return *t;
}
}  // namespace

std::string L(std::string_view english) {
  std::lock_guard<std::mutex> lock(gMu);
  auto it = table().find(std::string(english));
  if (it != table().end() && it->is_string()) return it->get<std::string>();
  return std::string(english);
}

void setLocalizationTable(nlohmann::json t) {
  std::lock_guard<std::mutex> lock(gMu);
  // A non-object table is replaced by an empty object, so every lookup returns English.
  table() = t.is_object() ? std::move(t) : nlohmann::json::object();
}

}  // namespace kv::platform
