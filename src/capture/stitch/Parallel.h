// parallelRows: runs a loop body over [0, count) on the calling thread and a short-lived worker
// thread. For the stitcher's pixel loops (frame rendering, blending, export), which are the only
// places where the second core pays. The body must only touch the rows it is given.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>

namespace kv::capture {

// The rows go in this many chunks, which the two threads take in turn: when one of them is held
// up (the cores are shared with the engine's other workers), the other takes more chunks instead
// of waiting for a fixed half.
inline constexpr int kParallelChunks = 16;

// Below this many rows (or with one core) the loop runs on the calling thread alone.
template <typename Body>
void parallelRows(int count, Body&& body, int minRowsToSplit = 64) {
  static const unsigned cores = std::thread::hardware_concurrency();
  if (count < minRowsToSplit || cores < 2) {
    body(0, count);
    return;
  }
  const int chunk = std::max(1, (count + kParallelChunks - 1) / kParallelChunks);
  std::atomic<int> next{0};
  auto run = [&] {
    for (int begin; (begin = next.fetch_add(chunk)) < count;)
      body(begin, std::min(count, begin + chunk));
  };
  std::thread worker(run);
  run();
  worker.join();
}

}  // namespace kv::capture
