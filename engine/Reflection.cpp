/*
 * Moves the fields of reflected structures to and from JSON and a tagged binary stream, and finds
 * a single field by its path. Each entry point that takes a Reflector hands it a visitor, which is
 * called back with the fields; records, arrays and maps lead the visitor further in. The readers
 * set fields as they go, so a failure part way leaves the earlier ones changed. CheckBinaryFields
 * walks a binary stream without a structure, so a caller can have it checked before
 * FieldsFromBinary touches anything.
 */
#include "engine/Reflection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/ByteStream.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Utf16.h"

namespace engine {

using nlohmann::json;

// The first member listed with the value wins when several share it. The empty view means no name,
// which JsonWriter takes as a sign to write the number.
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

// An object that already is of the wanted type is returned as it stands. Otherwise the search goes
// through its game object: a component leads to the object it sits on, and that object to itself
// or to its component of the wanted type. A reference to one component can thus resolve to another
// component on the same object.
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

// The JSON form of each scalar field type -------------------------------------------------------
// One writer and one reader per type in ScalarFieldTypes. A reader leaves the value alone and
// says what it expected when the JSON is of the wrong kind.

json ToJson(bool v) { return v; }
json ToJson(int v) { return v; }
json ToJson(std::int64_t v) { return v; }
// json holds the float widened to a double, which is exact: 0.1f is written as 0.10000000149011612
// and narrows back to the same float.
json ToJson(float v) { return v; }
json ToJson(double v) { return v; }
// A character is a one-character text; the character 0 (none) is the empty text.
json ToJson(char16_t v) { return v == 0 ? std::string() : Utf16ToUtf8(std::u16string(1, v)); }
json ToJson(const std::string& v) { return v; }
json ToJson(const std::u16string& v) { return Utf16ToUtf8(v); }
json ToJson(const Vector2& v) { return json::array({v.x, v.y}); }
json ToJson(const Vector3& v) { return json::array({v.x, v.y, v.z}); }
json ToJson(const Quaternion& v) { return json::array({v.x, v.y, v.z, v.w}); }
json ToJson(const Color& v) { return json::array({v.r, v.g, v.b, v.a}); }

// The messages are put together only on failure: every vector of a scene passes through here.
bool FloatsFrom(const json& j, float* out, int count, std::string& error) {
  auto expected = [count] { return "expected " + std::to_string(count) + " numbers"; };
  if (!j.is_array() || static_cast<int>(j.size()) != count) return error = expected(), false;
  // Four is the largest count a caller passes. The numbers are gathered here and copied out only
  // once all have been read, so a bad third number leaves out untouched.
  float read[4] = {};
  for (int i = 0; i < count; ++i) {
    std::string why;
    // The reason stays empty for an element that is no number; a number too large for a float
    // fills it, and the message becomes, say, "expected 3 numbers (out of range for a float
    // (1e+300))".
    std::optional<float> f = j[i].is_number() ? FloatFromJson(j[i], why) : std::nullopt;
    if (!f) {
      error = expected();
      if (!why.empty()) error += " (" + why + ")";
      return false;
    }
    read[i] = *f;
  }
  std::copy(read, read + count, out);
  return true;
}

bool FromJson(const json& j, bool& v, std::string& error) {
  if (!j.is_boolean()) return error = "expected true or false", false;
  v = j.get<bool>();
  return true;
}
template <class I>
bool IntegerFromJson(const json& j, I& v, std::string& error) {
  if (j.is_boolean()) {
    v = j.get<bool>() ? 1 : 0;
    return true;
  }
  // Unsigned goes first because is_number_integer is true for unsigned values too; read as signed,
  // a value above 2^63 - 1 would turn negative instead of being refused.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return error = "integer out of range", false;
    v = static_cast<I>(u);
    return true;
  }
  if (j.is_number_integer()) {
    auto i = j.get<std::int64_t>();
    if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max())
      return error = "integer out of range", false;
    v = static_cast<I>(i);
    return true;
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // Whole numbers written with a point; 2^63 itself is already out of range.
    if (d >= static_cast<double>(std::numeric_limits<I>::min()) && d < -static_cast<double>(std::numeric_limits<I>::min()) &&
        d == static_cast<double>(static_cast<I>(d))) {
      // 3.0 gets here, 3.5 does not, because its cast gives 3. The range is tested before the
      // cast, which is undefined for a double the integer can't hold; the upper bound is the
      // negated minimum because 2^63 is exact as a double and 2^63 - 1 is not.
      v = static_cast<I>(d);
      return true;
    }
  }
  error = "expected an integer";
  return false;
}
bool FromJson(const json& j, int& v, std::string& error) {
  // IntFromJson refuses true and false, so they are turned into 1 and 0 before it is asked.
  if (j.is_boolean()) return v = j.get<bool>() ? 1 : 0, true;
  std::optional<int> i = IntFromJson(j, error);
  if (i) v = *i;
  return i.has_value();
}
bool FromJson(const json& j, std::int64_t& v, std::string& error) { return IntegerFromJson(j, v, error); }
template <class F>
bool NumberFromJson(const json& j, F& v, std::string& error) {
  if (!j.is_number()) return error = "expected a number", false;
  v = j.get<F>();
  return true;
}
bool FromJson(const json& j, float& v, std::string& error) {
  std::optional<float> f = FloatFromJson(j, error);
  if (f) v = *f;
  return f.has_value();
}
bool FromJson(const json& j, double& v, std::string& error) { return NumberFromJson(j, v, error); }
bool FromJson(const json& j, std::string& v, std::string& error) {
  if (!j.is_string()) return error = "expected a text", false;
  v = j.get<std::string>();
  return true;
}
bool FromJson(const json& j, std::u16string& v, std::string& error) {
  if (!j.is_string()) return error = "expected a text", false;
  auto text = Utf8ToUtf16(j.get_ref<const std::string&>());
  if (!text) return error = "expected a text in UTF-8", false;
  v = std::move(*text);
  return true;
}
bool FromJson(const json& j, char16_t& v, std::string& error) {
  std::u16string text;
  // The size counts UTF-16 units, so a character that needs a surrogate pair is refused along with
  // longer texts.
  if (!FromJson(j, text, error) || text.size() > 1) return error = "expected a text of one character", false;
  v = text.empty() ? u'\0' : text[0];
  return true;
}
bool FromJson(const json& j, Vector2& v, std::string& error) {
  float f[2];
  if (!FloatsFrom(j, f, 2, error)) return false;
  v = {f[0], f[1]};
  return true;
}
bool FromJson(const json& j, Vector3& v, std::string& error) {
  float f[3];
  if (!FloatsFrom(j, f, 3, error)) return false;
  v = {f[0], f[1], f[2]};
  return true;
}
bool FromJson(const json& j, Quaternion& v, std::string& error) {
  float f[4];
  if (!FloatsFrom(j, f, 4, error)) return false;
  // The array holds w last, but the constructor takes it first.
  v = Quaternion(f[3], f[0], f[1], f[2]);
  return true;
}
bool FromJson(const json& j, Color& v, std::string& error) {
  if (j.is_string()) {
    // "#RRGGBB" or "#RRGGBBAA"
    const std::string& s = j.get_ref<const std::string&>();
    unsigned value = 0;
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      auto r = std::from_chars(s.data() + 1, s.data() + s.size(), value, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
        // Six digits get a full alpha appended: FF8000 becomes FF8000FF, which reads as 1,
        // 128/255, 0 and 1.
        if (s.size() == 7) value = (value << 8) | 0xFF;
        v = {((value >> 24) & 0xFF) / 255.f, ((value >> 16) & 0xFF) / 255.f, ((value >> 8) & 0xFF) / 255.f,
             (value & 0xFF) / 255.f};
        return true;
      }
    }
    error = "expected a colour \"#RRGGBB\"";
    return false;
  }
  // The 1 in the last place is the alpha of a three-number array, whatever alpha the colour had
  // before.
  float f[4] = {v.r, v.g, v.b, 1};
  int count = j.is_array() && j.size() == 3 ? 3 : 4;
  if (!FloatsFrom(j, f, count, error)) return false;
  v = {f[0], f[1], f[2], f[3]};
  return true;
}

// Marks which keys of a JSON object name a field of the structure visited. Each name is compared
// while it is being visited, so a field named by a temporary string is matched as safely as one
// named by a literal.
class FieldNames final : public FieldVisitor {
 public:
  std::vector<std::string_view> keys;  // views of the object's own keys
  std::vector<char> seen;
  std::size_t unseen = 0;  // keys not yet matched: once none are left, nothing is compared
  void VisitScalar(std::string_view n, const ScalarRef&) override { Mark(n); }
  void VisitEnum(std::string_view n, EnumField&) override { Mark(n); }
  void VisitRef(std::string_view n, RefField&) override { Mark(n); }
  void VisitRecord(std::string_view n, RecordField&) override { Mark(n); }
  void VisitArray(std::string_view n, ArrayField&) override { Mark(n); }
  void VisitMap(std::string_view n, MapField&) override { Mark(n); }

 private:
  // The seen test makes a name visited twice count once; otherwise unseen would drop too far and
  // end the matching early.
  void Mark(std::string_view n) {
    if (unseen == 0) return;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!seen[i] && keys[i] == n) {
        seen[i] = 1;
        --unseen;
      }
  }
};

// Reports the keys of `in` that name no field of the structure `reflect` visits. The prefix of
// the reported paths is only worked out when there is something to report.
template <class Reflect, class Prefix>
void ReportUnknownNames(const Reflect& reflect, const json& in, const Prefix& prefix,
                        const std::function<void(const std::string&)>& onError) {
  if (!onError || in.empty() || !in.is_object()) return;
  FieldNames names;
  names.keys.reserve(in.size());
  for (auto it = in.begin(); it != in.end(); ++it) names.keys.emplace_back(it.key());
  names.seen.assign(names.keys.size(), 0);
  names.unseen = names.keys.size();
  // The structure is visited here only for its names; no field is set. Nested records are not
  // entered: JsonReader checks each of them when it reaches it. Map keys are data, so they are not
  // checked.
  reflect(names);
  for (std::size_t i = 0; i < names.keys.size(); ++i)
    if (!names.seen[i]) onError(prefix() + std::string(names.keys[i]) + ": no such field");
}

// Writes each visited field into a JSON object (or, for array elements, appends to an array).
class JsonWriter final : public FieldVisitor {
 public:
  JsonWriter(json& out, const RefCodec& refs) : out_(out), refs_(refs) {}

  void VisitScalar(std::string_view n, const ScalarRef& f) override { Put(n, ScalarToJson(f)); }
  void VisitEnum(std::string_view n, EnumField& f) override {
    // A value with no named member is written as a number, which JsonReader::VisitEnum takes back.
    std::string_view name = f.Info().NameOf(f.Get());
    if (name.empty())
      Put(n, f.Get());
    else
      Put(n, std::string(name));
  }
  // The codec gets whatever Get returns, null included, so its write has to have a form for an
  // empty reference.
  void VisitRef(std::string_view n, RefField& f) override { Put(n, refs_.write(f.Get())); }
  void VisitRecord(std::string_view n, RecordField& f) override {
    json sub = json::object();
    JsonWriter w(sub, refs_);
    f.Reflect(w);
    Put(n, std::move(sub));
  }
  void VisitArray(std::string_view n, ArrayField& f) override {
    json arr = json::array();
    // Over an array, Put appends and ignores the name, so elements have to be visited in index
    // order.
    JsonWriter w(arr, refs_);
    for (std::size_t i = 0; i < f.Size(); ++i) f.VisitElement(i, w);
    Put(n, std::move(arr));
  }
  void VisitMap(std::string_view n, MapField& f) override {
    json sub = json::object();
    JsonWriter w(sub, refs_);
    for (const std::string& key : f.Keys()) f.VisitEntry(key, w);
    Put(n, std::move(sub));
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
// A nested reader knows the reader it is nested in, so the path of a field (shown in errors) is
// put together only for an error.
class JsonReader final : public FieldVisitor {
 public:
  using OnError = std::function<void(const std::string&)>;
  /// The reader of a whole structure.
  JsonReader(const json& in, const RefCodec& refs, const OnError& onError)
      : in_(&in), refs_(refs), onError_(onError) {}

  void VisitScalar(std::string_view n, const ScalarRef& f) override {
    const json* j = Get(n);
    // A key missing from the JSON leaves its field as it was, here and in the other Visit methods.
    if (!j) return;
    std::string error;
    if (!ScalarFromJson(f, *j, error)) Error(n, error);
  }
  void VisitEnum(std::string_view n, EnumField& f) override {
    const json* j = Get(n);
    if (!j) return;
    // A number need not be a listed member; it only has to fit an int. 2.0 is no integer to this
    // test and is refused below.
    if (j->is_number_integer()) {
      std::string why;
      if (std::optional<int> i = IntFromJson(*j, why))
        f.Set(*i);
      else
        Error(n, why);
    } else if (j->is_string()) {
      if (auto v = f.Info().ValueOf(j->get_ref<const std::string&>()))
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
      // An unresolved reference empties the field, whereas a missing key would have kept the old
      // target.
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
    ReportUnknownNames([&f](FieldVisitor& v) { f.Reflect(v); }, *j, [&] { return Path(n) + "."; }, onError_);
    JsonReader r(*this, n, j);
    f.Reflect(r);
  }
  void VisitArray(std::string_view n, ArrayField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (!j->is_array()) {
      Error(n, "expected an array");
      return;
    }
    // The array takes the JSON's length before any element is read, so [1, 2] cuts a field of five
    // to two. A scalar element that then fails to read is reported and stays as Resize left it.
    f.Resize(j->size());
    for (std::size_t i = 0; i < j->size(); ++i) {
      // Each element has its own reader with no object behind it: Get answers from element_, and
      // index_ gives the error path its number.
      JsonReader r(*this, n, nullptr);
      r.index_ = i;
      r.element_ = &(*j)[i];
      f.VisitElement(i, r);
    }
  }
  void VisitMap(std::string_view n, MapField& f) override {
    const json* j = Get(n);
    if (!j) return;
    if (!j->is_object()) {
      Error(n, "expected an object");
      return;
    }
    // The document names the whole map: entries it does not list are dropped.
    f.Clear();
    // One reader serves the whole map, because Get finds each entry by its key. Insert has to come
    // first so that VisitEntry has an entry to visit.
    JsonReader r(*this, n, j);
    for (auto& [key, value] : j->items()) {
      f.Insert(key);
      f.VisitEntry(key, r);
    }
  }

 private:
  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

  /// A reader for the field `name` of `outer`: its object (or, for an element, none).
  JsonReader(const JsonReader& outer, std::string_view name, const json* in)
      : in_(in), refs_(outer.refs_), onError_(outer.onError_), outer_(&outer), outerName_(name) {}

  const json* Get(std::string_view n) const {
    // An element is visited with an empty name; a reader set on one knows no other field.
    if (element_) return n.empty() ? element_ : nullptr;
    if (!in_ || !in_->is_object()) return nullptr;
    auto it = in_->find(n);
    return it == in_->end() ? nullptr : &*it;
  }
  /// What comes before the names of this reader's fields: "" at the top, "a." in a record or
  /// map "a", "a[2]" for an element of the array "a".
  std::string Prefix() const {
    if (!outer_) return {};
    std::string p = outer_->Path(outerName_);
    if (index_ != kNoIndex) return p + "[" + std::to_string(index_) + "]";
    return p + ".";
  }
  // For x in element 2 of the array a, the record's reader asks the element's for its path, which
  // is "a[2]" with the empty name left out; Prefix adds the point, and the result is "a[2].x".
  std::string Path(std::string_view n) const { return element_ ? Prefix() : Prefix() + std::string(n); }
  void Error(std::string_view n, const std::string& what) const {
    if (onError_) onError_(Path(n) + ": " + what);
  }

  const json* in_;
  const RefCodec& refs_;
  const OnError& onError_;
  // Points to the reader whose Visit method is running, up the call stack, so a nested reader must
  // not outlive that call.
  const JsonReader* outer_ = nullptr;
  std::string_view outerName_;
  std::size_t index_ = kNoIndex;
  const json* element_ = nullptr;  // set when reading one array element
};

// Follows a field path; on its last segment hands the field to the leaf visitor.
class PathVisitor final : public FieldVisitor {
 public:
  PathVisitor(std::vector<std::string> segments, FieldVisitor& leaf) : segs_(std::move(segments)), leaf_(leaf) {}
  // Tells that the path led to a field, not that the leaf accepted it: it is set before the leaf
  // is called.
  bool found = false;

  void VisitScalar(std::string_view n, const ScalarRef& f) override {
    if (AtLeaf(n)) {
      found = true;
      std::visit([&](auto* p) { leaf_.Visit(n, *p); }, f);
    }
  }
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
    // An empty reference, or one to an object that is no component, ends the path here and found
    // stays false.
    if (!c) return;
    // The position moves on only while the component's fields are visited. Stepping back matters
    // because the outer structure goes on to its remaining fields, which have to be compared with
    // the earlier segment.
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
  void VisitMap(std::string_view n, MapField& f) override {
    if (!Matches(n)) return;
    if (pos_ + 1 == segs_.size()) {
      found = true;
      leaf_.VisitMap(n, f);
      return;
    }
    ++pos_;
    // The segment itself is the map key. VisitEntry is expected to visit the entry under that
    // name, which then matches. A key with a point or bracket in it can't be reached, because
    // SplitPath cuts there.
    f.VisitEntry(segs_[pos_], *this);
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
    // The shortest index is [0], three characters. A name in this place, as in a.x on an array,
    // ends the search.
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
    // For a[2].x the segments are a, [2] and x. The array stood at 0, the element stands at 1, and
    // its record moves on to 2 to look for x. With a[1][2] the element is an array itself and
    // reads [2] as its own index.
    ++pos_;
    elementNext_ = true;
    f.VisitElement(i, *this);
    // Cleared in case the element's visit never consumed it, so that a later field with an empty
    // name doesn't match by mistake.
    elementNext_ = false;
    pos_ = saved;
  }

 private:
  // Has a side effect: the first empty name after elementNext_ is set uses it up, so each Visit
  // method may call this once per field.
  bool Matches(std::string_view n) {
    if (elementNext_ && n.empty()) {
      elementNext_ = false;
      return true;
    }
    return pos_ < segs_.size() && segs_[pos_] == n;
  }
  bool AtLeaf(std::string_view n) { return Matches(n) && pos_ + 1 == segs_.size(); }

  std::vector<std::string> segs_;
  // Index of the segment that the names now being visited are compared with.
  std::size_t pos_ = 0;
  bool elementNext_ = false;
  FieldVisitor& leaf_;
};

// Binary field streams ------------------------------------------------------------------------
// Each field is a tag and its value. A scalar's tag is its position in ScalarFieldTypes plus one;
// a record is its fields between a begin and an end tag; an array and a map carry their counts
// (a map entry is its key, then the entry as a field). The tags let a stream be checked whole
// without its type, and let a reader notice a stream of another type.
enum BinaryTag : std::uint8_t {
  // Starts well above the scalar tags, which run from 1 to 12. Moving a type within
  // ScalarFieldTypes changes its tag and with it the meaning of streams already written.
  kTagEnum = 32,
  kTagRef,
  kTagRecord,
  kTagRecordEnd,
  kTagArray,
  kTagMap,
};
// Records nest as deep as the types do; a stream nested deeper than this is refused by the
// writer (nothing is kept) as by the checker.
constexpr int kMaxBinaryDepth = 128;

void Put(ByteWriter& w, bool v) { w.U8(v ? 1 : 0); }
void Put(ByteWriter& w, int v) { w.U32(static_cast<std::uint32_t>(v)); }
void Put(ByteWriter& w, std::int64_t v) { w.U64(static_cast<std::uint64_t>(v)); }
void Put(ByteWriter& w, float v) { w.F32(v); }
void Put(ByteWriter& w, double v) { w.F64(v); }
void Put(ByteWriter& w, char16_t v) { w.U16(v); }
void Put(ByteWriter& w, const std::string& v) { w.Bytes(v); }
void Put(ByteWriter& w, const std::u16string& v) {
  w.U32(static_cast<std::uint32_t>(v.size()));
  for (char16_t c : v) w.U16(c);
}
void Put(ByteWriter& w, const Vector2& v) { w.F32(v.x), w.F32(v.y); }
void Put(ByteWriter& w, const Vector3& v) { w.F32(v.x), w.F32(v.y), w.F32(v.z); }
void Put(ByteWriter& w, const Quaternion& v) { w.F32(v.x), w.F32(v.y), w.F32(v.z), w.F32(v.w); }
void Put(ByteWriter& w, const Color& v) { w.F32(v.r), w.F32(v.g), w.F32(v.b), w.F32(v.a); }

void Get(ByteReader& r, bool& v) { v = r.U8() != 0; }
void Get(ByteReader& r, int& v) { v = static_cast<int>(r.U32()); }
void Get(ByteReader& r, std::int64_t& v) { v = static_cast<std::int64_t>(r.U64()); }
void Get(ByteReader& r, float& v) { v = r.F32(); }
void Get(ByteReader& r, double& v) { v = r.F64(); }
void Get(ByteReader& r, char16_t& v) { v = static_cast<char16_t>(r.U16()); }
void Get(ByteReader& r, std::string& v) { v = r.Bytes(); }
void Get(ByteReader& r, std::u16string& v) {
  const std::uint32_t n = r.U32();
  // Checked before the resize, so a false count can't ask for a huge block. Dividing the remaining
  // bytes avoids the overflow that doubling n in 32 bits could cause.
  if (n > r.remaining() / 2) return void(r.Fail());
  v.resize(n);
  for (char16_t& c : v) c = static_cast<char16_t>(r.U16());
}
void Get(ByteReader& r, Vector2& v) { v.x = r.F32(), v.y = r.F32(); }
void Get(ByteReader& r, Vector3& v) { v.x = r.F32(), v.y = r.F32(), v.z = r.F32(); }
void Get(ByteReader& r, Quaternion& v) { v.x = r.F32(), v.y = r.F32(), v.z = r.F32(), v.w = r.F32(); }
void Get(ByteReader& r, Color& v) { v.r = r.F32(), v.g = r.F32(), v.b = r.F32(), v.a = r.F32(); }

// The bytes a scalar's value takes after its tag; -1 for the texts, which carry their length.
constexpr int kScalarBytes[] = {1, 4, 8, 4, 8, 2, -1, -2, 8, 12, 16, 16};
// The assertion catches a missing entry, not a misplaced one: each size has to stand at its type's
// position in the variant, as tag 3 is looked up in entry 2 and skips 8 bytes. -1 marks a text
// read with Bytes, -2 one counted in UTF-16 units.
static_assert(std::size(kScalarBytes) == std::variant_size_v<ScalarRef>);

void PutRef(ByteWriter& w, const RefCode& code) {
  w.U8(code.kind);
  // Kind 0 is the empty reference and takes this one byte; GetRef has to stop at the same point.
  if (code.kind == 0) return;
  w.U32(code.object);
  w.U32(static_cast<std::uint32_t>(code.component));
  w.Bytes(code.name);
}
RefCode GetRef(ByteReader& r) {
  RefCode code;
  code.kind = r.U8();
  if (code.kind == 0) return code;
  code.object = r.U32();
  code.component = static_cast<std::int32_t>(r.U32());
  code.name = r.Bytes();
  return code;
}

class BinaryFieldWriter final : public FieldVisitor {
 public:
  BinaryFieldWriter(ByteWriter& out, const BinaryRefCodec& refs) : out_(out), refs_(refs) {}
  // Once false it stays false, but writing goes on; the bytes are then not to be used.
  bool ok = true;

  void VisitScalar(std::string_view, const ScalarRef& f) override {
    out_.U8(static_cast<std::uint8_t>(f.index() + 1));
    std::visit([&](auto* p) { Put(out_, *p); }, f);
  }
  void VisitEnum(std::string_view, EnumField& f) override {
    out_.U8(kTagEnum);
    out_.U32(static_cast<std::uint32_t>(f.Get()));
  }
  void VisitRef(std::string_view, RefField& f) override {
    out_.U8(kTagRef);
    Object* target = f.Get();
    // An empty reference never reaches the codec. A target the codec can't name fails the whole
    // write, and an empty code fills its place.
    std::optional<RefCode> code = target ? refs_.write(target) : RefCode{};
    if (!code) ok = false;
    PutRef(out_, code.value_or(RefCode{}));
  }
  void VisitRecord(std::string_view, RecordField& f) override {
    out_.U8(kTagRecord);
    Nested([&] { f.Reflect(*this); });
    out_.U8(kTagRecordEnd);
  }
  void VisitArray(std::string_view, ArrayField& f) override {
    out_.U8(kTagArray);
    const std::size_t n = f.Size();
    out_.U32(static_cast<std::uint32_t>(n));
    Nested([&] {
      for (std::size_t i = 0; i < n; ++i) f.VisitElement(i, *this);
    });
  }
  void VisitMap(std::string_view, MapField& f) override {
    out_.U8(kTagMap);
    // The keys are taken once, so the count written and the entries that follow agree.
    const std::vector<std::string> keys = f.Keys();
    out_.U32(static_cast<std::uint32_t>(keys.size()));
    Nested([&] {
      for (const std::string& key : keys) {
        out_.Bytes(key);
        f.VisitEntry(key, *this);
      }
    });
  }

 private:
  template <class F>
  void Nested(F&& visit) {
    // Past the limit the contents are left out though the tag, and for arrays and maps the count,
    // is already written; only ok shows it. The depth is counted as CheckValue counts it: fields
    // at the top stand at 0, and 128 is the last level let through.
    if (++depth_ > kMaxBinaryDepth) ok = false;
    else visit();
    --depth_;
  }
  ByteWriter& out_;
  const BinaryRefCodec& refs_;
  int depth_ = 0;
};

class BinaryFieldReader final : public FieldVisitor {
 public:
  BinaryFieldReader(ByteReader& in, const BinaryRefCodec& refs) : in_(in), refs_(refs) {}
  bool ok() const { return ok_ && in_.ok(); }

  void VisitScalar(std::string_view, const ScalarRef& f) override {
    if (!Tag(static_cast<std::uint8_t>(f.index() + 1))) return;
    std::visit([&](auto* p) { Get(in_, *p); }, f);
  }
  void VisitEnum(std::string_view, EnumField& f) override {
    if (Tag(kTagEnum)) f.Set(static_cast<int>(in_.U32()));
  }
  void VisitRef(std::string_view, RefField& f) override {
    if (!Tag(kTagRef)) return;
    const RefCode code = GetRef(in_);
    if (!in_.ok()) return;
    if (code.kind == 0) {
      f.Set(nullptr);
      return;
    }
    std::optional<Object*> target = refs_.read(code);
    // A code that isn't empty has to lead to an object the field accepts. No answer, a null one
    // and a refused type all fail the stream.
    if (!target || !*target || !f.Set(*target)) ok_ = false;
  }
  void VisitRecord(std::string_view, RecordField& f) override {
    if (!Tag(kTagRecord)) return;
    f.Reflect(*this);
    // A stream whose record has more fields than this type shows another tag here and fails.
    Tag(kTagRecordEnd);
  }
  void VisitArray(std::string_view, ArrayField& f) override {
    if (!Tag(kTagArray)) return;
    const std::uint32_t n = in_.U32();
    if (!in_.ok() || n > in_.remaining()) return void(ok_ = false);  // every element takes a byte
    f.Resize(n);
    for (std::size_t i = 0; i < n && ok(); ++i) f.VisitElement(i, *this);
  }
  void VisitMap(std::string_view, MapField& f) override {
    if (!Tag(kTagMap)) return;
    const std::uint32_t n = in_.U32();
    if (!in_.ok() || n > in_.remaining() / 5) return void(ok_ = false);  // a key and a field
    f.Clear();
    for (std::uint32_t i = 0; i < n && ok(); ++i) {
      const std::string key(in_.Bytes());
      if (!in_.ok()) return;
      f.Insert(key);
      f.VisitEntry(key, *this);
    }
  }

 private:
  // Every Visit method starts here, so after the first failure the rest return without reading or
  // setting anything. A wrong tag is consumed, and reading doesn't resume.
  bool Tag(std::uint8_t want) {
    if (!ok()) return false;
    if (in_.U8() != want) ok_ = false;
    return ok();
  }
  ByteReader& in_;
  const BinaryRefCodec& refs_;
  bool ok_ = true;
};

// The value of one field whose tag has been read, whatever its type.
bool CheckValue(ByteReader& in, std::uint8_t tag, int depth, const std::function<bool(const RefCode&)>& check) {
  // The depth limit also bounds this function's recursion, whatever the bytes say.
  if (depth > kMaxBinaryDepth || !in.ok()) return false;
  if (tag >= 1 && tag <= std::size(kScalarBytes)) {
    const int bytes = kScalarBytes[tag - 1];
    if (bytes == -1)
      in.Bytes();
    else if (bytes == -2)
      in.Take(std::size_t{in.U32()} * 2);
    else
      in.Take(static_cast<std::size_t>(bytes));
    return in.ok();
  }
  switch (tag) {
    case kTagEnum: in.U32(); return in.ok();
    case kTagRef: {
      const RefCode code = GetRef(in);
      // Only the callback can judge a reference, as no object is looked up here; empty ones pass
      // without it.
      return in.ok() && (code.kind == 0 || check(code));
    }
    case kTagRecord:
      for (;;) {
        const std::uint8_t next = in.U8();
        if (!in.ok()) return false;
        if (next == kTagRecordEnd) return true;
        if (!CheckValue(in, next, depth + 1, check)) return false;
      }
    case kTagArray: {
      const std::uint32_t n = in.U32();
      if (!in.ok() || n > in.remaining()) return false;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!CheckValue(in, in.U8(), depth + 1, check)) return false;
      return true;
    }
    case kTagMap: {
      const std::uint32_t n = in.U32();
      if (!in.ok() || n > in.remaining() / 5) return false;
      for (std::uint32_t i = 0; i < n; ++i) {
        in.Bytes();
        if (!CheckValue(in, in.U8(), depth + 1, check)) return false;
      }
      return true;
    }
    // Takes 0, the unused numbers between the scalars and 32, and an end tag with no record open.
    default: return false;
  }
}

// The path a.b[2].c gives a, b, [2] and c; an index keeps its brackets so that PathVisitor can
// tell it from a name. Empty parts are dropped, so a..b equals a.b.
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

json ScalarToJson(const ScalarRef& field) {
  // The pointer's type picks the overload, so a type added to the variant needs its own ToJson,
  // FromJson, Put and Get.
  return std::visit([](auto* p) { return ToJson(*p); }, field);
}

bool ScalarFromJson(const ScalarRef& field, const json& value, std::string& error) {
  return std::visit([&](auto* p) { return FromJson(value, *p, error); }, field);
}

json FieldsToJson(const Reflector& root, const RefCodec& refs) {
  json out = json::object();
  JsonWriter w(out, refs);
  root(w);
  return out;
}

// Takes any JSON number with a whole value that fits: 3 and 3.0 give 3, 3.5 gives "expected an
// integer" and 1e10 the out-of-range message with the number shown. The reason is written only on
// failure.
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
  // Infinity and NaN pass on as they are; only a finite number beyond the float range is refused.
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
  ReportUnknownNames(root, in, [] { return std::string(); }, onError);
  JsonReader r(in, refs, onError);
  root(r);
}

bool FieldsToBinary(const Reflector& root, const BinaryRefCodec& refs, std::string& out) {
  ByteWriter w;
  // The caller's string moves in and out again, so its storage is kept. It comes back on failure
  // too, and then the result alone tells that the bytes are no good.
  w.out = std::move(out);
  BinaryFieldWriter writer(w, refs);
  root(writer);
  out = std::move(w.out);
  return writer.ok;
}

bool FieldsFromBinary(const Reflector& root, std::string_view in, const BinaryRefCodec& refs) {
  ByteReader r(in);
  BinaryFieldReader reader(r, refs);
  root(reader);
  // Bytes left over mean the stream held more than the structure read, which counts as failure.
  return reader.ok() && r.atEnd();
}

bool CheckBinaryFields(std::string_view in, const std::function<bool(const RefCode&)>& check) {
  ByteReader r(in);
  // Fields at the top have no enclosing tag or count, so they are read until the bytes end. An
  // empty stream passes.
  while (!r.atEnd())
    if (!CheckValue(r, r.U8(), 0, check)) return false;
  return true;
}

bool VisitFieldPath(const Reflector& root, std::string_view path, FieldVisitor& leaf) {
  std::vector<std::string> segs = SplitPath(path);
  if (segs.empty()) return false;
  PathVisitor p(std::move(segs), leaf);
  root(p);
  return p.found;
}

}  // namespace engine
