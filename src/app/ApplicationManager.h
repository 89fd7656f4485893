// ApplicationManager: counts the long-running tasks (a capture on screen, uploads being resumed)
// and keeps the device from dimming or locking while at least one runs, through the platform's
// idle-timer flag.
//
// The counter is not clamped: callers pair every start with exactly one stop. The flag is only
// touched from a task queued on the main run loop, which reads the counter when it runs.
// Lives on the main thread; owned by AppDelegate.
#pragma once

#include "platform/RunLoop.h"
#include "service/publishing/SyncCollaborators.h"

namespace kv::app {

class ApplicationManager : public service::LongTermTaskCounter {
 public:
  explicit ApplicationManager(platform::RunLoop& mainLoop) : mainLoop_(mainLoop) {}
  ~ApplicationManager() override;

  void startNewLongTermTask() override;
  void stopLongTermTask() override;
  void refreshApplicationSettings();

  int level() const { return level_; }

 private:
  platform::RunLoop& mainLoop_;
  int level_ = 0;
};

}  // namespace kv::app
