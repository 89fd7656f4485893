/*
 * Creates and tears down the shared test doubles. The temporary directory is made with mkdtemp and
 * removed with everything in it on destruction. The fixture makes its RunLoop the main loop and
 * routes logs, crash breadcrumbs and analytics into in-memory sinks. Its destructor detaches those
 * sinks and clears the main loop.
 */
#include "platform/testing/TestMain.h"

#include <unistd.h>

#include <cstdlib>

namespace kv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvora-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a mutable string; if it
  // fails, the test process aborts.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

MainLoopTest::MainLoopTest()
    : logs_(std::make_shared<platform::MemoryLogSink>()),
      breadcrumbs_(std::make_shared<platform::MemoryEventSink>()),
      analytics_(std::make_shared<platform::MemoryEventSink>()) {
  platform::RunLoop::setMain(&loop_);
  logsHandle_ = platform::Logging::addSink(logs_);
  platform::CrashReporter::shared().setSink(breadcrumbs_);
  platform::Analytics::shared().setSink(analytics_);
}

MainLoopTest::~MainLoopTest() {
  platform::CrashReporter::shared().setSink(nullptr);
  platform::Analytics::shared().setSink(nullptr);
  platform::RunLoop::setMain(nullptr);
}

}  // namespace kv::testing
