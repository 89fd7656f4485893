/*
 * Allocates and frees large pixel buffers. Requests under 1 MB, and every request under
 * AddressSanitizer, go to operator new and delete. Larger ones are rounded up to whole 2 MB huge
 * pages and mapped at a huge-page boundary. When freed, they are parked in a mutex-guarded table
 * of 32 slots, capped at 96 MB, and the next request of the same rounded size takes them back. The
 * byte count passed to freePixelBuffer must equal the one allocated, because both paths and the
 * mapped size are derived from it.
 */
#include "capture/stitch/PixelBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace kv::capture {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
// At most this much freed memory is kept for reuse.
constexpr std::size_t kCacheLimit = std::size_t{96} << 20;
constexpr int kCacheSlots = 32;

std::size_t mappedSize(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

struct Cache {
  std::mutex mu;
  struct Slot {
    void* p = nullptr;
    std::size_t size = 0;
  };
  Slot slots[kCacheSlots];
  std::size_t bytes = 0;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: buffers may be freed during exit
  return *c;
}

void* mapAligned(std::size_t size) {
  // Over-map by one huge page and trim, so the buffer starts on a huge-page boundary.
  void* raw =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // Example: if raw starts 0.5 MB past a boundary, aligned is 1.5 MB later, that lead is unmapped
  // and the trailing 0.5 MB beyond aligned + size goes too; an already aligned raw loses only its
  // spare tail page.
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // advice only: without huge pages it still works
  return p;
}

}  // namespace

void* allocatePixelBuffer(std::size_t bytes) {
  if (kFromHeap || bytes < kMappedFrom) return ::operator new(bytes);
  const std::size_t size = mappedSize(bytes);
  {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    // A cached buffer is reused only when its rounded size matches exactly.
    for (auto& slot : c.slots) {
      if (slot.p && slot.size == size) {
        void* p = slot.p;
        slot.p = nullptr;
        c.bytes -= size;
        return p;
      }
    }
  }
  // Mapped outside the lock, so a slow mmap does not hold up other threads.
  void* p = mapAligned(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void freePixelBuffer(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (kFromHeap || bytes < kMappedFrom) {
    ::operator delete(p);
    return;
  }
  const std::size_t size = mappedSize(bytes);
  {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    // Past the byte cap, or with every slot taken, the buffer falls through and is unmapped.
    if (c.bytes + size <= kCacheLimit) {
      for (auto& slot : c.slots) {
        if (!slot.p) {
          slot.p = p;
          slot.size = size;
          c.bytes += size;
          return;
        }
      }
    }
  }
  munmap(p, size);
}

// Afterwards cachedPixelBufferBytes reports 0; buffers still in use are untouched.
void releaseCachedPixelBuffers() noexcept {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  for (auto& slot : c.slots) {
    if (slot.p) munmap(slot.p, slot.size);
    slot = {};
  }
  c.bytes = 0;
}

std::size_t cachedPixelBufferBytes() noexcept {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.bytes;
}

}  // namespace kv::capture
