#pragma once
// Base of every engine object (game objects and components) and the weak handle `Ref<T>`.
//
// Objects are owned by the engine and deleted at the end of the frame in which they were
// destroyed. Anything that keeps a reference across frames holds a Ref: it shares the object's
// life token, so it reads as empty once the object is gone instead of dangling.
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

class TypeInfo;

struct LifeToken {
  bool alive = true;
};

/// Thrown when code dereferences an empty reference; the engine's dispatch catches and logs it,
/// as it would any other script error.
class NullReferenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
/// Where objects and their life tokens are allocated: a pool of small blocks (see BlockPool.h),
/// so that a scene's hundreds of objects, components and tokens take a few instructions each and
/// lie together.
void* AllocateObject(std::size_t bytes);
void FreeObject(void* block, std::size_t bytes) noexcept;
std::shared_ptr<LifeToken> MakeLifeToken();
}  // namespace detail

class Object {
 public:
  Object() : token_(detail::MakeLifeToken()) {}
  static void* operator new(std::size_t bytes) { return detail::AllocateObject(bytes); }
  static void operator delete(void* block, std::size_t bytes) noexcept { detail::FreeObject(block, bytes); }
  // Over-aligned types keep the general heap's aligned forms.
  static void* operator new(std::size_t bytes, std::align_val_t align) { return ::operator new(bytes, align); }
  static void operator delete(void* block, std::align_val_t align) noexcept { ::operator delete(block, align); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { token_->alive = false; }

  /// False from the end of the frame in which the object was destroyed.
  bool Alive() const { return token_->alive; }
  /// True from the moment Destroy was asked for.
  bool DestroyRequested() const { return destroyRequested_; }
  const std::shared_ptr<LifeToken>& lifeToken() const { return token_; }
  static const TypeInfo& StaticType();
  virtual const TypeInfo& GetType() const = 0;

 private:
  friend class Engine;
  std::shared_ptr<LifeToken> token_;
  bool destroyRequested_ = false;
};

/// A weak handle to an engine object of type T (GameObject or a component type).
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) : ptr_(object), token_(object ? object->lifeToken() : nullptr) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(other.get()) {}

  T* get() const { return (token_ && token_->alive) ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return &Deref(); }
  T& operator*() const { return Deref(); }
  void reset() { *this = Ref(); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  T& Deref() const {
    T* p = get();
    if (!p) throw NullReferenceError("reference to a missing or destroyed object");
    return *p;
  }
  T* ptr_ = nullptr;
  std::shared_ptr<LifeToken> token_;
};

}  // namespace engine
