#include "engine/BlockPool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace engine::detail {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

struct Kind {
  std::size_t grain;            // block sizes are multiples of this (a power of two, at least 16)
  std::size_t classes;          // larger blocks come from the heap
  std::size_t firstChunkBytes;  // later chunks double, up to maxChunkBytes
  std::size_t maxChunkBytes;
};
constexpr std::size_t kMaxClasses = 128;
constexpr Kind kKinds[] = {
    // Routine frames: 64-byte classes up to 1 KiB.
    {64, 16, 64 * 1024, 64 * 1024},
    // Objects, components, life tokens, grid cells: 16-byte classes up to 2 KiB.
    {16, 128, 64 * 1024, 1024 * 1024},
};
static_assert(std::size(kKinds) == static_cast<std::size_t>(BlockPool::Count));

struct FreeBlock {
  FreeBlock* next;
};

// Chunks are listed here so that they stay reachable (and so are not reported as leaks) after a
// thread ends.
std::mutex& ChunksMutex() {
  static std::mutex m;
  return m;
}
std::vector<void*>& Chunks() {
  static auto* chunks = new std::vector<void*>;
  return *chunks;
}

struct Pool {
  FreeBlock* free[kMaxClasses] = {};
  char* cursor = nullptr;  // the unused rest of the current chunk
  std::size_t left = 0;
  std::size_t nextChunk = 0;

  void NewChunk(const Kind& kind, std::size_t atLeast) {
    if (nextChunk == 0) nextChunk = kind.firstChunkBytes;
    const std::size_t bytes = std::max(nextChunk, atLeast);
    nextChunk = std::min(nextChunk * 2, kind.maxChunkBytes);
    cursor = static_cast<char*>(::operator new(bytes, std::align_val_t{kind.grain}));
    left = bytes;
    std::lock_guard lock(ChunksMutex());
    Chunks().push_back(cursor);
  }
};

// Trivially destructible, so still there for blocks given back during static destruction.
thread_local Pool pools[static_cast<std::size_t>(BlockPool::Count)];

}  // namespace

void* TakeBlock(BlockPool pool, std::size_t bytes) {
  const Kind& kind = kKinds[static_cast<std::size_t>(pool)];
  const std::size_t cls = (bytes + kind.grain - 1) / kind.grain - 1;
  if (!kPooled || bytes == 0 || cls >= kind.classes) return ::operator new(bytes, std::align_val_t{kind.grain});
  Pool& p = pools[static_cast<std::size_t>(pool)];
  if (FreeBlock* b = p.free[cls]) {
    p.free[cls] = b->next;
    return b;
  }
  const std::size_t size = (cls + 1) * kind.grain;
  if (p.left < size) p.NewChunk(kind, size);
  void* block = p.cursor;
  p.cursor += size;
  p.left -= size;
  return block;
}

void GiveBlock(BlockPool pool, void* block, std::size_t bytes) noexcept {
  const Kind& kind = kKinds[static_cast<std::size_t>(pool)];
  const std::size_t cls = (bytes + kind.grain - 1) / kind.grain - 1;
  if (!kPooled || bytes == 0 || cls >= kind.classes) return ::operator delete(block, std::align_val_t{kind.grain});
  Pool& p = pools[static_cast<std::size_t>(pool)];
  auto* b = static_cast<FreeBlock*>(block);
  b->next = p.free[cls];
  p.free[cls] = b;
}

}  // namespace engine::detail
