/*
 * Passes the drawing thread's frames to readers under one mutex. present() numbers and stores a
 * frame, fail() keeps only the first error, and both wake every waitFor(). A wait ends early on an
 * error but returns true only once the requested count has been reached.
 */
#include "capture/overlay/PresentedFrames.h"

#include <chrono>

namespace kv::capture {

void PresentedFrames::present(std::shared_ptr<OverlayFrame> frame) {
  {
    std::lock_guard lock(mutex_);
    frame->number = ++frames_;
    frame_ = std::move(frame);
  }
  // Notifies after the lock is released, so woken waiters don't block straight away on the mutex.
  presented_.notify_all();
}

bool PresentedFrames::fail(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (!error_.empty()) return false;
    error_ = message;
  }
  presented_.notify_all();
  return true;
}

std::shared_ptr<const OverlayFrame> PresentedFrames::latest() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

std::uint64_t PresentedFrames::count() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool PresentedFrames::waitFor(std::uint64_t count, double timeoutSeconds) const {
  std::unique_lock lock(mutex_);
  return presented_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
    return frames_ >= count || !error_.empty();
  }) && frames_ >= count;
}

std::string PresentedFrames::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace kv::capture
