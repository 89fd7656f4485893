// threadCount: the threads this process runs now (Linux: /proc/self/task), for tests that check
// that a component ends the threads it started. Any thread.
#pragma once

#include <dirent.h>

namespace kv::platform::testing {

inline int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace kv::platform::testing
