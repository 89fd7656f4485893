// EventSink: where crash-reporter breadcrumbs and usage-analytics events go. Kelvora has no
// outside crash-reporting or analytics service; both write JSON lines to files in the library
// directory, and tests install a MemoryEventSink to read what was recorded. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void write(const nlohmann::json& record) = 0;
};

class JsonLinesEventSink : public EventSink {
 public:
  explicit JsonLinesEventSink(std::string path) : path_(std::move(path)) {}
  void write(const nlohmann::json& record) override;

 private:
  std::mutex mu_;
  std::string path_;
};

class MemoryEventSink : public EventSink {
 public:
  void write(const nlohmann::json& record) override;
  std::vector<nlohmann::json> records() const;
  std::string dump() const;  // every record, one per line

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::json> records_;
};

}  // namespace kv::platform
