// StageTimer: logs how long a stage of the stitcher took, at verbose level 1, when it goes out
// of scope. For `kelvora -v stitch` and profiling; silent otherwise.
#pragma once

#include <chrono>

#include "platform/Log.h"

namespace kv::capture {

class StageTimer {
 public:
  explicit StageTimer(const char* stage)
      : stage_(stage), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() {
    VLOG(1) << "stitch: " << stage_ << " "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                   .count()
            << " ms";
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  const char* stage_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kv::capture
