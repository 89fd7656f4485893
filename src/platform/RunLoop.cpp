/*
 * Keeps every pending task in one mutex-guarded map ordered by due time and then by posting
 * sequence. post and postDelayed both go through postAt, which inserts the task and wakes waiters.
 * runOneDue takes the earliest entry only if it is due, and runs it outside the lock with the
 * thread-local current loop set. run, runUntilIdle and advance are drivers built on runOneDue. run
 * sleeps on the condition variable until the next due time, a post or quit.
 */
#include "platform/RunLoop.h"

#include <future>

#include "platform/Log.h"

namespace kv::platform {
namespace {
// Set only while a loop runs a task, through CurrentScope; nested scopes restore the outer value.
thread_local RunLoop* tCurrent = nullptr;
std::atomic<RunLoop*> gMain{nullptr};

// Saves and restores rather than clearing, so a task that drives another loop's runUntilIdle
// leaves the outer loop current when it returns.
struct CurrentScope {
  explicit CurrentScope(RunLoop* loop) : saved(tCurrent) { tCurrent = loop; }
  ~CurrentScope() { tCurrent = saved; }
  RunLoop* saved;
};
}  // namespace

RunLoop::RunLoop(Clock& clock) : clock_(clock), thread_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
  // compare_exchange_strong overwrites its expected argument on failure, hence a local copy; the
  // main pointer is cleared only if it still names this loop.
  RunLoop* self = this;
  gMain.compare_exchange_strong(self, nullptr);
}

bool RunLoop::runsTasksOnCurrentThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return thread_ == std::this_thread::get_id();
}

void RunLoop::post(Task task, const void* target) {
  postAt(clock_.monotonic(), std::move(task), target);
}

void RunLoop::postDelayed(Duration delay, Task task, const void* target) {
  postAt(clock_.monotonic() + delay, std::move(task), target);
}

void RunLoop::postAt(Duration when, Task task, const void* target) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // seq breaks ties: two posts at the same moment get seq 0 and 1 and run in that order.
    tasks_.emplace(Key{when.count(), nextSeq_++}, Entry{std::move(task), target});
  }
  // Also wakes run() so it recomputes its wait when the new task is due sooner than the one it was
  // sleeping for.
  cv_.notify_all();
}

void RunLoop::cancelTasksFor(const void* target) {
  if (!target) return;
  std::map<Key, Entry> dropped;  // destroyed outside the lock: a task may own objects that post
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.target == target) {
        dropped.insert(tasks_.extract(it++));
      } else {
        ++it;
      }
    }
  }
}

void RunLoop::postAndWait(Task task) {
  // Inline here because posting and waiting on the loop's own thread would block the only thread
  // that could run the task.
  if (runsTasksOnCurrentThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  // The captured references stay valid because this frame does not return until set_value has run.
  post([&task, &done] {
    task();
    done.set_value();
  });
  future.wait();
}

bool RunLoop::runOneDue() {
  // Moved out and erased under the lock, then run unlocked, so the task can post to or cancel on
  // this loop without relocking the non-recursive mu_.
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tasks_.empty()) return false;
    auto it = tasks_.begin();
    // The map is ordered by due time, so if the first entry is not due, none is.
    if (it->first.due > clock_.monotonic().count()) return false;
    entry = std::move(it->second);
    tasks_.erase(it);
  }
  CurrentScope scope(this);
  entry.task();
  return true;
}

void RunLoop::run() {
  // Binding makes postAndWait from tasks on this thread run inline.
  bindToCurrentThread();
  CurrentScope scope(this);
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (quit_) {
        // Reset so the loop can be run again after quit.
        quit_ = false;
        return;
      }
    }
    if (runOneDue()) continue;
    std::unique_lock<std::mutex> lock(mu_);
    // A quit that arrived after the check at the top of the loop: going round again returns.
    if (quit_) continue;
    if (tasks_.empty()) {
      cv_.wait(lock);
    } else if (clock_.isManual()) {
      // A manual clock cannot wake us; look again shortly.
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      // Example: first task due at 5 s, clock at 4.2 s, waits 800 ms; a zero or negative wait
      // means it is already due, so the loop goes straight back to run it.
      auto wait = Duration(tasks_.begin()->first.due) - clock_.monotonic();
      if (wait > Duration::zero()) cv_.wait_for(lock, wait);
    }
  }
}

void RunLoop::quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

std::size_t RunLoop::runUntilIdle() {
  std::size_t count = 0;
  while (runOneDue()) ++count;
  return count;
}

void RunLoop::advance(Duration d) {
  CHECK(clock_.isManual()) << "advance() needs a ManualClock";
  // Relies on isManual() being true only for a ManualClock.
  auto& manual = static_cast<ManualClock&>(clock_);
  const Duration target = clock_.monotonic() + d;
  while (true) {
    runUntilIdle();
    std::int64_t nextDue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tasks_.empty()) break;
      nextDue = tasks_.begin()->first.due;
    }
    if (nextDue > target.count()) break;
    // Steps the clock exactly to the next due time, so a task sees monotonic() equal to its own
    // due time.
    manual.advance(Duration(nextDue) - clock_.monotonic());
  }
  // Covers the rest of the span when the next task lies beyond the target or none is left.
  if (clock_.monotonic() < target) manual.advance(target - clock_.monotonic());
  runUntilIdle();
}

bool RunLoop::waitForDueTask(std::chrono::milliseconds realTimeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns the predicate's value at timeout; spurious wakeups re-check it.
  return cv_.wait_for(lock, realTimeout, [this] {
    return !tasks_.empty() && tasks_.begin()->first.due <= clock_.monotonic().count();
  });
}

std::size_t RunLoop::pendingCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

void RunLoop::bindToCurrentThread() {
  std::lock_guard<std::mutex> lock(mu_);
  thread_ = std::this_thread::get_id();
}

RunLoop* RunLoop::current() { return tCurrent; }

RunLoop& RunLoop::main() {
  RunLoop* loop = gMain.load();
  CHECK(loop) << "no main run loop: call RunLoop::setMain() at start-up";
  return *loop;
}

void RunLoop::setMain(RunLoop* loop) { gMain = loop; }

RunLoopThread::RunLoopThread(std::string name, Clock& clock)
    : name_(std::move(name)), loop_(clock) {
  // RunLoop's constructor binds the constructing thread. Waiting until the worker has rebound the
  // loop means a postAndWait from the creator right after construction is posted, not run inline.
  std::promise<void> started;
  auto future = started.get_future();
  thread_ = std::thread([this, &started] {
    loop_.bindToCurrentThread();
    started.set_value();
    loop_.run();
  });
  future.wait();
}

RunLoopThread::~RunLoopThread() {
  // run returns after the task in progress; tasks still pending are destroyed with loop_ after the
  // join.
  loop_.quit();
  thread_.join();
}

}  // namespace kv::platform
