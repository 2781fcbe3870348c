#include "engine/BlockPool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace engine::detail {

namespace {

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
  FreeBlock** free = nullptr;  // one list per class, made at first use
  char* cursor = nullptr;      // the unused rest of the current chunk
  std::size_t left = 0;
  std::size_t nextChunk = 0;

  void NewChunk(const BlockPoolKind& kind, std::size_t atLeast) {
    if (nextChunk == 0) nextChunk = kind.firstChunkBytes;
    const std::size_t bytes = std::max(nextChunk, atLeast);
    nextChunk = std::min(nextChunk * 2, kind.maxChunkBytes);
    cursor = static_cast<char*>(::operator new(bytes, std::align_val_t{kind.grain}));
    left = bytes;
    std::lock_guard lock(ChunksMutex());
    Chunks().push_back(cursor);
  }
};

Pool& ThreadPool(const BlockPoolKind& kind, int pool) {
  // Leaked on purpose: blocks may be given back during static destruction, after thread_local
  // objects with destructors would be gone.
  thread_local Pool* pools = new Pool[kPoolCount];
  Pool& p = pools[pool];
  if (!p.free) p.free = new FreeBlock*[kind.classes]();
  return p;
}

std::size_t ClassOf(const BlockPoolKind& kind, std::size_t bytes) { return (bytes + kind.grain - 1) / kind.grain - 1; }

}  // namespace

void* TakeBlock(const BlockPoolKind& kind, int pool, std::size_t bytes) {
  const std::size_t cls = ClassOf(kind, bytes);
  if (bytes == 0 || cls >= kind.classes) return ::operator new(bytes, std::align_val_t{kind.grain});
  Pool& p = ThreadPool(kind, pool);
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

void GiveBlock(const BlockPoolKind& kind, int pool, void* block, std::size_t bytes) noexcept {
  const std::size_t cls = ClassOf(kind, bytes);
  if (bytes == 0 || cls >= kind.classes) return ::operator delete(block, std::align_val_t{kind.grain});
  Pool& p = ThreadPool(kind, pool);
  auto* b = static_cast<FreeBlock*>(block);
  b->next = p.free[cls];
  p.free[cls] = b;
}

}  // namespace engine::detail
