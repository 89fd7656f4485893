/*
 * Each LOG or CHECK statement builds a LogMessage whose destructor sends one LogRecord through
 * Logging::dispatch. The file name in the record is cut to its base name. The standard-error sink,
 * always present, sees each record first, then every sink added through addSink. The sink list
 * lives in one never-freed Registry under its mutex. Dispatch copies the list under the lock and
 * writes outside it, so a sink can log without deadlocking, and a sink removed mid-dispatch stays
 * alive through the copy. A FATAL record aborts only after every sink has seen it.
 */
#include "platform/Log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Files.h"

namespace kv::platform {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<LogSink>> sinks;
  std::shared_ptr<StderrLogSink> stderrSink =
      std::make_shared<StderrLogSink>(LogSeverity::kWarning);
  int verbose = 0;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging works during exit
  return *r;
}

// Returns the text after the last '/', e.g. "src/platform/Log.cpp" gives "Log.cpp"; a path with no
// slash is returned whole.
const char* baseName(const char* path) {
  const char* slash = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') slash = p + 1;
  }
  return slash;
}

}  // namespace

const char* severityName(LogSeverity s) {
  switch (s) {
    case LogSeverity::kVerbose: return "VERBOSE";
    case LogSeverity::kInfo: return "INFO";
    case LogSeverity::kWarning: return "WARNING";
    case LogSeverity::kError: return "ERROR";
    case LogSeverity::kFatal: return "FATAL";
  }
  return "?";
}

void StderrLogSink::write(const LogRecord& r) {
  if (r.severity < threshold_) return;
  // The first letter of the severity name, e.g. WARNING gives 'W'.
  std::fprintf(stderr, "%c %s:%d] %s\n", severityName(r.severity)[0], r.file.c_str(), r.line,
               r.message.c_str());
}

void JsonLinesLogSink::write(const LogRecord& r) {
  // Time is fractional seconds since the epoch. The replace handler puts a replacement character
  // in place of invalid UTF-8 instead of throwing. A failed append is ignored.
  nlohmann::json line = {
      {"time", std::chrono::duration<double>(
                   std::chrono::system_clock::now().time_since_epoch()).count()},
      {"severity", severityName(r.severity)},
      {"where", r.file + ":" + std::to_string(r.line)},
      {"message", r.message}};
  (void)appendToFile(path_,
                     line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

void MemoryLogSink::write(const LogRecord& r) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(r);
}

std::vector<LogRecord> MemoryLogSink::records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::string MemoryLogSink::joined() const {
  std::string all;
  for (const auto& r : records()) all += r.message + "\n";
  return all;
}

// The handle's deleter removes entries by raw pointer, so dropping one handle removes every entry
// of a sink that was added twice.
std::shared_ptr<void> Logging::addSink(std::shared_ptr<LogSink> sink) {
  auto& reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.sinks.push_back(sink);
  }
  LogSink* raw = sink.get();
  return std::shared_ptr<void>(nullptr, [raw](void*) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.sinks.erase(std::remove_if(r.sinks.begin(), r.sinks.end(),
                                 [raw](const auto& s) { return s.get() == raw; }),
                  r.sinks.end());
  });
}

StderrLogSink& Logging::stderrSink() { return *registry().stderrSink; }

// Sets which VLOG(n) records are made (n <= level). Which sinks show them is each sink's own
// choice: the standard-error sink keeps its threshold (set it to VERBOSE to print them there).
void Logging::setVerboseLevel(int level) {
  registry().verbose = level;
}

int Logging::verboseLevel() { return registry().verbose; }

void Logging::dispatch(const LogRecord& record) {
  auto& reg = registry();
  std::vector<std::shared_ptr<LogSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    sinks = reg.sinks;
  }
  // Not in reg.sinks, so it is called separately and filters by its own threshold.
  reg.stderrSink->write(record);
  for (auto& s : sinks) s->write(record);
}

LogMessage::LogMessage(LogSeverity severity, const char* file, int line)
    : severity_(severity), file_(file), line_(line) {}

LogMessage::~LogMessage() {
  Logging::dispatch(LogRecord{severity_, baseName(file_), line_, stream_.str()});
  if (severity_ == LogSeverity::kFatal) std::abort();
}

}  // namespace kv::platform
