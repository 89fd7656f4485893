// CrashReporter: the crash reporter's calls (start with an identifier, set the user name, leave
// breadcrumbs). Records go to an EventSink ({"kind": "breadcrumb", "text": ...}). A process-wide
// service; safe from any thread. Breadcrumbs name operations, never secrets or personal data.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/EventSink.h"

namespace kv::platform {

class CrashReporter {
 public:
  static CrashReporter& shared();

  void setSink(std::shared_ptr<EventSink> sink);
  void start(const std::string& identifier);
  void setUserName(const std::string& name);
  void leaveBreadcrumb(const std::string& text);

  std::string identifier() const;
  std::string userName() const;
  bool isStarted() const;

 private:
  void record(nlohmann::json r);

  mutable std::mutex mu_;
  std::shared_ptr<EventSink> sink_;
  std::string identifier_;
  std::string userName_;
  bool started_ = false;
};

}  // namespace kv::platform
