// PresentedFrames: the hand-over of the frames a GL thread draws (the capture overlay, the
// post-capture viewer) to whoever shows them: the latest frame, immutable once presented, its
// number, a wait for a count of frames, and the first error met, which wakes the waiters. A frame
// is a ui::PixelFrame itself: a FrameView shows the presented pixels as they are, shared, never
// copied.
// Any thread: the drawing thread presents, others read and wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ui/PixelFrame.h"

namespace kv::capture {

// The pixels (rows top to bottom, premultiplied where drawn so) and what the drawing thread
// says about them.
struct OverlayFrame : ui::PixelFrame {
  std::uint64_t number = 0;  // 1 for the first frame presented
  double drawSeconds = 0;    // time to draw and read back this frame
};

class PresentedFrames {
 public:
  // Numbers `frame` and makes it the latest.
  void present(std::shared_ptr<OverlayFrame> frame);
  // Keeps the first error only; true when this one was the first.
  bool fail(const std::string& message);

  std::shared_ptr<const OverlayFrame> latest() const;
  std::uint64_t count() const;
  // Waits (real time) until `count` frames have been presented; false on timeout or an error.
  bool waitFor(std::uint64_t count, double timeoutSeconds) const;
  std::string error() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable presented_;
  std::shared_ptr<const OverlayFrame> frame_;
  std::uint64_t frames_ = 0;
  std::string error_;
};

}  // namespace kv::capture
