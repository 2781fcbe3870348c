#pragma once
// Reading the running game from outside: names of objects and fields as scenario scripts write
// them, field values as text, and a dump of the object tree.
//
// A name is a path from a root ("UIRoot/Pause/BContinue"), an object name that is unique among
// all loaded objects (active or not), TYPE.FIELD (the live behaviour of that type, or a type's
// static fields), TYPE@OBJECT.FIELD (the behaviour of that type on the named object), or TYPE /
// TYPE@OBJECT for the behaviour itself. A field that holds a reference names the referenced
// object.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace app {

/// A field value as the driver compares and prints it.
struct Inspected {
  enum class Kind { None, Bool, Int, Float, String, Enum, Numbers, Object, Array, Record } kind = Kind::None;
  bool boolean = false;
  long long integer = 0;
  double number = 0;
  std::string text;             // String; Enum member name; Record as JSON
  std::vector<double> numbers;  // Numbers (vectors, rotations, colours)
  engine::Object* object = nullptr;
  std::vector<Inspected> elements;  // Array
};

struct Resolved {
  engine::GameObject* object = nullptr;    // the named object (or the one a reference field holds)
  engine::Component* component = nullptr;  // a named behaviour, or the component a field holds
  bool isField = false;
  Inspected value;                          // the field's value when isField
  std::string error;                        // set when the name resolves to nothing or is ambiguous
  bool ok() const { return error.empty(); }
};

Resolved ResolveName(engine::Engine& engine, const std::string& name);

/// Engine state read as TYPE.FIELD of an engine singleton ("AudioListener.pause"): one getter per
/// name, consulted before the scene's objects and behaviours.
using EngineStateGetter = std::function<Inspected()>;
const std::map<std::string, EngineStateGetter, std::less<>>& EngineState();

/// The text `print` writes and `expect` compares with.
std::string Format(const Inspected& value);
/// Compares a value with the text of an expectation: numbers within 0.001 (integers exactly),
/// enums by number or member name, references by object name or path, arrays element by element
/// from a space-separated text, vectors from "X Y Z".
bool Matches(const Inspected& value, const std::string& expected);
/// Reads any field into an Inspected (the leaf of a field path).
Inspected InspectField(const engine::Reflector& root, const std::string& path, bool& found);

/// One line per object: indentation, name, "(inactive)" when not active, then its components.
std::string DumpTree(engine::Engine& engine);

}  // namespace app
