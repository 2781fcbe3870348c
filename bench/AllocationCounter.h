#pragma once
// A counting replacement of the global allocator, for benchmarks and tests that count how many
// heap allocations their loops make. Include it in one source file of a program.
//
// Every plain (not over-aligned) form of operator new and delete is replaced, all on malloc and
// free, so that a sanitizer's own allocator never sees a block of ours or the other way round.
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {
/// Allocations in the whole process.
inline std::atomic<long> allocations{0};
/// Allocations on the calling thread: what a frame's loop makes, whatever other threads (a GL
/// driver's, an SDK stand-in's) do meanwhile.
inline thread_local long threadAllocations = 0;

inline void* CountedAllocation(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
  return std::malloc(size ? size : 1);
}
}  // namespace bench

// GCC takes the free() of the inlined sized delete for a mismatch with a static initializer's
// new; the pairs below are consistent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = bench::CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = bench::CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return bench::CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return bench::CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
