// Analytics: the usage-analytics calls (set the application version, start a session with the
// analytics key, log events). Event names are upper-case words joined by hyphens
// ("APPLICATION-LAUNCH-REGULAR"); parameters are "action-origin" and "action-sender". Records go
// to an EventSink ({"kind": "event", "name": ..., "parameters": {...}}). Process-wide; safe from
// any thread. Events carry no secrets or personal data.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/EventSink.h"

namespace kv::platform {

class Analytics {
 public:
  static Analytics& shared();

  void setSink(std::shared_ptr<EventSink> sink);
  void setAppVersion(const std::string& version);
  void startSession(const std::string& key);
  void logEvent(const std::string& name, nlohmann::json parameters = nullptr);

 private:
  void record(nlohmann::json r);

  std::mutex mu_;
  std::shared_ptr<EventSink> sink_;
  std::string version_;
};

}  // namespace kv::platform
