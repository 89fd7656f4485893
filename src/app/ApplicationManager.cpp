/*
 * Counts nested long-running tasks and turns the platform's idle timer off while the count is
 * above zero, doing the flag update in a main-loop task queued after each change.
 */
#include "app/ApplicationManager.h"

#include "platform/Application.h"

namespace kv::app {

// Cancels checks still queued with this object as owner, so none runs after destruction.
ApplicationManager::~ApplicationManager() { mainLoop_.cancelTasksFor(this); }

void ApplicationManager::startNewLongTermTask() {
  ++level_;
  refreshApplicationSettings();
}

void ApplicationManager::stopLongTermTask() {
  --level_;
  refreshApplicationSettings();
}

void ApplicationManager::refreshApplicationSettings() {
  mainLoop_.post([this] {
    auto& app = platform::Application::shared();
    // The count is read when the task runs: a start and a stop made before that both see 0 and
    // change nothing.
    const bool busy = level_ > 0;
    if (app.idleTimerDisabled() != busy) app.setIdleTimerDisabled(busy);
  }, this);
}

}  // namespace kv::app
