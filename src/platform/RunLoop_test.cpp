/*
 * Drives loops with a ManualClock, so time moves only through advance. The tests check posting
 * order, cancellation by target, timer firing times and timer restarts. The last test runs
 * postAndWait against a real worker thread.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Timer.h"

namespace kv::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunLoop, RunsDueTasksInOrderAndTimersAtTheirMoment) {
  ManualClock clock;
  RunLoop loop(clock);
  std::string order;
  loop.postDelayed(seconds(2), [&] { order += "c"; });
  loop.post([&] {
    order += "a";
    loop.post([&] { order += "b"; });  // posted while running: still runs in this pass
  });
  EXPECT_EQ(loop.runUntilIdle(), 2u);
  EXPECT_EQ(order, "ab");
  // 1999 ms is 1 ms short of the 2 s delay, so "c" stays pending; the next 1 ms reaches its due
  // time exactly.
  loop.advance(milliseconds(1999));
  EXPECT_EQ(order, "ab");
  loop.advance(milliseconds(1));
  EXPECT_EQ(order, "abc");
}

TEST(RunLoop, CancelDropsOnlyTheTargetsTasks) {
  ManualClock clock;
  RunLoop loop(clock);
  int mine = 0, other = 0;
  int targetA = 0, targetB = 0;
  loop.postDelayed(seconds(1), [&] { ++mine; }, &targetA);
  loop.post([&] { ++mine; }, &targetA);
  loop.postDelayed(seconds(1), [&] { ++other; }, &targetB);
  // Drops both targetA tasks, the one already due as well, since nothing has run yet.
  loop.cancelTasksFor(&targetA);
  loop.advance(seconds(5));
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(other, 1);
}

TEST(RunLoop, AdvanceFiresEachTimerInTurnWithTheClockAtItsDueTime) {
  ManualClock clock;
  RunLoop loop(clock);
  std::vector<Duration> firedAt;
  RepeatingTimer tick(loop);
  tick.start(milliseconds(10), [&] { firedAt.push_back(clock.monotonic()); });
  // advance stops at each tick's due time, so the callback reads exactly 10, 20 and 30 ms.
  loop.advance(milliseconds(35));
  ASSERT_EQ(firedAt.size(), 3u);
  EXPECT_EQ(firedAt[0], milliseconds(10));
  EXPECT_EQ(firedAt[2], milliseconds(30));
  tick.stop();
  loop.advance(seconds(1));
  EXPECT_EQ(firedAt.size(), 3u);
}

TEST(RunLoop, DestroyedTimerNeverFires) {
  ManualClock clock;
  RunLoop loop(clock);
  int fired = 0;
  {
    OneShotTimer t(loop);
    t.start(seconds(45), [&] { ++fired; });
  }
  OneShotTimer restarted(loop);
  restarted.start(seconds(1), [&] { fired += 10; });
  restarted.start(seconds(3), [&] { fired += 100; });  // restart replaces the first
  loop.advance(seconds(60));
  // 100 means only the last start fired: the destroyed timer added nothing and the 1 s callback
  // was replaced.
  EXPECT_EQ(fired, 100);
}

TEST(RunLoopThread, PostAndWaitRunsOnTheLoopThread) {
  RunLoopThread worker("engine");
  std::thread::id ranOn;
  worker.loop().postAndWait([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) worker.loop().post([&] { ++n; });
  // Posted after the 100 increments with a due time no earlier than theirs, so it runs last and n
  // is 100 when it returns.
  worker.loop().postAndWait([] {});
  EXPECT_EQ(n.load(), 100);
}

}  // namespace
}  // namespace kv::platform
