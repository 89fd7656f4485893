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
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Bytes [0, 16) and [12, 28) from p, in the two halves: four RGB pixels (and some spare) a half.
KV_TARGET_AVX2 [[gnu::always_inline]] inline __m256i loadTwelveApart(const std::uint8_t* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

// Eight pixels of four bytes each (R G B and a spare), pixels 0-3 in the low half, written as 24
// bytes of RGB: four pixels' twelve bytes per half, then the two halves' twelve bytes together.
KV_TARGET_AVX2 [[gnu::always_inline]] inline void storeRgb8(__m256i rgbx, std::uint8_t* out) {
  const __m256i packed = _mm256_shuffle_epi8(
      rgbx, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i together =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(together));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(together, 1));
}
#endif

}  // namespace kv::capture
