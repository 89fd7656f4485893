// ThreadChecker: makes "lives on the main thread" (or on any one thread) checkable. A class whose
// header names its thread keeps one as a member and starts its thread-bound methods with
// DCHECK_ON_THREAD(checker_); a call from another thread stops a debug build with a message that
// names the function, the calling thread and the owning one.
//
//   class SyncManager {
//     void resume() { DCHECK_ON_THREAD(thread_); ... }
//     platform::ThreadChecker thread_;
//   };
//
// The checker binds to the thread that constructs it; an object made on one thread and handed to
// the thread it lives on calls detachFromThread(), and the next check binds it again. Any thread
// may call its methods (it is what they check); release builds check nothing.
#pragma once

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Log.h"

namespace kv::platform {

class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}

  // True on the owning thread (a detached checker binds to the caller's).
  bool calledOnValidThread() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!owner_) owner_ = std::this_thread::get_id();
    return *owner_ == std::this_thread::get_id();
  }
  void detachFromThread() {
    std::lock_guard<std::mutex> lock(mu_);
    owner_.reset();
  }
  // "thread 140234 (owner thread 140111)", for the failure message.
  std::string describeMismatch() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::ostringstream out;
    out << "called on thread " << std::this_thread::get_id() << ", but the object lives on thread ";
    if (owner_) {
      out << *owner_;
    } else {
      out << "(none yet)";
    }
    return out.str();
  }

 private:
  mutable std::mutex mu_;
  mutable std::optional<std::thread::id> owner_;
};

}  // namespace kv::platform

#define DCHECK_ON_THREAD(checker)                                                            \
  DCHECK((checker).calledOnValidThread()) << __func__ << " " << (checker).describeMismatch() \
                                          << " (see the thread its class's header names)"
