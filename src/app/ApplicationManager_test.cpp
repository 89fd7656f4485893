/*
 * Tests that the idle-timer flag changes only when the main loop runs, that nested tasks keep it
 * off until the last stop, that queued checks read the count at run time, and that unpaired stops
 * go negative.
 */
#include "app/ApplicationManager.h"

#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/testing/TestMain.h"

namespace kv::app {
namespace {

class ApplicationManagerTest : public kv::testing::MainLoopTest {
 protected:
  ApplicationManagerTest() { platform::Application::shared().reset(); }
  bool idleTimerDisabled() { return platform::Application::shared().idleTimerDisabled(); }
};

TEST_F(ApplicationManagerTest, IdleTimerStaysOffUntilTheLastTaskStops) {
  ApplicationManager m(loop());
  m.startNewLongTermTask();
  // The start only queued a check; the flag is still untouched.
  EXPECT_FALSE(idleTimerDisabled()) << "the flag is only touched from the main queue";
  loop().runUntilIdle();
  EXPECT_TRUE(idleTimerDisabled());
  m.startNewLongTermTask();
  m.stopLongTermTask();
  loop().runUntilIdle();
  // The count is still 1 after the nested pair, so the flag stays on.
  EXPECT_TRUE(idleTimerDisabled());
  m.stopLongTermTask();
  loop().runUntilIdle();
  EXPECT_FALSE(idleTimerDisabled());
  EXPECT_EQ(m.level(), 0);
}

TEST_F(ApplicationManagerTest, QueuedCheckReadsTheCounterWhenItRuns) {
  ApplicationManager m(loop());
  m.startNewLongTermTask();
  m.stopLongTermTask();  // both checks run after the stop: nothing to disable
  loop().runUntilIdle();
  EXPECT_FALSE(idleTimerDisabled());
  m.stopLongTermTask();  // unpaired stop: not clamped, the device may sleep
  loop().runUntilIdle();
  // The count is -1 and is not clamped; the check tests for above zero, so the flag stays off.
  EXPECT_EQ(m.level(), -1);
  EXPECT_FALSE(idleTimerDisabled());
}

}  // namespace
}  // namespace kv::app
