/*
 * Process-wide analytics that stamps each record with the application version and the wall time
 * and hands it to the installed sink. The sink and version are copied under the mutex, and the
 * write happens after the lock is released. Without a sink, records are dropped.
 */
#include "platform/Analytics.h"

#include <chrono>

namespace kv::platform {

Analytics& Analytics::shared() {
  // Never destroyed, so records made during shutdown still find it.
  static Analytics* a = new Analytics();
  return *a;
}

void Analytics::setSink(std::shared_ptr<EventSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void Analytics::record(nlohmann::json r) {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sink = sink_;
    r["version"] = version_;
  }
  r["time"] = std::chrono::duration<double>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  if (sink) sink->write(r);
}

void Analytics::setAppVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = version;
}

void Analytics::startSession(const std::string& key) {
  record({{"kind", "session"}, {"key", key}});
}

void Analytics::logEvent(const std::string& name, nlohmann::json parameters) {
  nlohmann::json r = {{"kind", "event"}, {"name", name}};
  if (!parameters.is_null()) r["parameters"] = std::move(parameters);
  record(std::move(r));
}

}  // namespace kv::platform
