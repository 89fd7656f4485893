// Logging: LOG(INFO|WARNING|ERROR|FATAL) << ..., VLOG(n) << ..., CHECK(cond) << "why",
// DCHECK(cond) (checked only in debug builds).
//
// One line per event. Lines go to the installed sinks (standard error by default, a JSON-lines
// file in the library directory once the application has started, an in-memory sink in tests).
// Sinks are process-wide and guarded by a mutex; LOG may be used on any thread.
// Never log secrets: passwords, Authorization headers, tokens, keychain contents, e-mail addresses.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kv::platform {

enum class LogSeverity { kVerbose = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

const char* severityName(LogSeverity s);

struct LogRecord {
  LogSeverity severity;
  std::string file;
  int line = 0;
  std::string message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Writes "E file:line] message" lines to standard error for records at or above a threshold.
class StderrLogSink : public LogSink {
 public:
  explicit StderrLogSink(LogSeverity threshold) : threshold_(threshold) {}
  void write(const LogRecord& record) override;
  void setThreshold(LogSeverity t) { threshold_ = t; }

 private:
  LogSeverity threshold_;
};

// Appends one JSON object per line: {"time": ..., "severity": ..., "where": ..., "message": ...}.
class JsonLinesLogSink : public LogSink {
 public:
  explicit JsonLinesLogSink(std::string path) : path_(std::move(path)) {}
  void write(const LogRecord& record) override;

 private:
  std::string path_;
};

// Keeps every record; for tests.
class MemoryLogSink : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  std::string joined() const;  // all messages, one per line

 private:
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
};

class Logging {
 public:
  // Adds a sink; the returned handle removes it when destroyed.
  static std::shared_ptr<void> addSink(std::shared_ptr<LogSink> sink);
  // The standard-error sink present from the start (threshold WARNING; INFO with -v).
  static StderrLogSink& stderrSink();
  static void setVerboseLevel(int level);
  static int verboseLevel();
  static void dispatch(const LogRecord& record);
};

class LogMessage {
 public:
  LogMessage(LogSeverity severity, const char* file, int line);
  ~LogMessage();
  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

// Swallows a stream expression whose condition was already decided.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace kv::platform

#define KV_LOG_INFO ::kv::platform::LogSeverity::kInfo
#define KV_LOG_WARNING ::kv::platform::LogSeverity::kWarning
#define KV_LOG_ERROR ::kv::platform::LogSeverity::kError
#define KV_LOG_FATAL ::kv::platform::LogSeverity::kFatal

#define LOG(sev) ::kv::platform::LogMessage(KV_LOG_##sev, __FILE__, __LINE__).stream()
#define VLOG(n)                                               \
  !(::kv::platform::Logging::verboseLevel() >= (n))           \
      ? (void)0                                               \
      : ::kv::platform::LogVoidify() &                        \
            ::kv::platform::LogMessage(::kv::platform::LogSeverity::kVerbose, __FILE__, __LINE__) \
                .stream()
#define CHECK(cond)                                                                          \
  (cond) ? (void)0                                                                          \
         : ::kv::platform::LogVoidify() &                                                   \
               ::kv::platform::LogMessage(KV_LOG_FATAL, __FILE__, __LINE__).stream()        \
                   << "Check failed: " #cond " "
#ifdef KV_DCHECK_ON
#define DCHECK(cond) CHECK(cond)
#else
#define DCHECK(cond) \
  true ? (void)0     \
       : ::kv::platform::LogVoidify() & ::kv::platform::LogMessage(KV_LOG_INFO, "", 0).stream()
#endif
