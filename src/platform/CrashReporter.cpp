/*
 * Holds the crash reporter's identifier, user name and started flag under one mutex. Every call
 * that changes them, and every breadcrumb, also becomes a JSON record stamped with the time and
 * handed to whatever sink is installed. With no sink set, the records are dropped and only the
 * stored values change.
 */
#include "platform/CrashReporter.h"

#include <chrono>

namespace kv::platform {

CrashReporter& CrashReporter::shared() {
  // Allocated once and never deleted, so the reporter stays usable while other static objects are
  // being destroyed.
  static CrashReporter* r = new CrashReporter();
  return *r;
}

void CrashReporter::setSink(std::shared_ptr<EventSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

// The sink is copied under the lock and written outside it. A slow sink therefore does not hold
// mu_, and a concurrent setSink cannot destroy the sink during the write.
void CrashReporter::record(nlohmann::json r) {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sink = sink_;
  }
  // Seconds since the epoch as a floating-point number, so fractions of a second are kept.
  r["time"] = std::chrono::duration<double>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  if (sink) sink->write(r);
}

// The values are stored before the record is written, so identifier() and isStarted() already
// reflect this call when the sink sees it.
void CrashReporter::start(const std::string& identifier) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    identifier_ = identifier;
    started_ = true;
  }
  record({{"kind", "start"}, {"identifier", identifier}});
}

void CrashReporter::setUserName(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    userName_ = name;
  }
  record({{"kind", "userName"}, {"userName", name}});
}

void CrashReporter::leaveBreadcrumb(const std::string& text) {
  record({{"kind", "breadcrumb"}, {"text", text}});
}

std::string CrashReporter::identifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identifier_;
}

std::string CrashReporter::userName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userName_;
}

bool CrashReporter::isStarted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

}  // namespace kv::platform
