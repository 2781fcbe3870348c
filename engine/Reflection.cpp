#include "engine/Reflection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "engine/GameObject.h"

namespace engine {

using nlohmann::json;

std::string_view EnumInfo::NameOf(int value) const {
  for (auto& [v, n] : members)
    if (v == value) return n;
  return {};
}

std::optional<int> EnumInfo::ValueOf(std::string_view name) const {
  for (auto& [v, n] : members)
    if (n == name) return v;
  return std::nullopt;
}

Object* ResolveRefTarget(Object* target, const TypeInfo& want) {
  if (!target) return nullptr;
  if (target->GetType().IsA(want)) return target;
  GameObject* go = dynamic_cast<GameObject*>(target);
  if (!go)
    if (auto* c = dynamic_cast<Component*>(target)) go = &c->gameObject();
  if (!go) return nullptr;
  if (want.IsA(GameObject::StaticType())) return go;
  if (want.IsA(Component::StaticType())) return go->GetComponent(want);
  return nullptr;
}

namespace {

json Vec(const float* v, int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back(v[i]);
  return a;
}

// Collects the names of the fields a structure has.
class FieldNames final : public FieldVisitor {
 public:
  std::vector<std::string> names;
  void Visit(std::string_view n, bool&) override { names.emplace_back(n); }
  void Visit(std::string_view n, int&) override { names.emplace_back(n); }
  void Visit(std::string_view n, float&) override { names.emplace_back(n); }
  void Visit(std::string_view n, double&) override { names.emplace_back(n); }
  void Visit(std::string_view n, std::string&) override { names.emplace_back(n); }
  void Visit(std::string_view n, Vector2&) override { names.emplace_back(n); }
  void Visit(std::string_view n, Vector3&) override { names.emplace_back(n); }
  void Visit(std::string_view n, Quaternion&) override { names.emplace_back(n); }
  void Visit(std::string_view n, Color&) override { names.emplace_back(n); }
  void VisitEnum(std::string_view n, EnumField&) override { names.emplace_back(n); }
  void VisitRef(std::string_view n, RefField&) override { names.emplace_back(n); }
  void VisitRecord(std::string_view n, RecordField&) override { names.emplace_back(n); }
  void VisitArray(std::string_view n, ArrayField&) override { names.emplace_back(n); }
};

// Reports the keys of `in` that name no field of the structure `reflect` visits.
void ReportUnknownNames(const std::function<void(FieldVisitor&)>& reflect, const json& in, const std::string& prefix,
                        const std::function<void(const std::string&)>& onError) {
  if (!onError) return;
  FieldNames names;
  reflect(names);
  for (auto& [key, value] : in.items())
    if (std::find(names.names.begin(), names.names.end(), key) == names.names.end())
      onError(prefix + key + ": no such field");
}

// Writes each visited field into a JSON object (or, for array elements, appends to an array).
class JsonWriter final : public FieldVisitor {
 public:
  JsonWriter(json& out, const RefCodec& refs) : out_(out), refs_(refs) {}

  void Visit(std::string_view n, bool& v) override { Put(n, v); }
  void Visit(std::string_view n, int& v) override { Put(n, v); }
  void Visit(std::string_view n, float& v) override { Put(n, v); }
  void Visit(std::string_view n, double& v) override { Put(n, v); }
  void Visit(std::string_view n, std::string& v) override { Put(n, v); }
  void Visit(std::string_view n, Vector2& v) override { Put(n, Vec(&v.x, 2)); }
  void Visit(std::string_view n, Vector3& v) override { Put(n, Vec(&v.x, 3)); }
  void Visit(std::string_view n, Quaternion& v) override { Put(n, json::array({v.x, v.y, v.z, v.w})); }
  void Visit(std::string_view n, Color& v) override { Put(n, json::array({v.r, v.g, v.b, v.a})); }
  void VisitEnum(std::string_view n, EnumField& f) override {
    std::string_view name = f.Info().NameOf(f.Get());
    if (name.empty())
      Put(n, f.Get());
    else
      Put(n, std::string(name));
  }
  void VisitRef(std::string_view n, RefField& f) override { Put(n, refs_.write(f.Get())); }
  void VisitRecord(std::string_view n, RecordField& f) override {
    json sub = json::object();
    JsonWriter w(sub, refs_);
    f.Reflect(w);
    Put(n, std::move(sub));
  }
  void VisitArray(std::string_view n, ArrayField& f) override {
    json arr = json::array();
    JsonWriter w(arr, refs_);
    for (std::size_t i = 0; i < f.Size(); ++i) f.VisitElement(i, w);
    Put(n, std::move(arr));
  }

 private:
  void Put(std::string_view n, json value) {
    if (out_.is_array())
      out_.push_back(std::move(value));
    else
      out_[std::string(n)] = std::move(value);
  }
  json& out_;
  const RefCodec& refs_;
};

// Sets each visited field that the JSON object names. Array elements read from an array cursor.
class JsonReader final : public FieldVisitor {
 public:
  JsonReader(const json& in, const RefCodec& refs, const std::function<void(const std::string&)>& onError,
             std::string prefix)
      : in_(in), refs_(refs), onError_(onError), prefix_(std::move(prefix)) {}

  const json* element = nullptr;  // set when reading one array element

  void Visit(std::string_view n, bool& v) override { Scalar(n, v); }
  void Visit(std::string_view n, int& v) override {
    if (const json* j = Get(n)) {
      std::string why;
      if (j->is_boolean())
        v = j->get<bool>();
      else if (std::optional<int> i = IntFromJson(*j, why))
        v = *i;
      else
        Error(n, why);
    }
  }
  void Visit(std::string_view n, float& v) override {
    if (const json* j = Get(n)) {
      std::string why;
      if (std::optional<float> f = FloatFromJson(*j, why))
        v = *f;
      else
        Error(n, why);
    }
  }
  void Visit(std::string_view n, double& v) override { Number(n, v); }
  void Visit(std::string_view n, std::string& v) override {
    if (const json* j = Get(n)) {
      if (j->is_string())
        v = j->get<std::string>();
      else
        Error(n, "expected a text");
    }
  }
  void Visit(std::string_view n, Vector2& v) override { Floats(n, &v.x, 2); }
  void Visit(std::string_view n, Vector3& v) override { Floats(n, &v.x, 3); }
  void Visit(std::string_view n, Quaternion& v) override {
    float f[4] = {v.x, v.y, v.z, v.w};
    if (Floats(n, f, 4)) v = Quaternion(f[3], f[0], f[1], f[2]);
  }
  void Visit(std::string_view n, Color& v) override {
    const json* j = Get(n);
    if (!j) return;
    if (j->is_string()) {
      // "#RRGGBB" or "#RRGGBBAA"
      std::string s = j->get<std::string>();
      unsigned value = 0;
      if (s.size() == 7 || s.size() == 9) {
        auto r = std::from_chars(s.data() + 1, s.data() + s.size(), value, 16);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
          if (s.size() == 7) value = (value << 8) | 0xFF;
          v = {((value >> 24) & 0xFF) / 255.f, ((value >> 16) & 0xFF) / 255.f, ((value >> 8) & 0xFF) / 255.f,
               (value & 0xFF) / 255.f};
          return;
        }
      }
      Error(n, "expected a colour \"#RRGGBB\"");
      return;
    }
    float f[4] = {v.r, v.g, v.b, v.a};
    if (j->is_array() && j->size() == 3) f[3] = 1;
    if (FloatsFrom(*j, n, f, j->is_array() && j->size() == 3 ? 3 : 4)) v = {f[0], f[1], f[2], f[3]};
  }
  void VisitEnum(std::string_view n, EnumField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (j->is_number_integer()) {
      std::string why;
      if (std::optional<int> i = IntFromJson(*j, why))
        f.Set(*i);
      else
        Error(n, why);
    } else if (j->is_string()) {
      if (auto v = f.Info().ValueOf(j->get<std::string>()))
        f.Set(*v);
      else
        Error(n, "no member \"" + j->get<std::string>() + "\" in " + std::string(f.Info().typeName));
    } else {
      Error(n, "expected an enum member");
    }
  }
  void VisitRef(std::string_view n, RefField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (j->is_null()) {
      f.Set(nullptr);
      return;
    }
    Object* target = refs_.read(*j);
    if (!target) {
      // Only a text is shown as it stands: anything else could be nested without end.
      Error(n, j->is_string() ? "reference " + j->dump() + " names nothing" : "expected a reference text");
      f.Set(nullptr);
      return;
    }
    if (!f.Set(target)) Error(n, "reference " + j->dump() + " has no " + f.TargetType().name);
  }
  void VisitRecord(std::string_view n, RecordField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (!j->is_object()) {
      Error(n, "expected an object");
      return;
    }
    ReportUnknownNames([&f](FieldVisitor& v) { f.Reflect(v); }, *j, Path(n) + ".", onError_);
    JsonReader r(*j, refs_, onError_, Path(n) + ".");
    f.Reflect(r);
  }
  void VisitArray(std::string_view n, ArrayField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (!j->is_array()) {
      Error(n, "expected an array");
      return;
    }
    f.Resize(j->size());
    for (std::size_t i = 0; i < j->size(); ++i) {
      JsonReader r(json::object(), refs_, onError_, Path(n) + "[" + std::to_string(i) + "]");
      r.element = &(*j)[i];
      f.VisitElement(i, r);
    }
  }

 private:
  const json* Get(std::string_view n) const {
    if (element) return n.empty() ? element : nullptr;
    if (!in_.is_object()) return nullptr;
    auto it = in_.find(std::string(n));
    return it == in_.end() ? nullptr : &*it;
  }
  std::string Path(std::string_view n) const { return element ? prefix_ : prefix_ + std::string(n); }
  void Error(std::string_view n, const std::string& what) const {
    if (onError_) onError_(Path(n) + ": " + what);
  }
  template <class T> void Scalar(std::string_view n, T& v) {
    if (const json* j = Get(n)) {
      if (j->is_boolean())
        v = j->get<T>();
      else
        Error(n, "expected true or false");
    }
  }
  template <class T> void Number(std::string_view n, T& v) {
    if (const json* j = Get(n)) {
      if (j->is_number())
        v = j->get<T>();
      else
        Error(n, "expected a number");
    }
  }
  bool Floats(std::string_view n, float* out, int count) {
    const json* j = Get(n);
    return j && FloatsFrom(*j, n, out, count);
  }
  bool FloatsFrom(const json& j, std::string_view n, float* out, int count) {
    if (!j.is_array() || static_cast<int>(j.size()) != count) {
      Error(n, "expected " + std::to_string(count) + " numbers");
      return false;
    }
    float read[4] = {};
    for (int i = 0; i < count; ++i) {
      std::string why;
      std::optional<float> f = j[i].is_number() ? FloatFromJson(j[i], why) : std::nullopt;
      if (!f) {
        Error(n, "expected " + std::to_string(count) + " numbers" + (why.empty() ? "" : " (" + why + ")"));
        return false;
      }
      read[i] = *f;
    }
    std::copy(read, read + count, out);
    return true;
  }

  const json& in_;
  const RefCodec& refs_;
  const std::function<void(const std::string&)>& onError_;
  std::string prefix_;
};

// Follows a field path; on its last segment hands the field to the leaf visitor.
class PathVisitor final : public FieldVisitor {
 public:
  PathVisitor(std::vector<std::string> segments, FieldVisitor& leaf) : segs_(std::move(segments)), leaf_(leaf) {}
  bool found = false;

  void Visit(std::string_view n, bool& v) override { Leaf(n, v); }
  void Visit(std::string_view n, int& v) override { Leaf(n, v); }
  void Visit(std::string_view n, float& v) override { Leaf(n, v); }
  void Visit(std::string_view n, double& v) override { Leaf(n, v); }
  void Visit(std::string_view n, std::string& v) override { Leaf(n, v); }
  void Visit(std::string_view n, Vector2& v) override { Leaf(n, v); }
  void Visit(std::string_view n, Vector3& v) override { Leaf(n, v); }
  void Visit(std::string_view n, Quaternion& v) override { Leaf(n, v); }
  void Visit(std::string_view n, Color& v) override { Leaf(n, v); }
  void VisitEnum(std::string_view n, EnumField& f) override {
    if (AtLeaf(n)) {
      found = true;
      leaf_.VisitEnum(n, f);
    }
  }
  void VisitRef(std::string_view n, RefField& f) override {
    if (!Matches(n)) return;
    if (pos_ + 1 == segs_.size()) {
      found = true;
      leaf_.VisitRef(n, f);
      return;
    }
    // Continue into the referenced component's fields.
    auto* c = dynamic_cast<Component*>(f.Get());
    if (!c) return;
    ++pos_;
    c->Reflect(*this);
    --pos_;
  }
  void VisitRecord(std::string_view n, RecordField& f) override {
    if (!Matches(n)) return;
    if (pos_ + 1 == segs_.size()) {
      found = true;
      leaf_.VisitRecord(n, f);
      return;
    }
    ++pos_;
    f.Reflect(*this);
    --pos_;
  }
  void VisitArray(std::string_view n, ArrayField& f) override {
    if (!Matches(n)) return;
    if (pos_ + 1 == segs_.size()) {
      found = true;
      leaf_.VisitArray(n, f);
      return;
    }
    const std::string& idx = segs_[pos_ + 1];
    if (idx.size() < 3 || idx.front() != '[' || idx.back() != ']') return;
    std::size_t i = 0;
    auto r = std::from_chars(idx.data() + 1, idx.data() + idx.size() - 1, i);
    if (r.ec != std::errc() || i >= f.Size()) return;
    if (pos_ + 2 == segs_.size()) {
      found = true;
      f.VisitElement(i, leaf_);
      return;
    }
    // The element is visited with an empty name; it stands at the index segment.
    std::size_t saved = pos_;
    ++pos_;
    elementNext_ = true;
    f.VisitElement(i, *this);
    elementNext_ = false;
    pos_ = saved;
  }

 private:
  bool Matches(std::string_view n) {
    if (elementNext_ && n.empty()) {
      elementNext_ = false;
      return true;
    }
    return pos_ < segs_.size() && segs_[pos_] == n;
  }
  bool AtLeaf(std::string_view n) { return Matches(n) && pos_ + 1 == segs_.size(); }
  template <class T> void Leaf(std::string_view n, T& v) {
    if (AtLeaf(n)) {
      found = true;
      leaf_.Field(n, v);
    }
  }

  std::vector<std::string> segs_;
  std::size_t pos_ = 0;
  bool elementNext_ = false;
  FieldVisitor& leaf_;
};

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : path) {
    if (ch == '.') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (ch == '[') {
      if (!cur.empty()) out.push_back(cur);
      cur = "[";
    } else if (ch == ']') {
      cur += ']';
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

json FieldsToJson(const Reflector& root, const RefCodec& refs) {
  json out = json::object();
  JsonWriter w(out, refs);
  root(w);
  return out;
}

std::optional<int> IntFromJson(const json& j, std::string& why) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  auto outOfRange = [&](const std::string& shown) {
    why = "out of range for an integer (" + shown + ")";
    return std::nullopt;
  };
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMax)) return outOfRange(std::to_string(u));
    return static_cast<int>(u);
  }
  if (j.is_number_integer()) {
    const auto i = j.get<std::int64_t>();
    if (i < kMin || i > kMax) return outOfRange(std::to_string(i));
    return static_cast<int>(i);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) {
      if (d < kMin || d > kMax) return outOfRange(j.dump());
      return static_cast<int>(d);
    }
  }
  why = "expected an integer";
  return std::nullopt;
}

std::optional<float> FloatFromJson(const json& j, std::string& why) {
  if (!j.is_number()) {
    why = "expected a number";
    return std::nullopt;
  }
  const double d = j.get<double>();
  if (std::isfinite(d) && std::abs(d) > std::numeric_limits<float>::max()) {
    why = "out of range for a float (" + j.dump() + ")";
    return std::nullopt;
  }
  return static_cast<float>(d);
}

void FieldsFromJson(const Reflector& root, const json& in, const RefCodec& refs,
                    const std::function<void(const std::string&)>& onError) {
  if (!in.is_object()) {
    if (onError) onError("fields: expected an object");
    return;
  }
  ReportUnknownNames(root, in, "", onError);
  JsonReader r(in, refs, onError, "");
  root(r);
}

bool VisitFieldPath(const Reflector& root, std::string_view path, FieldVisitor& leaf) {
  std::vector<std::string> segs = SplitPath(path);
  if (segs.empty()) return false;
  PathVisitor p(std::move(segs), leaf);
  root(p);
  return p.found;
}

}  // namespace engine
