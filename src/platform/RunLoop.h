// RunLoop: one thread's queue of posted tasks and timers (stands in for the platform's run loops
// and main queue). Tasks run in the order they become due; tasks due at the same moment run in
// the order they were posted. Posting is safe from any thread; running happens on the loop's
// thread: the thread that calls run(), or in tests the thread that drives runUntilIdle() and
// advance() with a ManualClock.
//
//   RunLoop loop(clock);                  // clock: ManualClock in tests
//   loop.post([&] { ... });
//   loop.postDelayed(Seconds(45), [&] { ... }, this);   // tagged with a target
//   loop.cancelTasksFor(this);            // the platform's cancel-previous-perform-requests
//   loop.advance(Seconds(45));            // tests: moves the manual clock, runs what falls due
//
// RunLoopThread owns a thread running a RunLoop (the orientation, engine and overlay threads).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Task.h"

namespace kv::platform {

// One tag per object, whichever base class it is reached through (the address of the complete
// object). The object must be alive and polymorphic.
template <typename T>
const void* cancellationToken(const T* object) {
  return dynamic_cast<const void*>(object);
}

class RunLoop {
 public:
  explicit RunLoop(Clock& clock = Clock::system());
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // True on the loop's thread.
  bool runsTasksOnCurrentThread() const;

  // `target` tags the task for cancelTasksFor(); nullptr tags nothing. A task meant for an
  // object reached through one of several base classes is tagged with cancellationToken(p), so
  // that one cancelTasksFor(cancellationToken(object)) drops every task for that object.
  void post(Task task, const void* target = nullptr);
  void postDelayed(Duration delay, Task task, const void* target = nullptr);
  // Runs the task when the loop's monotonic clock reaches `when` (or at once if past).
  void postAt(Duration when, Task task, const void* target = nullptr);
  // Drops every pending task posted with this target.
  void cancelTasksFor(const void* target);
  // Runs `task` on the loop's thread and returns when it has run. Runs inline when called on
  // the loop's thread. Must not be called from a thread the loop's thread is waiting for.
  void postAndWait(Task task);

  // Runs tasks until quit() (blocking the calling thread, which becomes the loop's thread).
  void run();
  // Makes run() return after the task in progress. Safe from any thread.
  void quit();
  // Runs every task that is due now, including those posted meanwhile; returns how many ran.
  std::size_t runUntilIdle();
  // Manual clock only: moves time forward by `d`, stopping at each pending task's due time to
  // run what is due, so timers fire in order and at their own moment.
  void advance(Duration d);
  // Blocks the calling thread until a task is due or `realTimeout` (real time) passes; returns
  // whether one is due. For tests that wait for work other threads post (HTTP completions).
  bool waitForDueTask(std::chrono::milliseconds realTimeout);
  // Number of pending tasks (due or not).
  std::size_t pendingCount() const;
  // Makes the calling thread the loop's thread.
  void bindToCurrentThread();

  Clock& clock() const { return clock_; }

  // The loop whose tasks the calling thread is running, if any.
  static RunLoop* current();
  // The process's main run loop (the main thread's). Set once at start-up, or by a test fixture.
  static RunLoop& main();
  static void setMain(RunLoop* loop);

 private:
  struct Key {
    std::int64_t due;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };
  struct Entry {
    Task task;
    const void* target;
  };
  bool runOneDue();  // false when nothing is due

  Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, Entry> tasks_;
  std::uint64_t nextSeq_ = 0;
  bool quit_ = false;
  std::thread::id thread_;
};

// A thread running its own RunLoop; quits and joins on destruction (pending tasks are dropped).
class RunLoopThread {
 public:
  explicit RunLoopThread(std::string name, Clock& clock = Clock::system());
  ~RunLoopThread();
  RunLoop& loop() { return loop_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  RunLoop loop_;
  std::thread thread_;
};

}  // namespace kv::platform
