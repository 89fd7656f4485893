// Shared test doubles: a temporary directory removed at the end of the test, and a fixture
// that installs a ManualClock-driven main RunLoop, a fresh NotificationCenter and in-memory
// sinks for logs, breadcrumbs and analytics.
//
//   class MyTest : public kv::testing::MainLoopTest {};
//   TEST_F(MyTest, TimesOut) { ...; loop().advance(Seconds(45)); ... }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/Analytics.h"
#include "platform/Clock.h"
#include "platform/CrashReporter.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace kv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest();
  ~MainLoopTest() override;

  platform::ManualClock& clock() { return clock_; }
  platform::RunLoop& loop() { return loop_; }
  platform::NotificationCenter& notes() { return notes_; }
  const std::filesystem::path& tempPath() const { return temp_.path(); }
  platform::MemoryLogSink& logs() { return *logs_; }
  platform::MemoryEventSink& breadcrumbs() { return *breadcrumbs_; }
  platform::MemoryEventSink& analytics() { return *analytics_; }

 private:
  platform::ManualClock clock_;
  platform::RunLoop loop_{clock_};
  platform::NotificationCenter notes_;
  TempDir temp_;
  std::shared_ptr<platform::MemoryLogSink> logs_;
  std::shared_ptr<void> logsHandle_;
  std::shared_ptr<platform::MemoryEventSink> breadcrumbs_;
  std::shared_ptr<platform::MemoryEventSink> analytics_;
};

}  // namespace kv::testing
