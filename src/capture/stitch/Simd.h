// Loops built twice, for the x86-64 baseline (SSE2) and for AVX2, with the form chosen at run time:
//
//   KV_INLINE_BODY void sumBody(...) { the loop }
//   KV_TARGET_AVX2 void sumAvx2(...) { sumBody(...); }
//   void sumPlain(...) { sumBody(...); }
//   void sum(...) { cpuHasAvx2() ? sumAvx2(...) : sumPlain(...); }
//
// (not the compiler's target_clones, whose resolver the dynamic loader runs before a sanitizer's
// runtime is up: under ThreadSanitizer the program crashed before main). Only for loops computed
// element by element, so that both forms give the same values. The loops written with AVX2
// intrinsics (KV_TARGET_AVX2 functions beside their baseline forms) keep to the same rule: each
// lane takes the steps the baseline takes, in its order, and BaselineSimdOnly lets a test
// compare the two.
#pragma once

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define KV_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KV_TARGET_AVX2
#endif
#define KV_INLINE_BODY [[gnu::always_inline]] inline

namespace kv::capture {

inline std::atomic<bool>& avx2Allowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

// Whether this processor runs AVX2 code (tested once), unless a BaselineSimdOnly lives.
inline bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has && avx2Allowed().load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// For tests that compare the two forms: while one lives, the baseline forms run.
class BaselineSimdOnly {
 public:
  BaselineSimdOnly() { avx2Allowed().store(false); }
  ~BaselineSimdOnly() { avx2Allowed().store(true); }
  BaselineSimdOnly(const BaselineSimdOnly&) = delete;
  BaselineSimdOnly& operator=(const BaselineSimdOnly&) = delete;
};

}  // namespace kv::capture
