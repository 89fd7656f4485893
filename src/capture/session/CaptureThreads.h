// CaptureThreads: the threads the capture subsystem adds to the process, each a run loop on its
// own thread: the orientation thread (the tracker's 100 Hz tick), the engine thread (stitching,
// export, the post-capture viewer) and one background queue (auto-save writes). The overlay
// thread belongs to the overlay. All run on one clock: the system clock in the application, a
// manual clock when a simulated capture runs faster than real time.
// Created once by the application (or a command) before Monitor; lives as long as it.
#pragma once

#include "platform/RunLoop.h"

namespace kv::capture {

class CaptureThreads {
 public:
  explicit CaptureThreads(platform::Clock& clock = platform::Clock::system())
      : orientation_("orientation", clock), engine_("engine", clock),
        background_("capture-background", clock) {}

  platform::RunLoop& orientation() { return orientation_.loop(); }
  platform::RunLoop& engine() { return engine_.loop(); }
  platform::RunLoop& background() { return background_.loop(); }

 private:
  platform::RunLoopThread orientation_;
  platform::RunLoopThread engine_;
  platform::RunLoopThread background_;
};

}  // namespace kv::capture
