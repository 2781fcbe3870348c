#pragma once
// Small blocks of memory by size class, for things made and dropped in large numbers (routine
// frames, scene objects and their life tokens, the physics grid's cells): a free list per class
// and a bump through large chunks, per thread, so that taking a block is a few instructions
// where the general heap takes a hundred or more, and what a scene makes lies together.
//
// A block may be given back on any thread (it joins that thread's lists). Chunks are never
// returned: a pool grows to the most blocks alive at once. The sanitizer builds take every block
// from the general heap, whose checks then see each one.
#include <cstddef>

namespace engine::detail {

/// Pools by use, each with its own chunks so that its blocks lie together.
enum class BlockPool { RoutineFrames, Objects, Count };

/// A block of at least `bytes`, aligned to 16 bytes (64 for routine frames); one too large for
/// the pool's classes comes from the general heap.
void* TakeBlock(BlockPool pool, std::size_t bytes);
/// Gives back a block taken from the same pool with the same size.
void GiveBlock(BlockPool pool, void* block, std::size_t bytes) noexcept;

/// A standard allocator over a pool, for containers whose elements come and go with a scene.
template <class T, BlockPool Pool = BlockPool::Objects>
struct BlockAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = BlockAllocator<U, Pool>;
  };
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U, Pool>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(TakeBlock(Pool, n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { GiveBlock(Pool, p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const BlockAllocator&, const BlockAllocator<U, Pool>&) {
    return true;
  }
};

}  // namespace engine::detail
