// Field reflection: JSON round trips of every field kind, error reports, and field paths.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <optional>

#include "engine/Engine.h"
#include "engine/Reflection.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::Color;
using engine::GameObject;
using engine::Quaternion;
using engine::Ref;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;
using nlohmann::json;

// Checks how reflected fields are written to JSON, read back, reported when malformed and reached
// by path, using components whose Reflect hands each field to a visitor. The fixture builds a
// small scene and a codec that turns references into names and back. Fill gives a Manifest known
// values, and the parameterised tests then read a document over it or visit one path in it. Their
// expected results are therefore tied to the numbers in Fill and to the chain of docks made in the
// fixture's constructor, so changing either means changing the case tables as well.
enum class Gear { Park, Reverse, Drive = 5 };
// The parameter is unnamed because only its type counts: it selects the overload that belongs to
// Gear. The static table is built on the first call, so the returned reference stays valid
// afterwards.
const engine::EnumInfo& EnumInfoOf(Gear) {
  // The numbers must match the enumerators. Values 2 to 4 have no entry, and the test for unnamed
  // values relies on that gap by using 3.
  static const engine::EnumInfo info{"Gear", {{0, "Park"}, {1, "Reverse"}, {5, "Drive"}}};
  return info;
}

// A component that can refer to another of its own type, which lets a path walk through several
// references in a row, as in dock.next.next.code.
class Dock : public engine::Behaviour {
  ENGINE_TYPE(Dock, engine::Behaviour)

 public:
  int bays = 2;
  std::string code;
  Ref<Dock> next;
  void Reflect(engine::FieldVisitor& v) override {
    v.Field("bays", bays);
    v.Field("code", code);
    v.Field("next", next);
  }
};
ENGINE_DEFINE_TYPE(Dock)

struct Stop {
  std::string town;
  int crates = 0;
  Ref<Dock> dock;
  std::vector<int> slots;
  // A plain struct needs no engine base class to be a record: a Reflect member taking the visitor
  // is enough here, and it is not virtual.
  void Reflect(engine::FieldVisitor& v) {
    v.Field("town", town);
    v.Field("crates", crates);
    v.Field("dock", dock);
    v.Field("slots", slots);
  }
  // Compares member by member, including the reference and the slots. ExpectSameFields needs it
  // for single stops and for vectors of them.
  friend bool operator==(const Stop&, const Stop&) = default;
};

struct Route {
  std::string name;
  // Holding a Stop both directly and in a vector gives nested paths of both sorts, such as
  // route.first.crates and route.stops[1].town.
  Stop first;
  std::vector<Stop> stops;
  void Reflect(engine::FieldVisitor& v) {
    v.Field("name", name);
    v.Field("first", first);
    v.Field("stops", stops);
  }
  friend bool operator==(const Route&, const Route&) = default;
};

/// A field of every kind the reflection knows.
class Manifest : public engine::Behaviour {
  ENGINE_TYPE(Manifest, engine::Behaviour)

 public:
  bool fragile = false;
  int count = 0;
  float weight = 0;
  double distance = 0;
  std::string label;
  Gear gear = Gear::Park;
  Vector2 size{0, 0};
  Vector3 offset{0, 0, 0};
  // The constructor takes w first, so this is the identity rotation. The JSON form puts w last.
  Quaternion tilt{1, 0, 0, 0};
  Color tint;
  std::vector<int> counts;
  // std::vector<bool> yields proxy objects instead of bool&, while a visitor's Visit takes a
  // bool&, so its elements cannot be passed on directly like those of the other vectors.
  std::vector<bool> flags;
  std::vector<float> weights;
  std::vector<std::string> names;
  std::vector<Gear> gears;
  std::vector<Vector3> points;
  // The inner vectors are arrays in their own right, so an element is addressed with two indices,
  // as in grid[1][1].
  std::vector<std::vector<int>> grid;
  Stop home;
  Route route;
  std::vector<Stop> stops;
  Ref<Dock> dock;
  Ref<GameObject> target;
  Ref<Transform> anchor;
  std::vector<Ref<Dock>> docks;

  // The names given here are the document's keys and the first step of each path. A field added
  // here also changes the key count checked in WrittenDocumentHasTheDocumentedShapes.
  void Reflect(engine::FieldVisitor& v) override {
    v.Field("fragile", fragile);
    v.Field("count", count);
    v.Field("weight", weight);
    v.Field("distance", distance);
    v.Field("label", label);
    v.Field("gear", gear);
    v.Field("size", size);
    v.Field("offset", offset);
    v.Field("tilt", tilt);
    v.Field("tint", tint);
    v.Field("counts", counts);
    v.Field("flags", flags);
    v.Field("weights", weights);
    v.Field("names", names);
    v.Field("gears", gears);
    v.Field("points", points);
    v.Field("grid", grid);
    v.Field("home", home);
    v.Field("route", route);
    v.Field("stops", stops);
    v.Field("dock", dock);
    v.Field("target", target);
    v.Field("anchor", anchor);
    v.Field("docks", docks);
  }
  // The callable captures this, so it must not be used after the Manifest is gone. Visits through
  // it act on the live fields, which is how reading and path writes change the object.
  engine::Reflector Root() { return [this](engine::FieldVisitor& v) { Reflect(v); }; }
};
ENGINE_DEFINE_TYPE(Manifest)

class ReflectionTest : public EngineTest {
 protected:
  // Makes docks[0] to docks[2] on the objects North, South and East, with codes such as "North-1".
  // The tests use these indices, so the order of names matters.
  ReflectionTest() {
    for (const char* name : {"North", "South", "East"}) {
      GameObject* go = Make(name);
      Dock* d = go->AddComponent<Dock>();
      d->code = std::string(name) + "-1";
      docks.push_back(d);
    }
    // Links North to South and South to East. East's next stays null.
    docks[0]->next = docks[1];
    docks[1]->next = docks[2];
    // An object without a Dock, for the cases where a reference finds its object but not the
    // component it wants.
    plain = Make("Plain");
    // References are written as names, read back by name.
    codec.write = [](engine::Object* o) -> json {
      if (!o) return nullptr;
      // Objects are tested before components because they are written as the bare name, with no
      // '#' part.
      if (auto* go = dynamic_cast<GameObject*>(o)) return go->name;
      auto* c = dynamic_cast<engine::Component*>(o);
      // Gives the object's name and the component's type, for example "North#Dock" or
      // "Plain#Transform".
      return c->gameObject().name + "#" + c->GetType().name;
    };
    codec.read = [this](const json& j) -> engine::Object* {
      // A JSON null, or anything else that is not text, gives no object.
      if (!j.is_string()) return nullptr;
      std::string s = j.get<std::string>();
      // Keeps what stands before '#': "North#Dock" becomes "North". Without a '#', find returns
      // npos and substr takes the whole text, so a bare "South" works too.
      GameObject* go = engine.Find(s.substr(0, s.find('#')));
      return go;  // the reference picks the component it wants from the object
    };
  }

  /// Every field set to something other than its default.
  void Fill(Manifest& m) {
    m.fragile = true;
    m.count = -7;
    m.weight = 12.5f;
    // The fraction is 1/16, which binary floating point holds exactly. The literals in the shape
    // test are likewise exact, so plain equality works there.
    m.distance = 1234.0625;
    // The quotes and the non-ASCII letter make the text pass through JSON escaping and UTF-8
    // handling.
    m.label = "Glass \"fragile\" ü";
    m.gear = Gear::Drive;
    m.size = {1.5f, -2};
    m.offset = {0.25f, 3, -9};
    // Normalising gives components that are not short decimals, so the shape test compares them
    // with m.tilt itself rather than with literals.
    m.tilt = glm::normalize(Quaternion(0.9f, 0.1f, -0.2f, 0.3f));
    m.tint = {0.5f, 0.25f, 1, 0.75f};
    m.counts = {3, 1, 4, 1, 5};
    m.flags = {true, false, true};
    m.weights = {0.5f, 1.5f};
    m.names = {"a", "", "c"};
    m.gears = {Gear::Reverse, Gear::Park, Gear::Drive};
    m.points = {{1, 2, 3}, {-1, -2, -3}};
    m.grid = {{1}, {2, 3}, {}};
    m.home = {"Home", 4, docks[0], {7, 8}};
    // The second of the route's stops has a null reference, which the shape test expects to be
    // written as JSON null at route.stops[1].dock.
    m.route = {"Coast", {"Start", 1, docks[1], {}}, {{"Mid", 2, docks[2], {1}}, {"End", 3, nullptr, {2, 2}}}};
    m.stops = {{"A", 10, docks[0], {}}, {"B", 20, docks[1], {5}}, {"C", 30, docks[2], {6, 6}}};
    m.dock = docks[0];
    m.target = plain;
    m.anchor = &plain->transform();
    m.docks = {docks[2], nullptr, docks[0]};
  }

  // Compares exactly, floats included, so a round trip that lost even the last bit of a value
  // would fail here.
  static void ExpectSameFields(Manifest& a, Manifest& b) {
    EXPECT_EQ(a.fragile, b.fragile);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.weight, b.weight);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.gear, b.gear);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.tilt, b.tilt);
    EXPECT_EQ(a.tint, b.tint);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(a.gears, b.gears);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.grid, b.grid);
    EXPECT_EQ(a.home, b.home);
    EXPECT_EQ(a.route, b.route);
    EXPECT_EQ(a.stops, b.stops);
    EXPECT_EQ(a.dock, b.dock);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.anchor, b.anchor);
    EXPECT_EQ(a.docks, b.docks);
  }

  // Reads the document over whatever m already holds and returns the reported errors in order. An
  // empty result means that nothing was reported.
  std::vector<std::string> Read(Manifest& m, const json& j) {
    std::vector<std::string> errors;
    engine::FieldsFromJson(m.Root(), j, codec, [&](const std::string& e) { errors.push_back(e); });
    return errors;
  }

  std::vector<Dock*> docks;
  GameObject* plain;
  engine::RefCodec codec;
};

// Round trips -----------------------------------------------------------------------------------

TEST_F(ReflectionTest, EveryFieldKindSurvivesARoundTrip) {
  // The copy starts from the defaults while Fill sets other values, so a field that was skipped in
  // either direction shows up as a difference.
  Manifest original, copy;
  Fill(original);
  json written = engine::FieldsToJson(original.Root(), codec);
  EXPECT_EQ(Read(copy, written), std::vector<std::string>{});
  ExpectSameFields(original, copy);
  EXPECT_EQ(engine::FieldsToJson(copy.Root(), codec), written) << "writing the copy gives the same document";
}

TEST_F(ReflectionTest, WrittenDocumentHasTheDocumentedShapes) {
  Manifest m;
  Fill(m);
  json j = engine::FieldsToJson(m.Root(), codec);
  EXPECT_EQ(j["fragile"], true);
  EXPECT_EQ(j["count"], -7);
  EXPECT_EQ(j["gear"], "Drive") << "enums by member name";
  EXPECT_EQ(j["gears"], json::array({"Reverse", "Park", "Drive"}));
  EXPECT_EQ(j["size"], json::array({1.5, -2.0}));
  EXPECT_EQ(j["offset"], json::array({0.25, 3.0, -9.0}));
  EXPECT_EQ(j["tilt"], json::array({m.tilt.x, m.tilt.y, m.tilt.z, m.tilt.w})) << "quaternions as x, y, z, w";
  EXPECT_EQ(j["tint"], json::array({0.5, 0.25, 1.0, 0.75}));
  EXPECT_EQ(j["flags"], json::array({true, false, true}));
  EXPECT_EQ(j["grid"], json::parse("[[1],[2,3],[]]"));
  EXPECT_EQ(j["home"], json::parse(R"({"town":"Home","crates":4,"dock":"North#Dock","slots":[7,8]})"));
  EXPECT_EQ(j["stops"][1]["town"], "B");
  EXPECT_EQ(j["route"]["stops"][1]["dock"], nullptr);
  EXPECT_EQ(j["docks"], json::array({"East#Dock", nullptr, "North#Dock"}));
  EXPECT_EQ(j["target"], "Plain");
  EXPECT_EQ(j["anchor"], "Plain#Transform");
  // One key for each Field call in Manifest::Reflect, null references and empty arrays included.
  EXPECT_EQ(j.size(), 24u);
}

TEST_F(ReflectionTest, EnumValuesWithoutANameAreWrittenAsNumbers) {
  Manifest m, copy;
  // 3 lies between Reverse (1) and Drive (5) and has no name, so the number itself has to survive
  // the trip.
  m.gear = static_cast<Gear>(3);
  json j = engine::FieldsToJson(m.Root(), codec);
  EXPECT_EQ(j["gear"], 3);
  EXPECT_EQ(Read(copy, j), std::vector<std::string>{});
  EXPECT_EQ(static_cast<int>(copy.gear), 3);
}

struct ReadCase {
  const char* name;
  const char* json;
  std::function<bool(const Manifest&)> check;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadFormsTest : public ReflectionTest, public ::testing::WithParamInterface<ReadCase> {};

// The Manifest is filled first, so a check can tell a value that was read from one that was kept:
// count stays -7 after an empty document.
TEST_P(ReadFormsTest, AcceptsTheOtherWrittenForms) {
  Manifest m;
  Fill(m);
  EXPECT_EQ(Read(m, json::parse(GetParam().json)), std::vector<std::string>{});
  EXPECT_TRUE(GetParam().check(m));
}

// In the colour cases each pair of hex digits is divided by 255: 80 is 128 and gives 128/255, and
// an alpha of 40 gives 64/255. Without an alpha it is read as 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadFormsTest,
    ::testing::Values(
        ReadCase{"EnumByNumber", R"({"gear": 1})", [](const Manifest& m) { return m.gear == Gear::Reverse; }},
        ReadCase{"IntFromWholeFloat", R"({"count": 4.0})", [](const Manifest& m) { return m.count == 4; }},
        ReadCase{"IntFromBool", R"({"count": true})", [](const Manifest& m) { return m.count == 1; }},
        ReadCase{"FloatFromInt", R"({"weight": 3})", [](const Manifest& m) { return m.weight == 3.f; }},
        ReadCase{"ColorRGB", R"({"tint": [0.1, 0.2, 0.3]})",
                 [](const Manifest& m) { return m.tint == Color{0.1f, 0.2f, 0.3f, 1}; }},
        ReadCase{"ColorHex", R"({"tint": "#FF8000"})",
                 [](const Manifest& m) { return m.tint == Color{1, 128 / 255.f, 0, 1}; }},
        ReadCase{"ColorHexWithAlpha", R"({"tint": "#00FF0040"})",
                 [](const Manifest& m) { return m.tint == Color{0, 1, 0, 64 / 255.f}; }},
        ReadCase{"NullClearsAReference", R"({"dock": null, "docks": [null]})",
                 [](const Manifest& m) { return !m.dock && m.docks.size() == 1 && !m.docks[0]; }},
        // Elements that remain are read like records: fields left unnamed keep their values.
        ReadCase{"ArraysResize", R"({"counts": [], "stops": [{"town": "Only"}, {}, {}, {"crates": 4}]})",
                 [](const Manifest& m) {
                   // Fill leaves three stops and the document lists four. The first gets a new
                   // town but keeps its 10 crates, the third is named by {} and stays "C", and the
                   // fourth is new, so it has defaults apart from its 4 crates.
                   return m.counts.empty() && m.stops.size() == 4 && m.stops[0].town == "Only" &&
                          m.stops[0].crates == 10 && m.stops[2].town == "C" && m.stops[3].town.empty() &&
                          m.stops[3].crates == 4 && !m.stops[3].dock;
                 }},
        ReadCase{"RecordsSetOnlyNamedFields", R"({"home": {"crates": 9}})",
                 [](const Manifest& m) { return m.home.crates == 9 && m.home.town == "Home"; }},
        ReadCase{"ReferenceByObjectPicksTheComponent", R"({"dock": "South"})",
                 [](const Manifest& m) { return m.dock && m.dock->code == "South-1"; }},
        ReadCase{"EmptyDocumentChangesNothing", "{}", [](const Manifest& m) { return m.count == -7; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Errors ----------------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  const char* json;  // gets "label": "read" added; valid fields must still be read
  const char* error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FieldErrorTest : public ReflectionTest, public ::testing::WithParamInterface<ErrorCase> {};

// Each case must cause exactly one error, which must not stop the label added to the document from
// being read.
TEST_P(FieldErrorTest, IsReportedWithItsPathAndSkipped) {
  Manifest m, reference;
  Fill(m);
  Fill(reference);
  json j = json::parse(GetParam().json);
  j["label"] = "read";
  std::vector<std::string> errors = Read(m, j);
  // An assertion rather than an expectation, because the next check indexes errors[0].
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // rfind with position 0 can match only at the start, so this is a prefix test: the message may
  // go on after the expected text.
  EXPECT_EQ(errors[0].rfind(GetParam().error, 0), 0u) << errors[0];
  EXPECT_EQ(m.label, "read") << "the other fields are still read";
  m.label = reference.label;
  // Aside from a resized array or a cleared reference, the bad value left the field alone.
  json after = engine::FieldsToJson(m.Root(), codec);
  json before = engine::FieldsToJson(reference.Root(), codec);
  for (auto& [key, value] : before.items()) {
    // Keys that the document names are left out of the comparison. With {"count": "7"}, count and
    // label are skipped and the other 22 fields must equal the reference.
    if (!j.contains(key)) {
      EXPECT_EQ(after[key], value) << key;
    }
  }
}

// Paths join record fields with dots and add array indices in brackets, so a bad value in the
// second row of grid is reported at grid[1][1]. A reference fails in two distinct ways: "Missing"
// finds no object, while "Plain" finds one that has no Dock.
INSTANTIATE_TEST_SUITE_P(
    Errors, FieldErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownField", R"({"nope": 1})", "nope: no such field"},
        ErrorCase{"IntFromText", R"({"count": "7"})", "count: expected an integer"},
        ErrorCase{"IntFromFraction", R"({"count": 1.5})", "count: expected an integer"},
        ErrorCase{"BoolFromNumber", R"({"fragile": 1})", "fragile: expected true or false"},
        ErrorCase{"FloatFromText", R"({"weight": "heavy"})", "weight: expected a number"},
        ErrorCase{"DoubleFromNull", R"({"distance": null})", "distance: expected a number"},
        ErrorCase{"TextFromNumber", R"({"home": {"town": 5}})", "home.town: expected a text"},
        ErrorCase{"TextFromArray", R"({"names": ["a", 2]})", "names[1]: expected a text"},
        ErrorCase{"EnumUnknownName", R"({"gear": "Fly"})", "gear: no member \"Fly\" in Gear"},
        ErrorCase{"EnumFromBool", R"({"gear": true})", "gear: expected an enum member"},
        ErrorCase{"VectorTooShort", R"({"offset": [1, 2]})", "offset: expected 3 numbers"},
        ErrorCase{"VectorWithText", R"({"size": [1, "x"]})", "size: expected 2 numbers"},
        ErrorCase{"QuaternionTooShort", R"({"tilt": [0, 0, 1]})", "tilt: expected 4 numbers"},
        ErrorCase{"ColorBadHex", R"({"tint": "#GG0000"})", "tint: expected a colour"},
        ErrorCase{"ColorShortHex", R"({"tint": "#FFF"})", "tint: expected a colour"},
        ErrorCase{"RecordFromNumber", R"({"home": 3})", "home: expected an object"},
        ErrorCase{"ArrayFromObject", R"({"stops": {}})", "stops: expected an array"},
        ErrorCase{"ElementOfIntArray", R"({"counts": [1, "x", 3]})", "counts[1]: expected an integer"},
        ErrorCase{"FieldInArrayOfRecords", R"({"stops": [{}, {"crates": "x"}]})", "stops[1].crates: expected an integer"},
        ErrorCase{"FieldInNestedRecord", R"({"route": {"first": {"crates": [1]}}})",
                  "route.first.crates: expected an integer"},
        ErrorCase{"ElementOfNestedArray", R"({"grid": [[1], [2, "x"]]})", "grid[1][1]: expected an integer"},
        ErrorCase{"UnknownFieldInRecord", R"({"home": {"nope": 1}})", "home.nope: no such field"},
        ErrorCase{"UnknownFieldInArrayOfRecords", R"({"stops": [{"town": "A"}, {"nope": 1}]})",
                  "stops[1].nope: no such field"},
        ErrorCase{"UnknownFieldDeepInRecords", R"({"route": {"stops": [{"nope": 1}]}})",
                  "route.stops[0].nope: no such field"},
        ErrorCase{"ReferenceToNothing", R"({"dock": "Missing"})", "dock: reference \"Missing\" names nothing"},
        ErrorCase{"ReferenceWithoutTheComponent", R"({"dock": "Plain"})", "dock: reference \"Plain\" has no Dock"},
        ErrorCase{"ReferenceInArray", R"({"docks": ["North", "Missing"]})",
                  "docks[1]: reference \"Missing\" names nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// With nullptr as the reporter, the bad fields must still be passed over without calling it: count
// keeps its default and weight is read.
TEST_F(ReflectionTest, ErrorsWithoutAReporterAreSkippedQuietly) {
  Manifest m;
  engine::FieldsFromJson(m.Root(), json::parse(R"({"nope": 1, "count": "x", "home": {"nope": 2}, "weight": 2})"),
                         codec, nullptr);
  EXPECT_EQ(m.weight, 2.f);
  EXPECT_EQ(m.count, 0);
}

TEST_F(ReflectionTest, FieldsNamedAtRunTimeAreKnownNames) {
  // Names built while the fields are visited (numbered slots, say) live only for that visit.
  std::vector<int> slots(3, 0);
  // The name is a temporary string that dies at the end of each Field call, so a reader that
  // checks for unknown keys after the visit must have kept copies, not views.
  const engine::Reflector root = [&](engine::FieldVisitor& v) {
    for (std::size_t i = 0; i < slots.size(); ++i) v.Field("slot" + std::to_string(i), slots[i]);
  };
  std::vector<std::string> errors;
  engine::FieldsFromJson(root, json::parse(R"({"slot0": 4, "slot2": 6, "slot9": 1})"), codec,
                         [&](const std::string& e) { errors.push_back(e); });
  // slot0 and slot2 are known and only slot9 is reported. slot1 is absent from the document, so it
  // keeps its 0.
  EXPECT_EQ(errors, std::vector<std::string>{"slot9: no such field"});
  EXPECT_EQ(slots, (std::vector<int>{4, 0, 6}));
}

// The root has no name of its own, so "fields" takes the place of a path. An empty array is an
// error, unlike an empty object.
TEST_F(ReflectionTest, NonObjectDocumentIsReported) {
  Manifest m;
  EXPECT_EQ(Read(m, json::array()), std::vector<std::string>{"fields: expected an object"});
}

// Field paths -----------------------------------------------------------------------------------

/// Takes the field at the end of a path: remembers what it saw and, for ints and texts, writes.
class Leaf final : public engine::FieldVisitor {
 public:
  // Stays empty until a Visit function below runs, which is how a test tells that a path reached
  // nothing.
  std::string seen;
  std::optional<int> writeInt;
  void Visit(std::string_view, bool& v) override { seen = fmt::format("bool {}", v); }
  void Visit(std::string_view, int& v) override {
    // Recorded before the write, so seen holds the old value even when writeInt replaces it.
    seen = fmt::format("int {}", v);
    if (writeInt) v = *writeInt;
  }
  void Visit(std::string_view, float& v) override { seen = fmt::format("float {}", v); }
  void Visit(std::string_view, std::string& v) override { seen = "text " + v; }
  void Visit(std::string_view, Vector3& v) override { seen = fmt::format("vector {},{},{}", v.x, v.y, v.z); }
  void VisitEnum(std::string_view, engine::EnumField& f) override {
    seen = "enum " + std::string(f.Info().NameOf(f.Get()));
  }
  void VisitRef(std::string_view, engine::RefField& f) override {
    // Names the type the reference is declared for, not the object it points to. A null reference
    // gives "ref none".
    seen = "ref " + (f.Get() ? f.TargetType().name : std::string("none"));
  }
  void VisitRecord(std::string_view, engine::RecordField&) override { seen = "record"; }
  void VisitArray(std::string_view, engine::ArrayField& f) override { seen = fmt::format("array {}", f.Size()); }
};

struct PathCase {
  const char* path;
  const char* seen;  // nullptr: the path names nothing
};

class FieldPathTest : public ReflectionTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FieldPathTest, FindsTheFieldAtTheEndOfThePath) {
  Manifest m;
  Fill(m);
  Leaf leaf;
  bool found = engine::VisitFieldPath(m.Root(), GetParam().path, leaf);
  if (GetParam().seen) {
    EXPECT_TRUE(found);
    EXPECT_EQ(leaf.seen, GetParam().seen);
  } else {
    EXPECT_FALSE(found);
    // A path that fails must not call the visitor on the way, not even for the parts that did
    // resolve.
    EXPECT_EQ(leaf.seen, "");
  }
}

// A dot after a reference continues in the fields of the component it points to:
// dock.next.next.code goes from North through South to East and yields "East-1". The same step
// fails on a null reference, as in docks[1].code. Indices must lie inside the array, so stops[3]
// fails with three stops and grid[2][0] fails on the empty row.
INSTANTIATE_TEST_SUITE_P(
    Paths, FieldPathTest,
    ::testing::Values(PathCase{"count", "int -7"}, PathCase{"fragile", "bool true"}, PathCase{"label", "text Glass \"fragile\" ü"},
                      PathCase{"gear", "enum Drive"}, PathCase{"offset", "vector 0.25,3,-9"},
                      PathCase{"home", "record"}, PathCase{"stops", "array 3"}, PathCase{"home.town", "text Home"},
                      PathCase{"home.slots[1]", "int 8"}, PathCase{"route.first.crates", "int 1"},
                      PathCase{"route.stops[1].town", "text End"}, PathCase{"stops[2].crates", "int 30"},
                      PathCase{"stops[0]", "record"}, PathCase{"counts[4]", "int 5"},
                      PathCase{"gears[0]", "enum Reverse"}, PathCase{"grid[1][1]", "int 3"},
                      PathCase{"points[1]", "vector -1,-2,-3"}, PathCase{"dock", "ref Dock"},
                      PathCase{"dock.code", "text North-1"}, PathCase{"dock.next.next.code", "text East-1"},
                      PathCase{"stops[1].dock.bays", "int 2"}, PathCase{"docks[0].code", "text East-1"},
                      PathCase{"anchor.localPosition", "vector 0,0,0"},
                      // Names nothing:
                      PathCase{"", nullptr}, PathCase{"nope", nullptr}, PathCase{"count.x", nullptr},
                      PathCase{"home.nope", nullptr}, PathCase{"stops[3].town", nullptr},
                      PathCase{"stops[3]", nullptr}, PathCase{"counts[5]", nullptr},
                      PathCase{"stops[x].town", nullptr}, PathCase{"stops[-1]", nullptr},
                      PathCase{"stops[].town", nullptr}, PathCase{"docks[1].code", nullptr},
                      PathCase{"target.name", nullptr}, PathCase{"route.stops[2].town", nullptr},
                      PathCase{"grid[2][0]", nullptr}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so other characters become '_'.
      // The cast is needed because isalnum is undefined for negative char values.
      for (char ch : std::string(info.param.path)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      // The index keeps names distinct and gives the empty path a usable one: "home.slots[1]"
      // becomes "8_home_slots_1_" and "" becomes "23_".
      return fmt::format("{}_{}", info.index, name);
    });

TEST_F(ReflectionTest, LeafCanWriteThroughThePath) {
  Manifest m;
  Fill(m);
  Leaf leaf;
  leaf.writeInt = 99;
  // The third path leaves the Manifest: dock is docks[0] and its next is docks[1], so the write
  // lands in the South component of the scene.
  for (const char* path : {"stops[2].crates", "route.stops[0].slots[0]", "dock.next.bays", "grid[1][0]"})
    EXPECT_TRUE(engine::VisitFieldPath(m.Root(), path, leaf)) << path;
  EXPECT_EQ(m.stops[2].crates, 99);
  EXPECT_EQ(m.route.stops[0].slots[0], 99);
  EXPECT_EQ(docks[1]->bays, 99);
  EXPECT_EQ(m.grid[1][0], 99);
}

TEST_F(ReflectionTest, ReferenceFieldResolvesObjectsToTheirComponent) {
  Manifest m;
  struct Setter final : engine::FieldVisitor {
    engine::Object* target;
    bool result = false;
    // Set reports whether the target could supply what the reference needs. result starts as
    // false, so it also stays false if the path never reaches a reference.
    void VisitRef(std::string_view, engine::RefField& f) override { result = f.Set(target); }
  };
  Setter toObject;
  toObject.target = &docks[2]->gameObject();
  ASSERT_TRUE(engine::VisitFieldPath(m.Root(), "dock", toObject));
  EXPECT_TRUE(toObject.result);
  EXPECT_EQ(m.dock.get(), docks[2]);

  Setter toTransform;
  // A Transform is not a Dock, so the reference has to go through the owning object to find the
  // Dock beside it.
  toTransform.target = &docks[1]->transform();  // another component of the object
  engine::VisitFieldPath(m.Root(), "dock", toTransform);
  EXPECT_TRUE(toTransform.result);
  EXPECT_EQ(m.dock.get(), docks[1]);

  Setter toPlain;
  toPlain.target = plain;
  // dock still points to docks[1] from the previous step, which is what makes the clearing
  // visible: a failed Set does not keep the old reference.
  engine::VisitFieldPath(m.Root(), "dock", toPlain);
  EXPECT_FALSE(toPlain.result);
  EXPECT_FALSE(m.dock) << "cleared";

  Setter objectRef;
  // The opposite direction: the target is a component and the field wants its object.
  objectRef.target = docks[0];
  engine::VisitFieldPath(m.Root(), "target", objectRef);
  EXPECT_TRUE(objectRef.result);
  EXPECT_EQ(m.target.get(), &docks[0]->gameObject()) << "a GameObject reference takes the component's object";
}

}  // namespace
}  // namespace coretest
