#include "platform/EventSink.h"

#include "platform/Files.h"

namespace kv::platform {

// The mutex serialises lines from several threads. The replace handler turns invalid UTF-8 into a
// replacement character instead of throwing. A failed append is ignored.
void JsonLinesEventSink::write(const nlohmann::json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  (void)appendToFile(path_,
                     record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

void MemoryEventSink::write(const nlohmann::json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(record);
}

std::vector<nlohmann::json> MemoryEventSink::records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

// records() returns a copy taken under the lock, so the loop runs without holding it.
std::string MemoryEventSink::dump() const {
  std::string out;
  for (const auto& r : records()) out += r.dump() + "\n";
  return out;
}

}  // namespace kv::platform
