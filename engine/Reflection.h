#pragma once
// Field reflection. Each behaviour and record names its fields once, in its Reflect(FieldVisitor&)
// member, with `v.Field("name", member)`. Visitors then read or write the fields generically:
// the scene loader sets editor values from JSON, Instantiate copies a template's fields, and the
// automation driver and state dumps read them by path ("uiJobList[2].price").
//
// Scalar field types are listed once, in ScalarFieldTypes below: every visitor hook for them and
// the ScalarRef that generic visitors receive come from that list, and the type's JSON form
// (in Reflection.cpp) is all else a new type needs. The scene loader, copies, the driver and
// state dumps read and write every scalar through that one form.
#include <cstddef>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class GameObject;
class Transform;
class Component;

/// Members of an enum, for reading and writing it by name. Provide one per enum type with a
/// function `const engine::EnumInfo& EnumInfoOf(E)` found by argument-dependent lookup.
struct EnumInfo {
  std::string_view typeName;
  std::vector<std::pair<int, std::string_view>> members;
  std::string_view NameOf(int value) const;
  std::optional<int> ValueOf(std::string_view name) const;
};

class FieldVisitor;

class RecordField {
 public:
  virtual void Reflect(FieldVisitor& v) = 0;

 protected:
  ~RecordField() = default;
};

class ArrayField {
 public:
  virtual std::size_t Size() const = 0;
  virtual void Resize(std::size_t n) = 0;
  /// Visits element i as a field with an empty name.
  virtual void VisitElement(std::size_t i, FieldVisitor& v) = 0;

 protected:
  ~ArrayField() = default;
};

class RefField {
 public:
  virtual Object* Get() const = 0;
  /// Points the reference at `target`, or at the matching component of the object `target` is
  /// or belongs to. Returns false (and clears the reference) when there is no such component.
  virtual bool Set(Object* target) = 0;
  virtual const TypeInfo& TargetType() const = 0;

 protected:
  ~RefField() = default;
};

class EnumField {
 public:
  virtual int Get() const = 0;
  virtual void Set(int value) = 0;
  virtual const EnumInfo& Info() const = 0;

 protected:
  ~EnumField() = default;
};

/// Finds, on `target` or the object it belongs to, the object a reference of `want` accepts.
Object* ResolveRefTarget(Object* target, const TypeInfo& want);

/// A string-keyed map: a field whose entries are visited like the fields of a record, named by
/// their keys (so a path reads "prices.north", and JSON holds it as an object).
class MapField {
 public:
  /// The keys, in order.
  virtual std::vector<std::string> Keys() const = 0;
  virtual void Clear() = 0;
  /// Adds an entry with a default value unless the key is there already.
  virtual void Insert(const std::string& key) = 0;
  /// Visits the entry `key` as a field named `key`; false when there is none.
  virtual bool VisitEntry(const std::string& key, FieldVisitor& v) = 0;

 protected:
  ~MapField() = default;
};

template <class... Ts> struct TypeList {};

/// Every scalar field type. Adding one here (and giving it a JSON form in Reflection.cpp) is all
/// that a new field type takes.
using ScalarFieldTypes = TypeList<bool, int, std::int64_t, float, double, char16_t, std::string, std::u16string,
                                  Vector2, Vector3, Quaternion, Color>;

namespace detail {
template <class L> struct PointerVariant;
template <class... Ts> struct PointerVariant<TypeList<Ts...>> {
  using type = std::variant<Ts*...>;
};

// One overridable hook per scalar type; by default it hands the field to VisitScalar.
template <class T>
class ScalarHook {
 public:
  virtual ~ScalarHook() = default;
  virtual void Visit(std::string_view name, T& value);
};
template <class L> class ScalarHooks;
template <class... Ts>
class ScalarHooks<TypeList<Ts...>> : public ScalarHook<Ts>... {
 public:
  using ScalarHook<Ts>::Visit...;
};
}  // namespace detail

/// A scalar field of any of the ScalarFieldTypes.
using ScalarRef = detail::PointerVariant<ScalarFieldTypes>::type;

/// The JSON form of a scalar field (the form scene files, copies and the driver use).
nlohmann::json ScalarToJson(const ScalarRef& field);
/// Sets a scalar field from its JSON form; on a value of the wrong kind leaves the field as it
/// was and says what was expected.
bool ScalarFromJson(const ScalarRef& field, const nlohmann::json& value, std::string& error);

class FieldVisitor : public detail::ScalarHooks<ScalarFieldTypes> {
 public:
  template <class T> void Field(std::string_view name, T& value);

  // Every hook does nothing by default; a visitor overrides what it handles. A scalar reaches
  // its typed Visit hook (one per type in ScalarFieldTypes), which unless overridden passes it
  // on to VisitScalar, so a visitor that treats all scalars alike overrides that one.
  virtual void VisitScalar(std::string_view, const ScalarRef&) {}
  virtual void VisitEnum(std::string_view, EnumField&) {}
  virtual void VisitRef(std::string_view, RefField&) {}
  virtual void VisitRecord(std::string_view, RecordField&) {}
  virtual void VisitArray(std::string_view, ArrayField&) {}
  virtual void VisitMap(std::string_view, MapField&) {}
};

template <class T>
void detail::ScalarHook<T>::Visit(std::string_view name, T& value) {
  static_cast<FieldVisitor*>(this)->VisitScalar(name, ScalarRef(&value));
}

namespace detail {

template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<Ref<T>> : std::true_type {
  using Target = T;
};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <class T> struct IsStringMap : std::false_type {};
template <class T, class C, class A> struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T> concept IsRecord = requires(T& t, FieldVisitor& v) { t.Reflect(v); } && !std::is_base_of_v<Object, T>;

template <class T>
class RefFieldImpl final : public RefField {
 public:
  explicit RefFieldImpl(Ref<T>& ref) : ref_(ref) {}
  Object* Get() const override { return ref_.get(); }
  bool Set(Object* target) override {
    Object* resolved = target ? ResolveRefTarget(target, T::StaticType()) : nullptr;
    ref_ = Ref<T>(dynamic_cast<T*>(resolved));
    return resolved != nullptr || target == nullptr;
  }
  const TypeInfo& TargetType() const override { return T::StaticType(); }

 private:
  Ref<T>& ref_;
};

template <class E>
class EnumFieldImpl final : public EnumField {
 public:
  explicit EnumFieldImpl(E& e) : e_(e) {}
  int Get() const override { return static_cast<int>(e_); }
  void Set(int value) override { e_ = static_cast<E>(value); }
  const EnumInfo& Info() const override { return EnumInfoOf(E{}); }

 private:
  E& e_;
};

template <class R>
class RecordFieldImpl final : public RecordField {
 public:
  explicit RecordFieldImpl(R& r) : r_(r) {}
  void Reflect(FieldVisitor& v) override { r_.Reflect(v); }

 private:
  R& r_;
};

template <class V>
class ArrayFieldImpl final : public ArrayField {
 public:
  explicit ArrayFieldImpl(V& v) : v_(v) {}
  std::size_t Size() const override { return v_.size(); }
  void Resize(std::size_t n) override { v_.resize(n); }
  void VisitElement(std::size_t i, FieldVisitor& v) override {
    if constexpr (std::is_same_v<typename V::value_type, bool>) {
      bool b = v_[i];
      v.Field("", b);
      v_[i] = b;
    } else {
      v.Field("", v_[i]);
    }
  }

 private:
  V& v_;
};

template <class M>
class MapFieldImpl final : public MapField {
 public:
  explicit MapFieldImpl(M& m) : m_(m) {}
  std::vector<std::string> Keys() const override {
    std::vector<std::string> keys;
    keys.reserve(m_.size());
    for (auto& entry : m_) keys.push_back(entry.first);
    return keys;
  }
  void Clear() override { m_.clear(); }
  void Insert(const std::string& key) override { m_.try_emplace(key); }
  bool VisitEntry(const std::string& key, FieldVisitor& v) override {
    auto it = m_.find(key);
    if (it == m_.end()) return false;
    v.Field(key, it->second);
    return true;
  }

 private:
  M& m_;
};

}  // namespace detail

template <class T>
void FieldVisitor::Field(std::string_view name, T& value) {
  if constexpr (detail::IsRef<T>::value) {
    detail::RefFieldImpl<typename detail::IsRef<T>::Target> f(value);
    VisitRef(name, f);
  } else if constexpr (detail::IsVector<T>::value) {
    detail::ArrayFieldImpl<T> f(value);
    VisitArray(name, f);
  } else if constexpr (detail::IsStringMap<T>::value) {
    detail::MapFieldImpl<T> f(value);
    VisitMap(name, f);
  } else if constexpr (std::is_enum_v<T>) {
    detail::EnumFieldImpl<T> f(value);
    VisitEnum(name, f);
  } else if constexpr (detail::IsRecord<T>) {
    detail::RecordFieldImpl<T> f(value);
    VisitRecord(name, f);
  } else {
    Visit(name, value);
  }
}

/// The root of a reflected structure: a component, a record or a type's static fields.
using Reflector = std::function<void(FieldVisitor&)>;

/// How references are written to and read from JSON: scene files use object paths, copies use
/// the address of the object they point to.
struct RefCodec {
  std::function<nlohmann::json(Object*)> write;
  std::function<Object*(const nlohmann::json&)> read;
};

/// Writes every field into a JSON object.
nlohmann::json FieldsToJson(const Reflector& root, const RefCodec& refs);
/// Sets the fields named in `json`; unknown names and values of the wrong kind are reported to
/// `onError` (with the field path) and skipped.
void FieldsFromJson(const Reflector& root, const nlohmann::json& json, const RefCodec& refs,
                    const std::function<void(const std::string&)>& onError);

/// A reference as a binary field stream holds it: what it points at in terms the stream's
/// writer and reader agree on (indices, names), never an address. Kind 0 is "none".
struct RefCode {
  std::uint8_t kind = 0;
  std::uint32_t object = 0;
  std::int32_t component = -1;
  std::string_view name;
};
struct BinaryRefCodec {
  /// Nullopt when the reference cannot be written (the stream is then not written at all).
  std::function<std::optional<RefCode>(Object*)> write;
  /// Nullopt when the code names nothing (the stream is then damaged).
  std::function<std::optional<Object*>(const RefCode&)> read;
};

/// Appends every field, in the order Reflect visits them, to `out`: a stream that only the same
/// type's Reflect reads back. False when a reference cannot be written.
bool FieldsToBinary(const Reflector& root, const BinaryRefCodec& refs, std::string& out);
/// Sets every field from a stream FieldsToBinary wrote for the same type. False, with the
/// fields up to the fault set, when the stream is not such a stream.
bool FieldsFromBinary(const Reflector& root, std::string_view in, const BinaryRefCodec& refs);
/// True when `in` is a whole field stream (without knowing its type); each reference in it is
/// handed to `check`, which may refuse it.
bool CheckBinaryFields(std::string_view in, const std::function<bool(const RefCode&)>& check);

/// A JSON number as an int / a float. Nullopt, with the reason in `why` ("expected an integer",
/// "out of range ..."), for anything else: a number the type cannot hold is never cut down.
std::optional<int> IntFromJson(const nlohmann::json& j, std::string& why);
std::optional<float> FloatFromJson(const nlohmann::json& j, std::string& why);

/// Navigates a field path ("a", "a.b", "a[2].b"; a path may continue through a reference into
/// the referenced component's fields) and hands the field at its end to `leaf`. Returns false
/// when the path names nothing.
bool VisitFieldPath(const Reflector& root, std::string_view path, FieldVisitor& leaf);

}  // namespace engine
