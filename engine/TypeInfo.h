#pragma once
// Run-time type descriptions of engine objects: the name, the base type, a factory, the methods
// that can be called by name (scene-bound handlers, SendMessage, Invoke) and which lifecycle
// callbacks a behaviour overrides, so the engine only dispatches what a type uses.
//
// A component class declares itself with ENGINE_TYPE(Class, Base) in its body and defines the
// description in its .cpp with ENGINE_DEFINE_TYPE(Class). Optional static members the
// description picks up:
//   static void Describe(engine::TypeBuilder<Class>&)   methods callable by name
//   static void ReflectStatic(engine::FieldVisitor&)    static fields, for tools and the driver
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/Math.h"

namespace engine {

class Object;
class Component;
class GameObject;
class FieldVisitor;

/// An argument passed to a method called by name. Handlers bound in a scene receive the object
/// that raised the event (the pressed button) as a GameObject*.
using MethodArg = std::variant<std::monostate, bool, int, float, std::string, Vector2, GameObject*>;

struct MethodInfo {
  std::string name;
  std::function<void(Object&, const MethodArg&)> invoke;
};

enum Callback : uint32_t {
  kCbUpdate = 1u << 0,
  kCbLateUpdate = 1u << 1,
  kCbFixedUpdate = 1u << 2,
  kCbTrigger = 1u << 3,
  kCbVisibility = 1u << 4,
  kCbApplication = 1u << 5,
};

class TypeInfo {
 public:
  std::string name;
  const TypeInfo* base = nullptr;
  std::unique_ptr<Component> (*create)() = nullptr;  // null for abstract types
  void (*reflectStatic)(FieldVisitor&) = nullptr;
  uint32_t callbacks = 0;
  std::vector<MethodInfo> methods;

  bool IsA(const TypeInfo& other) const {
    for (const TypeInfo* t = this; t; t = t->base)
      if (t == &other) return true;
    return false;
  }
  /// Searches this type and its bases.
  const MethodInfo* FindMethod(std::string_view methodName) const;
};

/// Registry of types by name, filled by the content layer at start-up.
class Types {
 public:
  static void Register(const TypeInfo& type);
  static const TypeInfo* Find(std::string_view name);
  static std::vector<const TypeInfo*> All();
  template <class T> static void Add() { Register(T::StaticType()); }
};

namespace detail {
// By value: a handler taking `const std::string&` must not bind to a temporary that is gone.
template <class T> std::remove_cvref_t<T> ArgAs(const MethodArg& arg) {
  using V = std::remove_cvref_t<T>;
  if (const V* v = std::get_if<V>(&arg)) return *v;
  if constexpr (std::is_arithmetic_v<V>) {
    if (auto* b = std::get_if<bool>(&arg)) return static_cast<V>(*b);
    if (auto* i = std::get_if<int>(&arg)) return static_cast<V>(*i);
    if (auto* f = std::get_if<float>(&arg)) return static_cast<V>(*f);
  }
  return V{};
}
}  // namespace detail

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}
  template <class C>
  TypeBuilder& Method(std::string name, void (C::*fn)()) {
    info_.methods.push_back({std::move(name), [fn](Object& o, const MethodArg&) { (static_cast<T&>(o).*fn)(); }});
    return *this;
  }
  template <class C, class A>
  TypeBuilder& Method(std::string name, void (C::*fn)(A)) {
    info_.methods.push_back({std::move(name), [fn](Object& o, const MethodArg& arg) {
                               (static_cast<T&>(o).*fn)(detail::ArgAs<A>(arg));
                             }});
    return *this;
  }

 private:
  TypeInfo& info_;
};

namespace detail {
template <class T> concept HasDescribe = requires(TypeBuilder<T>& b) { T::Describe(b); };
template <class T> concept HasReflectStatic = requires(FieldVisitor& v) { T::ReflectStatic(v); };
template <class T> uint32_t CallbackMask();  // defined in Behaviour.h for behaviours

template <class T>
TypeInfo MakeTypeInfo(const char* name, const TypeInfo* base) {
  TypeInfo info;
  info.name = name;
  info.base = base;
  if constexpr (std::is_base_of_v<Component, T> && !std::is_abstract_v<T> &&
                std::is_default_constructible_v<T>)
    info.create = []() -> std::unique_ptr<Component> { return std::make_unique<T>(); };
  if constexpr (HasReflectStatic<T>) info.reflectStatic = &T::ReflectStatic;
  info.callbacks = CallbackMask<T>();
  if constexpr (HasDescribe<T>) {
    TypeBuilder<T> builder(info);
    T::Describe(builder);
  }
  return info;
}
}  // namespace detail

}  // namespace engine

#define ENGINE_TYPE(Class, Base)                                       \
 public:                                                               \
  using Super = Base;                                                  \
  static const ::engine::TypeInfo& StaticType();                       \
  const ::engine::TypeInfo& GetType() const override { return StaticType(); } \
                                                                       \
 private:

#define ENGINE_DEFINE_TYPE(Class)                                                      \
  const ::engine::TypeInfo& Class::StaticType() {                                      \
    static const ::engine::TypeInfo info =                                             \
        ::engine::detail::MakeTypeInfo<Class>(#Class, &Class::Super::StaticType());    \
    return info;                                                                       \
  }
