// PixelVector: std::vector for the stitcher's large pixel buffers (frames, blended images, the
// exported panorama). Two differences from a plain vector, both for speed:
//   - Buffers of 1 MB and more are mapped on transparent huge pages and, once freed, kept for
//     the next buffer of the same size: a capture allocates a few buffers of the same sizes per
//     photo, and faulting in fresh 4 KB pages cost more than the pixel work itself.
//   - Elements are default-initialised (not zeroed) by `PixelVector<T> v(n)` and `resize(n)`;
//     callers that need zeros say so (`assign(n, 0)`).
// Thread-safe. `releaseCachedPixelBuffers` returns the kept buffers to the system (a finished
// capture calls it). Under AddressSanitizer every buffer comes from operator new, so that
// overruns are still caught.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace kv::capture {

void* allocatePixelBuffer(std::size_t bytes);
void freePixelBuffer(void* p, std::size_t bytes) noexcept;
// Unmaps the buffers kept for reuse.
void releaseCachedPixelBuffers() noexcept;
// Bytes currently kept for reuse (for tests and diagnostics).
std::size_t cachedPixelBufferBytes() noexcept;

template <typename T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() noexcept = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocatePixelBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { freePixelBuffer(p, n * sizeof(T)); }

  // Default-initialisation for value-less construction: no zero fill of fresh pixels.
  template <typename U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const PixelAllocator&, const PixelAllocator&) noexcept { return true; }
};

template <typename T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

}  // namespace kv::capture
