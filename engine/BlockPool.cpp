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
  unsigned shift;               // block sizes are multiples of 1 << shift (at least 16)
  std::size_t classes;          // larger blocks come from the heap
  std::size_t firstChunkBytes;  // later chunks double, up to maxChunkBytes
  std::size_t maxChunkBytes;
  std::size_t grain() const { return std::size_t{1} << shift; }
};
constexpr std::size_t kMaxClasses = 128;
constexpr Kind kKinds[] = {
    // Routine frames: 64-byte classes up to 1 KiB.
    {6, 16, 64 * 1024, 64 * 1024},
    // Objects, components, life tokens, grid cells: 16-byte classes up to 2 KiB.
    {4, 128, 64 * 1024, 1024 * 1024},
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

  // Out of line, so that taking a listed block stays a few instructions.
  [[gnu::noinline]] void* TakeFresh(const Kind& kind, std::size_t cls) {
    const std::size_t size = (cls + 1) << kind.shift;
    if (left < size) {
      if (nextChunk == 0) nextChunk = kind.firstChunkBytes;
      const std::size_t bytes = std::max(nextChunk, size);
      nextChunk = std::min(nextChunk * 2, kind.maxChunkBytes);
      cursor = static_cast<char*>(::operator new(bytes, std::align_val_t{kind.grain()}));
      left = bytes;
      std::lock_guard lock(ChunksMutex());
      Chunks().push_back(cursor);
    }
    void* block = cursor;
    cursor += size;
    left -= size;
    return block;
  }
};

// Trivially destructible, so still there for blocks given back during static destruction.
thread_local Pool pools[static_cast<std::size_t>(BlockPool::Count)];

}  // namespace

void* TakeBlock(BlockPool pool, std::size_t bytes) {
  const Kind& kind = kKinds[static_cast<std::size_t>(pool)];
  const std::size_t cls = (bytes - 1) >> kind.shift;  // 0 wraps round to a class too large
  if (!kPooled || cls >= kind.classes) return ::operator new(bytes, std::align_val_t{kind.grain()});
  Pool& p = pools[static_cast<std::size_t>(pool)];
  if (FreeBlock* b = p.free[cls]) [[likely]] {
    p.free[cls] = b->next;
    return b;
  }
  return p.TakeFresh(kind, cls);
}

void GiveBlock(BlockPool pool, void* block, std::size_t bytes) noexcept {
  const Kind& kind = kKinds[static_cast<std::size_t>(pool)];
  const std::size_t cls = (bytes - 1) >> kind.shift;
  if (!kPooled || cls >= kind.classes) return ::operator delete(block, std::align_val_t{kind.grain()});
  Pool& p = pools[static_cast<std::size_t>(pool)];
  auto* b = static_cast<FreeBlock*>(block);
  b->next = p.free[cls];
  p.free[cls] = b;
}

}  // namespace engine::detail
