/*
 * Supplies the pool-backed allocation behind Object and the root type record.
 */
#include "engine/Object.h"

#include "engine/BlockPool.h"
#include "engine/TypeInfo.h"

namespace engine {

namespace detail {

void* AllocateObject(std::size_t bytes) { return TakeBlock(BlockPool::Objects, bytes); }
// Object's virtual destructor makes bytes the size of the derived type, the same that
// AllocateObject was given.
void FreeObject(void* block, std::size_t bytes) noexcept { GiveBlock(BlockPool::Objects, block, bytes); }
std::shared_ptr<LifeToken> MakeLifeToken() { return std::allocate_shared<LifeToken>(BlockAllocator<LifeToken>()); }

}  // namespace detail

const TypeInfo& Object::StaticType() {
  static const TypeInfo info = [] {
    TypeInfo t;
    t.name = "Object";
    return t;
  }();
  return info;
}

}  // namespace engine
