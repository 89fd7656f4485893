// FrameLoop: the renderer's frame clock, standing in for a display link. While running it calls the
// viewer's render(false) 60 times a second on the run loop's clock, then `onPresent` when a frame
// may have been drawn (the host shows it). Tests move the clock with RunLoop::advance.
//
//   FrameLoop frames(RunLoop::main(), viewer, [&] { window.swap(); });
//   frames.start();
//
// Lives on the run loop's thread, which must also hold the viewer's GL context; owned by the host.
#pragma once

#include <functional>

#include "platform/Timer.h"
#include "viewing/PanoramaViewer.h"

namespace kv::viewing {

class FrameLoop {
 public:
  static constexpr int kFramesPerSecond = 60;

  FrameLoop(platform::RunLoop& loop, PanoramaViewer& viewer, std::function<void()> onPresent = {})
      : timer_(loop), viewer_(viewer), onPresent_(std::move(onPresent)) {}

  void start() {
    timer_.start(std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond), [this] {
      viewer_.render(false);
      ++frames_;
      if (onPresent_) onPresent_();
    });
  }
  void stop() { timer_.stop(); }
  bool isRunning() const { return timer_.isRunning(); }
  long frames() const { return frames_; }

 private:
  platform::RepeatingTimer timer_;
  PanoramaViewer& viewer_;  // not owned; outlives this
  std::function<void()> onPresent_;
  long frames_ = 0;
};

}  // namespace kv::viewing
