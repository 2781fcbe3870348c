#pragma once
// Small blocks of memory by size class, for things made and dropped in large numbers (routine
// frames, scene objects and their life tokens): a free list per class and a bump through large
// chunks, per thread, so that taking a block is a few instructions where the general heap takes
// a hundred or more, and a scene's objects lie together.
//
// A block may be given back on any thread (it joins that thread's lists). Chunks are never
// returned: a pool grows to the most blocks alive at once.
#include <cstddef>

namespace engine::detail {

/// One pool per kind of use: blocks of `grain` bytes times the class, up to `classes` classes;
/// larger requests go to the general heap.
struct BlockPoolKind {
  std::size_t grain;
  std::size_t classes;
  std::size_t firstChunkBytes;  // later chunks double, up to maxChunkBytes
  std::size_t maxChunkBytes;
};

/// The blocks come aligned to the grain (a power of two, at least 16).
void* TakeBlock(const BlockPoolKind& kind, int pool, std::size_t bytes);
void GiveBlock(const BlockPoolKind& kind, int pool, void* block, std::size_t bytes) noexcept;

/// Pools by number (each kind of use has its own, so its blocks lie together).
constexpr int kRoutineFramePool = 0;
constexpr int kObjectPool = 1;
constexpr int kPoolCount = 2;

}  // namespace engine::detail
