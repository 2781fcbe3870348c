#include "engine/Object.h"

#include "engine/BlockPool.h"
#include "engine/TypeInfo.h"

namespace engine {

namespace detail {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINE_OBJECTS_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ENGINE_OBJECTS_ON_HEAP 1
#endif
#endif

// 16-byte classes up to 2 KiB (a game object, a transform, nearly every component); chunks from
// 64 KiB doubling to 1 MiB.
constexpr BlockPoolKind kObjects{16, 128, 64 * 1024, 1024 * 1024};

template <class T>
struct TokenAllocator {
  using value_type = T;
  TokenAllocator() = default;
  template <class U>
  TokenAllocator(const TokenAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateObject(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeObject(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const TokenAllocator&, const TokenAllocator<U>&) {
    return true;
  }
};

}  // namespace

#ifdef ENGINE_OBJECTS_ON_HEAP
void* AllocateObject(std::size_t bytes) { return ::operator new(bytes); }
void FreeObject(void* block, std::size_t bytes) noexcept { ::operator delete(block, bytes); }
std::shared_ptr<LifeToken> MakeLifeToken() { return std::make_shared<LifeToken>(); }
#else
void* AllocateObject(std::size_t bytes) { return TakeBlock(kObjects, kObjectPool, bytes); }
void FreeObject(void* block, std::size_t bytes) noexcept { GiveBlock(kObjects, kObjectPool, block, bytes); }
std::shared_ptr<LifeToken> MakeLifeToken() { return std::allocate_shared<LifeToken>(TokenAllocator<LifeToken>()); }
#endif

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
