// runChild: runs a program as a child process and measures it, for the benchmarks that time a
// whole command as a user runs it (stitch_bench, launch_bench): wall time, the child's own CPU
// time (user + system, which says more than the wall time on a busy machine) and its peak
// resident memory. Blocks the calling thread until the child ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv::bench {

struct ChildRun {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system time of the child
  long maxRssKb = 0;
  int exitCode = -1;  // -1: killed by a signal, or it could not be started
};

// Runs `args` (args[0] looked up on PATH). With `quietOutput` its standard output goes to
// /dev/null, so that printing what it lists is not measured twice.
inline ChildRun runChild(const std::vector<std::string>& args, bool quietOutput = false) {
  ChildRun r;
  const auto t0 = std::chrono::steady_clock::now();
  // posix_spawn, not fork: a forked child counts its parent's pages in its peak memory until it
  // execs (glibc's posix_spawn shares the parent's memory until then).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quietOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.maxRssKb = usage.ru_maxrss;
    r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

}  // namespace kv::bench
