// parallelRows: runs a loop body over [0, count) split into two halves, the second on a
// short-lived worker thread, the first on the calling thread. For the stitcher's pixel loops
// (frame rendering, blending, export), which are the only places where the second core pays.
// The body must only touch the rows it is given.
#pragma once

#include <thread>

namespace kv::capture {

// Below this many rows (or with one core) the loop runs on the calling thread alone.
template <typename Body>
void parallelRows(int count, Body&& body, int minRowsToSplit = 64) {
  static const unsigned cores = std::thread::hardware_concurrency();
  if (count < minRowsToSplit || cores < 2) {
    body(0, count);
    return;
  }
  const int mid = count / 2;
  std::thread worker([&body, mid, count] { body(mid, count); });
  body(0, mid);
  worker.join();
}

}  // namespace kv::capture
