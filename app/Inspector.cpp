/*
 * Turns a name written in a scenario script into a live object, behaviour or field value, then
 * renders that value as text or compares it with expected text. ResolveName tries engine state
 * first, then types and their fields, then scene objects, and reports failure through the error
 * string of its result. Field values pass through a visitor that flattens them into an Inspected
 * tagged with a kind, and Format and Matches both switch on that kind, so a new kind needs a case
 * in each. DumpTree stands apart and walks the object tree directly.
 */
#include "app/Inspector.h"

#include <charconv>
#include <functional>
#include <map>
#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Audio.h"
#include "engine/Reflection.h"
#include "engine/TypeInfo.h"

namespace app {

using namespace engine;

namespace {

// Absolute, not relative, and inclusive: a field holding 0.5 matches "0.5005" but not "0.502".
constexpr double kTolerance = 0.001;

// Captures the one field a path ends at. A visit overwrites `out`, so an instance serves a single
// field; if no visit happens, the kind stays None.
class InspectVisitor final : public FieldVisitor {
 public:
  Inspected out;

  // Every scalar reads through its JSON form: texts, numbers, booleans and lists of numbers.
  void VisitScalar(std::string_view, const ScalarRef& f) override { out = FromJson(ScalarToJson(f)); }
  // Keeps both number and name, because Matches accepts either and Format falls back to the number
  // when the name is empty.
  void VisitEnum(std::string_view, EnumField& f) override {
    out.kind = Inspected::Kind::Enum;
    out.integer = f.Get();
    out.text = std::string(f.Info().NameOf(f.Get()));
  }
  void VisitRef(std::string_view, RefField& f) override {
    out.kind = Inspected::Kind::Object;
    out.object = f.Get();
  }
  void VisitRecord(std::string_view, RecordField& f) override { AsJson([&f](FieldVisitor& v) { f.Reflect(v); }); }
  void VisitMap(std::string_view, MapField& f) override {
    // Entries are replayed as if they were fields of a record, in the order Keys() gives, so a map
    // ends up as one JSON object text.
    AsJson([&f](FieldVisitor& v) {
      for (const std::string& key : f.Keys()) f.VisitEntry(key, v);
    });
  }
  void VisitArray(std::string_view, ArrayField& f) override {
    out.kind = Inspected::Kind::Array;
    for (std::size_t i = 0; i < f.Size(); ++i) {
      // A fresh visitor per element, since a visit replaces `out`. An array inside an array
      // recurses through this same method.
      InspectVisitor e;
      f.VisitElement(i, e);
      out.elements.push_back(std::move(e.out));
    }
  }

 private:
  // The integer test must come before is_number(), which is also true for integers; swapped, whole
  // numbers would become Float and be compared with a tolerance. A JSON null or object matches no
  // branch and stays None.
  static Inspected FromJson(const nlohmann::json& j) {
    Inspected v;
    if (j.is_boolean()) {
      v.kind = Inspected::Kind::Bool;
      v.boolean = j.get<bool>();
    } else if (j.is_number_integer()) {
      v.kind = Inspected::Kind::Int;
      v.integer = j.get<long long>();
    } else if (j.is_number()) {
      v.kind = Inspected::Kind::Float;
      v.number = j.get<double>();
    } else if (j.is_string()) {
      v.kind = Inspected::Kind::String;
      v.text = j.get<std::string>();
    } else if (j.is_array()) {
      v.kind = Inspected::Kind::Numbers;
      for (auto& e : j) v.numbers.push_back(e.get<double>());
    }
    return v;
  }
  // Records and maps read as their JSON text, references as object paths.
  void AsJson(const Reflector& r) {
    // Only the write half of the codec is set, because nothing is read back here. A component is
    // written as its object's path plus its type, such as "UIRoot/Pause#Image"; a null reference
    // fails both casts and becomes JSON null.
    RefCodec codec;
    codec.write = [](Object* o) -> nlohmann::json {
      if (auto* go = dynamic_cast<GameObject*>(o)) return go->Path();
      if (auto* c = dynamic_cast<Component*>(o)) return c->gameObject().Path() + "#" + c->GetType().name;
      return nullptr;
    };
    out.kind = Inspected::Kind::Record;
    out.text = FieldsToJson(r, codec).dump();
  }
};

// Runs of whitespace count as one separator, so "1  2" gives two parts and an empty text gives
// none.
std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The whole text must be a number: from_chars skips no leading space and takes no leading "+", so
// "1.5" parses while "1.5x", " 1.5" and "+1.5" fail. Read `v` only after a true result.
bool ParseDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Decimal integers only: "3.0" fails because parsing stops at the dot, and a number too large for
// long long fails through r.ec.
bool ParseInt(const std::string& s, long long& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string FormatNumber(double v) {
  // Whole values print without a decimal point, 3.0 as "3". The 1e15 bound keeps the cast to long
  // long in range.
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
  // Narrowing to float gives the shortest text of the float: 0.1f widened to double prints as
  // "0.1", not 0.10000000149011612.
  return fmt::format("{}", static_cast<float>(v));
}

// Reduces a reference to its game object, whether it points at the object or at a component on it.
// Null in gives null out.
GameObject* ObjectOf(Object* o) {
  if (auto* go = dynamic_cast<GameObject*>(o)) return go;
  if (auto* c = dynamic_cast<Component*>(o)) return &c->gameObject();
  return nullptr;
}

// Finds an object by path from a root or by unique name, among all loaded objects.
GameObject* FindObject(Engine& engine, const std::string& name, std::string& error) {
  std::vector<GameObject*> found;
  if (name.find('/') != std::string::npos) {
    // The first segment selects roots and the rest is looked up below them:
    // "UIRoot/Pause/BContinue" searches "Pause/BContinue" under UIRoot. Roots sharing a name can
    // each add a match, which then counts as ambiguous.
    std::string first = name.substr(0, name.find('/'));
    std::string rest = name.substr(name.find('/') + 1);
    for (GameObject* root : engine.Roots()) {
      if (root->name != first || root->DestroyRequested()) continue;
      if (Transform* t = root->transform().Find(rest)) found.push_back(&t->gameObject());
    }
  } else {
    found = engine.FindAll(name, true);
  }
  // Exactly one match is required, so a script never acts on an arbitrary one of several
  // namesakes.
  if (found.size() == 1) return found[0];
  error = found.empty() ? fmt::format("no object \"{}\"", name)
                        : fmt::format("{} objects are named \"{}\"", found.size(), name);
  return nullptr;
}

// Fills the same members as VisitEnum, so engine state and enum fields compare and print alike.
template <class E> Inspected EnumValue(E e) {
  Inspected v;
  v.kind = Inspected::Kind::Enum;
  v.integer = static_cast<int>(e);
  v.text = std::string(EnumInfoOf(e).NameOf(static_cast<int>(e)));
  return v;
}

// State of the engine's own singletons, read as TYPE.FIELD like a behaviour's field.

}  // namespace

// The value means something only when `found` comes back true, so callers check it first.
Inspected InspectField(const Reflector& root, const std::string& path, bool& found) {
  InspectVisitor v;
  found = VisitFieldPath(root, path, v);
  return v.out;
}

namespace {
Inspected Bool(bool b) {
  Inspected v;
  v.kind = Inspected::Kind::Bool;
  v.boolean = b;
  return v;
}
Inspected Int(long long i) {
  Inspected v;
  v.kind = Inspected::Kind::Int;
  v.integer = i;
  return v;
}
Inspected Float(double d) {
  Inspected v;
  v.kind = Inspected::Kind::Float;
  v.number = d;
  return v;
}
}  // namespace

// The table is built once, on the first call, but it holds getters, so each lookup reads the
// current state. Keys are whole names, dot included.
const std::map<std::string, EngineStateGetter, std::less<>>& EngineState() {
  static const std::map<std::string, EngineStateGetter, std::less<>> table = {
      {"AudioListener.pause", [] { return Bool(AudioListener::pause()); }},
      {"AudioListener.volume", [] { return Float(AudioListener::volume()); }},
      {"QualitySettings.level", [] { return Int(QualitySettings::GetQualityLevel()); }},
      {"Application.quitRequested", [] { return Bool(Application::quitRequested()); }},
      {"Application.internetReachability", [] { return EnumValue(Application::internetReachability()); }},
  };
  return table;
}

Resolved ResolveName(Engine& engine, const std::string& name) {
  Resolved r;
  if (auto state = EngineState().find(name); state != EngineState().end()) {
    r.isField = true;
    r.value = state->second();
    return r;
  }
  std::size_t dot = name.find('.');
  std::string head = name.substr(0, dot);
  std::string field = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::string typeName = head.substr(0, head.find('@'));
  std::string onObject = head.find('@') == std::string::npos ? "" : head.substr(head.find('@') + 1);
  const TypeInfo* type = Types::Find(typeName);
  // With a dot or an "@", a known type name decides. A bare name that is both a type and an object
  // means the object, so the type form applies only when no object has that name.
  bool typeForm = type && (dot != std::string::npos || !onObject.empty() ||
                           engine.FindAll(name, true).empty());
  if (!typeForm) {
    r.object = FindObject(engine, name, r.error);
    return r;
  }

  Reflector root;
  if (!field.empty() && onObject.empty() && type->reflectStatic) {
    root = type->reflectStatic;
  } else {
    std::vector<Component*> live = engine.FindObjectsOfType(*type, true);
    if (!onObject.empty()) {
      std::string err;
      GameObject* go = FindObject(engine, onObject, err);
      if (!go) {
        r.error = err;
        return r;
      }
      // Filtering comes before the count below, so three live Doors are no obstacle when just one
      // sits on the named object.
      std::erase_if(live, [go](Component* c) { return &c->gameObject() != go; });
    }
    if (live.size() != 1) {
      r.error = live.empty() ? fmt::format("no live {}{}", typeName, onObject.empty() ? "" : " on \"" + onObject + "\"")
                             : fmt::format("{} live {} behaviours; name one with {}@OBJECT", live.size(), typeName,
                                           typeName);
      return r;
    }
    Component* c = live[0];
    if (field.empty()) {
      r.component = c;
      r.object = &c->gameObject();
      return r;
    }
    // The reflector holds a bare pointer it doesn't own; it is used up by InspectField before this
    // function returns.
    root = [c](FieldVisitor& v) { c->Reflect(v); };
  }
  bool found = false;
  r.value = InspectField(root, field, found);
  if (!found) {
    r.error = fmt::format("{} has no field \"{}\"", typeName, field);
    return r;
  }
  r.isField = true;
  // A null reference still resolves: isField is true and error is empty, while object and
  // component stay null. Callers must test the pointers as well as ok().
  if (r.value.kind == Inspected::Kind::Object) {
    r.object = ObjectOf(r.value.object);
    r.component = dynamic_cast<Component*>(r.value.object);
  }
  return r;
}

// Lists are joined with single spaces, so the vector (1, 0.5, 0) reads "1 0.5 0". A component
// reference prints its object's path.
std::string Format(const Inspected& v) {
  switch (v.kind) {
    case Inspected::Kind::None: return "none";
    case Inspected::Kind::Bool: return v.boolean ? "true" : "false";
    case Inspected::Kind::Int: return std::to_string(v.integer);
    case Inspected::Kind::Float: return FormatNumber(v.number);
    case Inspected::Kind::String: return v.text;
    case Inspected::Kind::Enum: return v.text.empty() ? std::to_string(v.integer) : v.text;
    case Inspected::Kind::Record: return v.text;
    case Inspected::Kind::Numbers: {
      std::string s;
      for (double d : v.numbers) s += (s.empty() ? "" : " ") + FormatNumber(d);
      return s;
    }
    case Inspected::Kind::Object: {
      GameObject* go = ObjectOf(v.object);
      return go ? go->Path() : "null";
    }
    case Inspected::Kind::Array: {
      std::string s;
      for (auto& e : v.elements) s += (s.empty() ? "" : " ") + Format(e);
      return s;
    }
  }
  return "";
}

// The field's kind decides how the expected text is parsed. Text that doesn't parse for that kind
// is a mismatch, not an error, and a None value matches nothing, not even "none".
bool Matches(const Inspected& v, const std::string& expected) {
  switch (v.kind) {
    case Inspected::Kind::None: return false;
    case Inspected::Kind::Bool: return expected == (v.boolean ? "true" : "false");
    case Inspected::Kind::Int: {
      long long e;
      return ParseInt(expected, e) && e == v.integer;
    }
    case Inspected::Kind::Float: {
      double e;
      return ParseDouble(expected, e) && std::abs(e - v.number) <= kTolerance;
    }
    case Inspected::Kind::String:
    case Inspected::Kind::Record: return expected == v.text;
    case Inspected::Kind::Enum: {
      long long e;
      // Text that parses as an integer is compared with the number only; names are tried for other
      // text.
      if (ParseInt(expected, e)) return e == v.integer;
      return expected == v.text;
    }
    case Inspected::Kind::Numbers: {
      std::vector<std::string> parts = SplitSpaces(expected);
      if (parts.size() != v.numbers.size()) return false;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        double e;
        if (!ParseDouble(parts[i], e) || std::abs(e - v.numbers[i]) > kTolerance) return false;
      }
      return true;
    }
    case Inspected::Kind::Object: {
      GameObject* go = ObjectOf(v.object);
      // A null reference can be expected as "null" or as an empty text.
      if (!go) return expected == "null" || expected.empty();
      return expected == go->name || expected == go->Path();
    }
    case Inspected::Kind::Array: {
      // One word per element: three elements need exactly three words, each matched by its own
      // element's kind. An empty array matches an empty text.
      std::vector<std::string> parts = SplitSpaces(expected);
      if (parts.size() != v.elements.size()) return false;
      for (std::size_t i = 0; i < parts.size(); ++i)
        if (!Matches(v.elements[i], parts[i])) return false;
      return true;
    }
  }
  return false;
}

std::string DumpTree(Engine& engine) {
  std::string out;
  // A std::function captured by reference, so that the lambda can call itself for the children.
  std::function<void(GameObject&, int)> dump = [&](GameObject& go, int depth) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + go.name;
    // "(inactive)" marks an object switched off itself; "(inactive parent)" marks one that is on
    // but lies under an inactive ancestor.
    if (!go.activeInHierarchy()) out += go.activeSelf() ? " (inactive parent)" : " (inactive)";
    std::string comps;
    for (auto& c : go.components()) {
      // Transforms are left out, as the tree itself already shows them. A line can read "Pause
      // (inactive) [Image, Button (disabled)]".
      if (dynamic_cast<Transform*>(c.get())) continue;
      comps += (comps.empty() ? "" : ", ") + c->GetType().name;
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->enabled()) comps += " (disabled)";
    }
    if (!comps.empty()) out += " [" + comps + "]";
    out += "\n";
    for (Transform* child : go.transform().children()) dump(child->gameObject(), depth + 1);
  };
  for (GameObject* root : engine.Roots()) dump(*root, 0);
  return out;
}

}  // namespace app
