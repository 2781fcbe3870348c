// Scene documents: building objects from JSON, templates and their instances, and loading build
// scenes asynchronously.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::Ref;
using engine::SceneId;
using engine::Transform;
using engine::Vector3;
using nlohmann::json;
using Entries = std::vector<std::string>;

// Values have a gap on purpose of the tables below: 7 follows 1, so an entry's position in the
// list and its number differ, and a lookup by index would give the wrong result for Fuel.
enum class Load { None, Boxes, Fuel = 7 };
// Picked by overload on the argument's type; the value passed is ignored. The info is a
// function-local static, so the returned reference stays valid after the call. The pairs repeat
// the enumerators by hand and have to be kept in step with them.
const engine::EnumInfo& EnumInfoOf(Load) {
  static const engine::EnumInfo info{"Load", {{0, "None"}, {1, "Boxes"}, {7, "Fuel"}}};
  return info;
}

// A nested record with its own Reflect and no engine base class. It holds a reference, so the
// tests can check that references are found inside records and inside vectors of records.
struct Leg {
  std::string to;
  int crates = 0;
  Ref<GameObject> via;
  void Reflect(engine::FieldVisitor& v) {
    v.Field("to", to);
    v.Field("crates", crates);
    v.Field("via", via);
  }
};

// Carries fields of many kinds for documents to fill: scalars, enums, vectors, records, object and
// component references, an asset and a template. It has no callbacks, so it adds nothing to the
// journal and can sit on any object without changing the expected entries.
class CoreFreight : public engine::Behaviour {
  ENGINE_TYPE(CoreFreight, engine::Behaviour)

 public:
  int count = 0;
  float weight = 0;
  bool fragile = false;
  std::string label;
  Load load = Load::None;
  // A second enum field lets one document set an enum by name (load) and by number (spare).
  Load spare = Load::None;
  Vector3 offset{0, 0, 0};
  engine::Color tint;
  std::vector<int> slots;
  Leg leg;
  std::vector<Leg> legs;
  Ref<GameObject> target;
  Ref<CoreFreight> partner;
  // Filled from a plain path such as "Depot/Bay", while partner also uses the "path#Type" form.
  Ref<Transform> anchor;
  std::vector<Ref<CoreFreight>> convoy;
  Ref<engine::AudioClip> horn;
  // Set with a leading "@", as in "@parts/wheel", which refers to the root of a template and not
  // to an object of the scene.
  Ref<GameObject> blueprint;

  // The strings are the keys used under "fields" and "set" in the documents, and they also appear
  // in logged errors such as "A#CoreFreight.count". Renaming one means changing the JSON and the
  // expected messages too.
  void Reflect(engine::FieldVisitor& v) override {
    v.Field("count", count);
    v.Field("weight", weight);
    v.Field("fragile", fragile);
    v.Field("label", label);
    v.Field("load", load);
    v.Field("spare", spare);
    v.Field("offset", offset);
    v.Field("tint", tint);
    v.Field("slots", slots);
    v.Field("leg", leg);
    v.Field("legs", legs);
    v.Field("target", target);
    v.Field("partner", partner);
    v.Field("anchor", anchor);
    v.Field("convoy", convoy);
    v.Field("horn", horn);
    v.Field("blueprint", blueprint);
  }
};
ENGINE_DEFINE_TYPE(CoreFreight)

/// In Awake, notes which witnesses woke before it and whether the objects it was told to look
/// for are already active.
class CoreWitness : public engine::Behaviour {
  ENGINE_TYPE(CoreWitness, engine::Behaviour)

 public:
  // One list shared by all witnesses, in the order they woke. It outlives a single test, so the
  // SceneTest constructor clears it; otherwise names from an earlier test would turn up in
  // sawBefore.
  static std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
  }
  std::vector<std::string> lookFor;  // object paths
  // Results of Awake, left out of Reflect so that a document sets only lookFor.
  std::vector<std::string> sawBefore;
  bool allActive = false;

  void Awake() override {
    // The copy is taken before the witness adds its own name, so the list holds just those that
    // woke earlier.
    sawBefore = Order();
    Order().push_back(gameObject().name);
    // Starts from true, so a witness with an empty lookFor ends up true; one path that is not
    // found turns it false, and the && then skips the remaining lookups.
    allActive = true;
    for (auto& path : lookFor) allActive = allActive && engine::Engine::Current().Find(path) != nullptr;
  }
  void Reflect(engine::FieldVisitor& v) override { v.Field("lookFor", lookFor); }
};
ENGINE_DEFINE_TYPE(CoreWitness)

class SceneTest : public EngineTest {
 protected:
  // The build list is static and outlives the fixture. It is saved in the initializer list, before
  // a derived fixture's constructor body can replace it, and the destructor puts it back for later
  // tests.
  SceneTest() : previousBuild(engine::SceneSystem::buildScenes()) {
    // Documents name components by type text, so the types are registered before a test builds
    // anything.
    engine::Types::Add<CoreProbe>();
    engine::Types::Add<CoreFreight>();
    engine::Types::Add<CoreWitness>();
    CoreWitness::Order().clear();
  }
  ~SceneTest() override { engine::SceneSystem::SetBuildScenes(previousBuild); }

  // Builds into the active scene and returns the document's root objects. Text that is not valid
  // JSON makes json::parse throw before the engine sees it. "test" is the document name that
  // logged errors carry.
  std::vector<GameObject*> Build(const std::string& text, Transform* parent = nullptr) {
    return engine.scenes().Build(json::parse(text), engine.scenes().activeSceneId(), parent, "test");
  }
  GameObject* At(std::string_view path) const { return engine.Find(path); }
  // Gives null when the path finds no object, and otherwise whatever GetComponent returns. Tests
  // that use the result without a check depend on the object having been built.
  template <class T> T* Get(std::string_view path) const {
    GameObject* go = engine.Find(path);
    return go ? go->GetComponent<T>() : nullptr;
  }
  /// Runs frames until the operation is done; fails past a bound instead of spinning.
  void RunUntilDone(const engine::AsyncOperation& op) {
    // isDone is checked before each frame, so a finished operation runs no frames, and one that
    // never finishes stops after 10.
    for (int i = 0; i < 10 && !op.isDone; ++i) Frames(1);
    // A fatal assertion leaves only this helper; the calling test carries on after the failure.
    ASSERT_TRUE(op.isDone);
  }

  std::vector<engine::BuildScene> previousBuild;
  // A base member, so it exists before the derived fixtures' constructors write their template and
  // scene files into it.
  ContentDir content;
};

// Building --------------------------------------------------------------------------------------

TEST_F(SceneTest, BuildsNestedChildrenWithTheirPoses) {
  auto roots = Build(R"({"objects": [
    {"name": "Depot", "position": [1, 2, 3], "rotation": [0, 90, 0], "scale": [2, 2, 2], "children": [
      {"name": "Bay", "position": [0, 0, 1], "children": [{"name": "Door", "active": false}]},
      {"name": "Sign", "heading": 45}]},
    {"name": "Yard"},
    {}]})");
  // The empty entry {} still makes an object, so there are three roots.
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0]->name, "Depot");
  EXPECT_EQ(roots[1]->name, "Yard");
  EXPECT_EQ(roots[2]->name, "GameObject") << "an unnamed entry";
  Transform& depot = roots[0]->transform();
  ASSERT_EQ(depot.childCount(), 2u);
  EXPECT_EQ(depot.GetChild(0)->gameObject().name, "Bay");
  EXPECT_EQ(depot.GetChild(1)->gameObject().name, "Sign");
  EXPECT_EQ(depot.localPosition(), Vector3(1, 2, 3));
  EXPECT_EQ(depot.localScale(), Vector3(2, 2, 2));
  Vector3 bay = depot.Find("Bay")->position();  // (0,0,1) scaled by 2, turned onto +X
  // The child's offset (0, 0, 1) becomes (0, 0, 2) by scale and (2, 0, 0) by the 90 degree turn.
  // Adding the parent's position (1, 2, 3) gives x = 3 and z = 3. The rotation brings rounding,
  // hence the tolerance.
  EXPECT_NEAR(bay.x, 3, 1e-4);
  EXPECT_NEAR(bay.z, 3, 1e-4);
  // "heading" is a single angle that ends up as the rotation about Y.
  EXPECT_NEAR(depot.Find("Sign")->localEulerAngles().y, 45, 1e-3);
  // Looked up through the parent's Transform, which reaches the door although it is inactive.
  GameObject& door = depot.Find("Bay/Door")->gameObject();
  EXPECT_FALSE(door.activeSelf());
  EXPECT_FALSE(door.activeInHierarchy());
  EXPECT_TRUE(roots[0]->activeInHierarchy());
  EXPECT_EQ(roots[0]->scene(), engine.scenes().activeSceneId());
}

TEST_F(SceneTest, SetsComponentFieldsOfEveryKind) {
  // Gives the clip a length to recognise it by: the same 2.5 is read back through the horn
  // reference at the end.
  engine.audio().SetClipLength("horn", 2.5f);
  LogMark log;
  Build(R"({"objects": [
    {"name": "Depot", "children": [{"name": "Bay", "components": [{"type": "CoreFreight", "fields": {"label": "bay"}}]}],
     "components": [{"type": "CoreFreight", "fields": {
       "count": 12, "weight": 3.5, "fragile": true, "label": "glass",
       "load": "Fuel", "spare": 1, "offset": [1, -2, 0.5], "tint": [0.5, 0.25, 0, 1],
       "slots": [4, 5, 6],
       "leg": {"to": "Coast", "crates": 2, "via": "Depot/Bay"},
       "legs": [{"to": "A"}, {"to": "B", "crates": 9, "via": "Yard"}],
       "target": "Yard", "partner": "Depot/Bay#CoreFreight", "anchor": "Depot/Bay",
       "convoy": ["Depot/Bay#CoreFreight", "Depot#CoreFreight", "Yard/Shed#CoreFreight"],
       "horn": "clip:horn"}}]},
    {"name": "Yard", "children": [{"name": "Shed", "components": [{"type": "CoreFreight"}]}]}]})");
  // Checked before the fields, so that a reference or field the builder rejected shows up with its
  // message first.
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
  CoreFreight* f = Get<CoreFreight>("Depot");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->count, 12);
  EXPECT_EQ(f->weight, 3.5f);
  EXPECT_TRUE(f->fragile);
  EXPECT_EQ(f->label, "glass");
  EXPECT_EQ(f->load, Load::Fuel) << "enum by name";
  EXPECT_EQ(f->spare, Load::Boxes) << "enum by number";
  EXPECT_EQ(f->offset, Vector3(1, -2, 0.5f));
  EXPECT_EQ(f->tint, (engine::Color{0.5f, 0.25f, 0, 1}));
  EXPECT_EQ(f->slots, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(f->leg.to, "Coast");
  EXPECT_EQ(f->leg.crates, 2);
  // The via text is a path from the document's root, not from the object that holds the field:
  // Depot refers to its own child as "Depot/Bay".
  EXPECT_EQ(f->leg.via.get(), At("Depot/Bay"));
  ASSERT_EQ(f->legs.size(), 2u);
  EXPECT_EQ(f->legs[0].to, "A");
  EXPECT_EQ(f->legs[1].crates, 9);
  EXPECT_EQ(f->legs[1].via.get(), At("Yard")) << "a reference to an object later in the document";
  EXPECT_EQ(f->target.get(), At("Yard"));
  EXPECT_EQ(f->partner.get(), Get<CoreFreight>("Depot/Bay")) << "path#Type";
  EXPECT_EQ(f->anchor.get(), &At("Depot/Bay")->transform()) << "a path for a component reference takes it from the object";
  ASSERT_EQ(f->convoy.size(), 3u);
  EXPECT_EQ(f->convoy[0].get(), Get<CoreFreight>("Depot/Bay"));
  // An object may refer to its own component; the second convoy entry is the very component that
  // holds the list.
  EXPECT_EQ(f->convoy[1].get(), f);
  EXPECT_EQ(f->convoy[2].get(), Get<CoreFreight>("Yard/Shed"));
  ASSERT_TRUE(f->horn);
  EXPECT_EQ(f->horn->length, 2.5f) << "asset references resolve through the clip resolver";
}

TEST_F(SceneTest, ProblemsAreLoggedAndTheRestIsBuilt) {
  LogMark log;
  auto roots = Build(R"({"objects": [
    {"name": "A", "components": [{"type": "NoSuchType"}, {"type": "CoreFreight", "fields": {
      "count": "many", "nope": 1, "target": "Nowhere", "partner": "B", "label": "kept"}}]},
    {"name": "B"},
    {"template": "missing/template"},
    "not an object"]})");
  // Only A and B become objects. The entry with the missing template and the plain text entry are
  // logged and give no root.
  EXPECT_EQ(roots.size(), 2u);
  for (const char* expected : {"unknown component type \"NoSuchType\" on A", "A#CoreFreight.count: expected an integer",
                               "A#CoreFreight.nope: no such field", "A#CoreFreight.target: reference \"Nowhere\" names nothing",
                               "A#CoreFreight.partner: reference \"B\" has no CoreFreight", "template \"missing/template\"",
                               "not a JSON object"})
    EXPECT_TRUE(log.Has(expected)) << expected << "\n" << log.Text();
  EXPECT_TRUE(log.Has("Scene \"test\"")) << "errors name the document";
  // The label arrives even though count, nope, target and partner of the same component were
  // rejected, so one bad field does not stop the others.
  EXPECT_EQ(Get<CoreFreight>("A")->label, "kept");
}

TEST_F(SceneTest, KeysOfTheWrongKindAreLoggedWithTheObjectAndSkipped) {
  // Each case is spliced into a document as its first root. The document also holds "B", which
  // shows whether building went on after the fault.
  struct Case {
    const char* object;    // one root object; a sibling "B" follows it
    const char* logged;    // names the object and what is wrong
    const char* built;     // an object that still exists, or "" when the entry is skipped
  };
  // The large numbers are chosen so that a silent narrowing would look valid. 4294967297 is 2^32 +
  // 1, whose low 32 bits are 1: count would become 1 and load would become Boxes. 1e39 and 1e40
  // fit a double but exceed the largest float, about 3.4e38.
  const Case cases[] = {
      {R"({"name": 5})", "an object under the document: \"name\" is a number, not a text", "GameObject"},
      {R"({"name": "A", "components": [7]})", "A: a component entry is a number, not an object", "A"},
      {R"({"name": "A", "components": [{"type": 5}]})", "A: a component's \"type\" is a number, not a text", "A"},
      {R"({"name": "A", "components": {"type": "CoreProbe"}})", "A: \"components\" is an object, not an array", "A"},
      {R"({"name": "A", "components": [{"type": "CoreProbe", "enabled": "no"}]})",
       "A#CoreProbe: \"enabled\" is a text, not true or false", "A"},
      {R"({"name": "A", "children": "none"})", "A: \"children\" is a text, not an array", "A"},
      {R"({"name": "A", "active": "yes"})", "A: \"active\" is a text, not true or false", "A"},
      {R"({"name": "A", "position": "here"})", "A: \"position\": expected three numbers", "A"},
      {R"({"name": "A", "scale": [1, "a", 1]})", "A: \"scale\": expected a number", "A"},
      {R"({"name": "A", "rotation": [1e39, 0, 0]})", "A: \"rotation\": out of range for a float (1e+39)", "A"},
      {R"({"name": "A", "heading": "north"})", "A: \"heading\": expected a number", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"count": 4294967297}}]})",
       "A#CoreFreight.count: out of range for an integer (4294967297)", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"count": -4294967297}}]})",
       "A#CoreFreight.count: out of range for an integer (-4294967297)", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"count": 1e30}}]})",
       "A#CoreFreight.count: out of range for an integer", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"weight": -1e300}}]})",
       "A#CoreFreight.weight: out of range for a float", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"load": 4294967297}}]})",
       "A#CoreFreight.load: out of range for an integer", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"target": [[[1]]]}}]})",
       "A#CoreFreight.target: expected a reference text", "A"},
      {R"({"name": "A", "components": [{"type": "CoreFreight", "fields": {"offset": [1, 2, 1e40]}}]})",
       "A#CoreFreight.offset: expected 3 numbers (out of range for a float (1e+40))", "A"},
      {R"({"template": 5})", "template a number cannot be loaded (an object under the document); it is skipped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    LogMark log;
    std::vector<GameObject*> roots;
    // Faulty entries must be reported through the log; an exception from building would fail the
    // test here, before roots is used.
    ASSERT_NO_THROW(roots = Build(std::string(R"({"objects": [)") + c.object + R"(, {"name": "B"}]})"));
    EXPECT_TRUE(log.Has(std::string("Scene \"test\": ") + c.logged)) << log.Text();
    EXPECT_NE(At("B"), nullptr) << "the rest of the document loads";
    // An empty built text marks a case whose entry is skipped altogether, so there is no object to
    // look for.
    if (*c.built) {
      EXPECT_NE(At(c.built), nullptr);
    }
    // Two roots when the faulty entry still gives an object, one when only "B" is left.
    EXPECT_EQ(roots.size(), *c.built ? 2u : 1u);
    // Removed at once, since the cases reuse the names "A" and "B" and the next lookup could
    // otherwise find an object of this case.
    for (GameObject* r : roots) engine.DestroyImmediate(r);
  }
  // The value that did not fit leaves the field as it was.
  Build(R"({"objects": [{"name": "C", "components": [{"type": "CoreFreight", "fields": {"count": 4294967297}}]}]})");
  // The field keeps its default 0; a truncated value would show as 1.
  EXPECT_EQ(Get<CoreFreight>("C")->count, 0);
}

TEST_F(SceneTest, DeepNestingHasALimit) {
  // 20,000 levels: each beyond the limit would take a stack frame.
  std::string doc = R"({"objects": [)";
  constexpr int kDepth = 20000;
  // Each level opens an object and its children array, and the second loop closes both with "]}",
  // so the text stays balanced at any depth.
  for (int i = 0; i < kDepth; ++i) doc += R"({"name": "N", "children": [)";
  for (int i = 0; i < kDepth; ++i) doc += "]}";
  doc += R"(, {"name": "B"}]})";
  LogMark log;
  std::vector<GameObject*> roots = Build(doc);
  // The deep chain and "B" are both returned: cutting the nesting short does not end the document.
  EXPECT_EQ(roots.size(), 2u);
  EXPECT_TRUE(log.Has("children nested deeper than 64 levels are skipped")) << log.Text().substr(0, 500);
  std::size_t depth = 0;
  // Counts steps down through first children, so the root itself is not included: a depth of 64
  // means a chain of 65 objects.
  for (Transform* t = &roots[0]->transform(); t->childCount() > 0; t = t->GetChild(0)) ++depth;
  EXPECT_EQ(depth, 64u);
}

TEST_F(SceneTest, DocumentWithoutObjectsIsReported) {
  LogMark log;
  // The unknown key "things" does not stand in for the object list: the result is empty and the
  // log tells which entries were expected.
  EXPECT_TRUE(Build(R"({"things": []})").empty());
  EXPECT_TRUE(log.Has("no \"objects\" or \"object\" entry")) << log.Text();
}

TEST_F(SceneTest, CallbacksRunInDocumentOrderOnceEverythingIsActive) {
  Build(R"({"objects": [
    {"name": "First", "components": [{"type": "CoreWitness", "fields": {"lookFor": ["Second", "Second/Inner", "Third"]}},
                                     {"type": "CoreProbe"}]},
    {"name": "Second", "components": [{"type": "CoreWitness"}, {"type": "CoreProbe"}],
     "children": [{"name": "Inner", "components": [{"type": "CoreWitness"}, {"type": "CoreProbe"}]}]},
    {"name": "Third", "components": [{"type": "CoreWitness"}, {"type": "CoreProbe", "enabled": false}]}]})");
  // Objects are visited parent first, then children, then the next root, and each probe gets Awake
  // and OnEnable before the next object is reached. Third's probe is disabled, so it wakes without
  // OnEnable.
  EXPECT_EQ(TakeJournal(), (Entries{"First.Awake", "First.OnEnable", "Second.Awake", "Second.OnEnable",
                                    "Inner.Awake", "Inner.OnEnable", "Third.Awake"}));
  EXPECT_TRUE(Get<CoreWitness>("First")->allActive) << "all objects are active before the first Awake";
  EXPECT_EQ(Get<CoreWitness>("First")->sawBefore, Entries{});
  // The document order again, from the witnesses' side: Inner is a child of Second and wakes after
  // it but before the next root, Third.
  EXPECT_EQ(Get<CoreWitness>("Second/Inner")->sawBefore, (Entries{"First", "Second"}));
  EXPECT_EQ(Get<CoreWitness>("Third")->sawBefore, (Entries{"First", "Second", "Inner"}));
  Frames(1);
  // Start waits for the first frame, and the disabled probe on Third gets none.
  EXPECT_EQ(Only(TakeJournal(), ".Start"), (Entries{"First.Start", "Second.Start", "Inner.Start"}));
}

TEST_F(SceneTest, FieldsAreSetBeforeAwake) {
  Build(R"({"objects": [{"name": "Go", "components": [{"type": "CoreProbe", "fields": {"label": "Named"}}]}]})");
  // The probe's journal entries carry its label. "Named.Awake" instead of "Go.Awake" shows that
  // the field was already set when Awake ran.
  EXPECT_EQ(TakeJournal(), (Entries{"Named.Awake", "Named.OnEnable"}));
}

TEST_F(SceneTest, InactiveObjectsOfADocumentWaitForActivation) {
  Build(R"({"objects": [{"name": "Off", "active": false, "components": [{"type": "CoreProbe"}],
                         "children": [{"name": "Child", "components": [{"type": "CoreProbe"}]}]}]})");
  EXPECT_EQ(TakeJournal(), Entries{});
  // FindAll returns the object although it is inactive. Activating it wakes the parent first and
  // then the child, which was held back only by its parent.
  engine.FindAll("Off")[0]->SetActive(true);
  EXPECT_EQ(TakeJournal(), (Entries{"Off.Awake", "Off.OnEnable", "Child.Awake", "Child.OnEnable"}));
}

TEST_F(SceneTest, BuildingUnderAParentReturnsTheDocumentsRootsAndResolvesTheirPaths) {
  GameObject* holder = Make("Holder");
  // "Pallet" is written as if it were a root, though its full path is now "Holder/Pallet".
  // References are resolved from the document's own roots, whatever parent they are placed under.
  auto roots = Build(R"({"objects": [
    {"name": "Crate", "components": [{"type": "CoreFreight", "fields": {"target": "Pallet", "partner": "Pallet/Box#CoreFreight"}}]},
    {"name": "Pallet", "children": [{"name": "Box", "components": [{"type": "CoreFreight"}]}]}]})",
                     &holder->transform());
  // The returned list holds the two objects of the document and not the holder they were put
  // under.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]->name, "Crate");
  EXPECT_EQ(roots[0]->transform().parent(), &holder->transform());
  EXPECT_EQ(holder->transform().childCount(), 2u);
  CoreFreight* f = Get<CoreFreight>("Holder/Crate");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target.get(), At("Holder/Pallet"));
  EXPECT_EQ(f->partner.get(), Get<CoreFreight>("Holder/Pallet/Box"));
}

// Templates -------------------------------------------------------------------------------------

class TemplateTest : public SceneTest {
 protected:
  // Writes the template files before a test loads them; a template is later named by its path
  // without ".json". References in truck.json are relative to the template's root: "Cab" is its
  // child, "." the root itself, and "#CoreFreight" the root's component, even when written on
  // Trailer.
  TemplateTest() {
    content.Write("parts/wheel.json", R"({"object": {"name": "Wheel"}})");
    content.Write("truck.json", R"({"object": {"name": "Truck",
      "components": [{"type": "CoreProbe"}, {"type": "CoreFreight", "fields": {
        "count": 4, "label": "truck", "load": "Boxes", "slots": [1, 2],
        "target": "Cab", "partner": "Trailer#CoreFreight", "anchor": ".", "convoy": ["#CoreFreight", "Trailer#CoreFreight"],
        "leg": {"to": "Depot", "via": "Cab/Seat"},
        "horn": "clip:horn", "blueprint": "@parts/wheel"}}],
      "children": [
        {"name": "Cab", "components": [{"type": "CoreProbe"}], "children": [{"name": "Seat"}]},
        {"name": "Trailer", "components": [{"type": "CoreFreight", "fields": {"partner": "#CoreFreight", "label": "trailer"}}]}]}})");
  }
  GameObject* Truck() { return engine.scenes().LoadTemplate("truck"); }
  // An empty child means the object itself; an unknown child gives null. It walks Transforms
  // instead of using engine.Find, because Find does not return templates.
  static CoreFreight* CoreFreightOf(GameObject* go, std::string_view child = {}) {
    Transform* t = child.empty() ? &go->transform() : go->transform().Find(child);
    return t ? t->gameObject().GetComponent<CoreFreight>() : nullptr;
  }
};

TEST_F(TemplateTest, TemplatesAreLoadedOnceAndStayDormant) {
  LogMark log;
  GameObject* truck = Truck();
  ASSERT_NE(truck, nullptr) << log.Text();
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
  // The same pointer comes back, so repeated loads share one template object, and other tests
  // compare references against a second LoadTemplate call.
  EXPECT_EQ(Truck(), truck) << "loaded once";
  EXPECT_TRUE(truck->isTemplate());
  EXPECT_FALSE(truck->activeInHierarchy());
  EXPECT_TRUE(truck->transform().Find("Cab")->gameObject().isTemplate());
  // Frames are run to give callbacks a chance to appear; the probes on Truck and Cab stay silent.
  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{}) << "templates receive no callbacks";
  EXPECT_EQ(engine.Find("Truck"), nullptr);
  EXPECT_TRUE(engine.FindAll("Truck").empty());
  EXPECT_TRUE(engine.Roots().empty());
  EXPECT_EQ(engine.FindObjectOfType<CoreFreight>(true), nullptr);
  // References inside a template point inside the template.
  CoreFreight* f = CoreFreightOf(truck);
  EXPECT_EQ(f->target.get(), &truck->transform().Find("Cab")->gameObject());
  EXPECT_EQ(f->partner.get(), CoreFreightOf(truck, "Trailer"));
  EXPECT_EQ(CoreFreightOf(truck, "Trailer")->partner.get(), f) << "\"#Type\" is the template root's component";
  EXPECT_EQ(f->blueprint.get(), engine.scenes().LoadTemplate("parts/wheel"));
  // The request is refused and logged.
  engine.Destroy(truck);
  EXPECT_TRUE(log.Has("templates cannot be destroyed"));
}

TEST_F(TemplateTest, BadTemplateFilesAreLoggedAndGiveNothing) {
  // The four failures differ: "absent" has no file, "two" has two objects where a template needs a
  // single root, "broken" is cut off in the middle, and "list" is valid JSON but not an object.
  content.Write("two.json", R"({"objects": [{"name": "A"}, {"name": "B"}]})");
  content.Write("broken.json", R"({"object": )");
  content.Write("list.json", R"([1, 2])");
  for (const char* path : {"absent", "two", "broken", "list"}) {
    SCOPED_TRACE(path);
    LogMark log;
    EXPECT_EQ(engine.scenes().LoadTemplate(path), nullptr);
    EXPECT_GE(log.Errors(), 1u);
    // The log has to name the template, so that the faulty file can be found.
    EXPECT_TRUE(log.Has(path)) << log.Text();
  }
}

TEST_F(TemplateTest, ATemplateThatIncludesItselfIsAnErrorNotAnEndlessLoad) {
  struct Case {
    const char* path;
    const char* logged;
  };
  // Three ways round: a child entry that names its own file, a field reference to its own
  // template, and two files that include each other. The text in brackets lists the chain of
  // templates being loaded, such as "ping > pong", when "ping" is asked for again.
  content.Write("self.json", R"({"object": {"name": "Self", "children": [{"template": "self"}]}})");
  content.Write("byref.json", R"({"object": {"name": "ByRef", "components": [{"type": "CoreFreight",
    "fields": {"blueprint": "@byref"}}]}})");
  content.Write("ping.json", R"({"object": {"name": "Ping", "children": [{"template": "pong"}]}})");
  content.Write("pong.json", R"({"object": {"name": "Pong", "children": [{"template": "ping"}]}})");
  for (Case c : {Case{"self", "Template \"self\" includes itself (through self)"},
                 Case{"byref", "Template \"byref\" includes itself (through byref)"},
                 Case{"ping", "Template \"ping\" includes itself (through ping > pong)"}}) {
    SCOPED_TRACE(c.path);
    LogMark log;
    GameObject* t = engine.scenes().LoadTemplate(c.path);
    EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    ASSERT_NE(t, nullptr) << "the template loads without the part that comes round";
    // The shortened template is kept like any other, so a second load returns the same object.
    EXPECT_EQ(engine.scenes().LoadTemplate(c.path), t);
  }
}

TEST_F(TemplateTest, InstancesCopyFieldsAndPointInternalReferencesAtTheCopies) {
  engine.audio().SetClipLength("horn", 1.25f);
  GameObject* truck = Truck();
  ASSERT_NE(truck, nullptr);
  GameObject* copy = engine.Instantiate(*truck);
  EXPECT_EQ(copy->name, "Truck(Clone)");
  EXPECT_FALSE(copy->isTemplate());
  EXPECT_TRUE(copy->activeInHierarchy());
  EXPECT_EQ(copy->scene(), engine.scenes().activeSceneId());
  // The copy is already renamed when its callbacks run. Trailer has no probe and therefore no
  // entry.
  EXPECT_EQ(TakeJournal(), (Entries{"Truck(Clone).Awake", "Truck(Clone).OnEnable", "Cab.Awake", "Cab.OnEnable"}));

  CoreFreight* f = CoreFreightOf(copy);
  CoreFreight* trailer = CoreFreightOf(copy, "Trailer");
  GameObject* cab = &copy->transform().Find("Cab")->gameObject();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(trailer, nullptr);
  EXPECT_EQ(f->count, 4);
  EXPECT_EQ(f->label, "truck");
  EXPECT_EQ(f->load, Load::Boxes);
  EXPECT_EQ(f->slots, (std::vector<int>{1, 2}));
  EXPECT_EQ(f->leg.to, "Depot");
  EXPECT_EQ(trailer->label, "trailer");
  // Inside the hierarchy: the copies.
  EXPECT_EQ(f->target.get(), cab);
  EXPECT_EQ(f->partner.get(), trailer);
  EXPECT_EQ(f->anchor.get(), &copy->transform());
  ASSERT_EQ(f->convoy.size(), 2u);
  EXPECT_EQ(f->convoy[0].get(), f);
  EXPECT_EQ(f->convoy[1].get(), trailer);
  EXPECT_EQ(f->leg.via.get(), &cab->transform().Find("Seat")->gameObject()) << "references inside records too";
  EXPECT_EQ(trailer->partner.get(), f);
  // Outside it: kept.
  EXPECT_EQ(f->blueprint.get(), engine.scenes().LoadTemplate("parts/wheel"));
  ASSERT_TRUE(f->horn);
  EXPECT_EQ(f->horn.get(), engine.audio().Clip("horn"));

  GameObject* second = engine.Instantiate(*truck);
  EXPECT_NE(CoreFreightOf(second), f);
  EXPECT_EQ(CoreFreightOf(second)->partner.get(), CoreFreightOf(second, "Trailer")) << "each copy points at its own parts";
  // Writes to one copy and then reads the template and the second copy: both still hold 4, so the
  // field values are separate.
  f->count = 99;
  EXPECT_EQ(CoreFreightOf(truck)->count, 4) << "the template is untouched";
  EXPECT_EQ(CoreFreightOf(second)->count, 4);
}

TEST_F(TemplateTest, InstantiatePlacesTheCopy) {
  GameObject* truck = Truck();
  GameObject* parent = Make("Parking");
  parent->transform().SetLocalPosition({10, 0, 0});
  // The given pose replaces the template's own; this overload takes a world position and rotation.
  GameObject* placed = engine.Instantiate(*truck, {1, 2, 3}, engine::Euler(0, 90, 0));
  Vector3 p = placed->transform().position();
  EXPECT_NEAR(p.x, 1, 1e-5);
  EXPECT_NEAR(p.y, 2, 1e-5);
  EXPECT_NEAR(p.z, 3, 1e-5);
  EXPECT_NEAR(placed->transform().eulerAngles().y, 90, 1e-3);
  // With a parent and no pose, the template's local pose is kept. The truck has none set, so it
  // lands on the parent's position (10, 0, 0).
  GameObject* parked = engine.Instantiate(*truck, &parent->transform());
  EXPECT_EQ(parked->transform().parent(), &parent->transform());
  EXPECT_EQ(parked->transform().position(), Vector3(10, 0, 0)) << "the template's local pose, under the parent";
  GameObject* hidden = MakeInactive("Hidden");
  // Drops the entries of the two earlier copies, so the empty journal below speaks for the dormant
  // copy alone.
  TakeJournal();
  GameObject* dormant = engine.Instantiate(*truck, &hidden->transform());
  EXPECT_FALSE(dormant->activeInHierarchy());
  EXPECT_EQ(TakeJournal(), Entries{}) << "no callbacks under an inactive parent";
}

// The source here is an ordinary scene object with fields set in code, not a template. The rule
// for references is the same: "Part" lies inside the hierarchy and is replaced by its copy,
// "Outside" is kept.
TEST_F(TemplateTest, InstantiatingALiveObjectKeepsOutsideReferences) {
  GameObject* outside = Make("Outside");
  GameObject* original = Make("Original");
  GameObject* part = Make("Part", original);
  auto* f = original->AddComponent<CoreFreight>();
  f->target = outside;
  f->anchor = &part->transform();
  f->count = 5;
  original->AddComponent<CoreProbe>()->SetEnabled(false);
  GameObject* copy = engine.Instantiate(*original);
  CoreFreight* cf = copy->GetComponent<CoreFreight>();
  EXPECT_EQ(cf->target.get(), outside);
  EXPECT_EQ(cf->anchor.get(), &copy->transform().Find("Part")->transform());
  EXPECT_EQ(cf->count, 5);
  EXPECT_FALSE(copy->GetComponent<CoreProbe>()->enabled()) << "the enabled flag is copied";
}

TEST_F(TemplateTest, TemplateEntriesInAScene) {
  LogMark log;
  // "set" keys name a component as "path#Type" from the instance's root, with no path for the root
  // itself, and "rename" maps a child's path to a new name. Dispatch refers to "Red/RedCab", the
  // name after renaming, so references are resolved once the renames are done.
  Build(R"({"objects": [
    {"template": "truck", "name": "Red", "position": [5, 0, 0],
     "set": {"#CoreFreight": {"label": "red", "count": 3}, "Trailer#CoreFreight": {"slots": [7]}},
     "rename": {"Cab": "RedCab"}},
    {"template": "truck", "name": "Blue"},
    {"name": "Dispatch", "components": [{"type": "CoreFreight", "fields": {
      "target": "Red/RedCab", "partner": "Blue/Trailer#CoreFreight", "convoy": ["Red#CoreFreight", "Blue#CoreFreight"]}}]}]})");
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
  GameObject* red = At("Red");
  GameObject* blue = At("Blue");
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(red->transform().position(), Vector3(5, 0, 0));
  EXPECT_EQ(CoreFreightOf(red)->label, "red");
  EXPECT_EQ(CoreFreightOf(red)->count, 3);
  EXPECT_EQ(CoreFreightOf(red)->load, Load::Boxes) << "fields not set keep the template's values";
  EXPECT_EQ(CoreFreightOf(red, "Trailer")->slots, std::vector<int>{7});
  EXPECT_EQ(CoreFreightOf(blue)->label, "truck");
  EXPECT_EQ(CoreFreightOf(blue)->count, 4);
  EXPECT_NE(At("Red/RedCab"), nullptr);
  // Renaming touches only the red instance; the blue one still has its "Cab".
  EXPECT_EQ(At("Red/Cab"), nullptr);
  EXPECT_NE(At("Blue/Cab"), nullptr);
  EXPECT_EQ(CoreFreightOf(red)->target.get(), At("Red/RedCab")) << "internal references follow the instance";
  CoreFreight* d = Get<CoreFreight>("Dispatch");
  EXPECT_EQ(d->target.get(), At("Red/RedCab"));
  EXPECT_EQ(d->partner.get(), CoreFreightOf(blue, "Trailer"));
  EXPECT_EQ(d->convoy[0].get(), CoreFreightOf(red));
  EXPECT_EQ(d->convoy[1].get(), CoreFreightOf(blue));
  // The entry's name replaces "Truck(Clone)", and both it and the renamed cab are in place before
  // Awake, as the journal shows.
  EXPECT_EQ(TakeJournal(), (Entries{"Red.Awake", "Red.OnEnable", "RedCab.Awake", "RedCab.OnEnable", "Blue.Awake",
                                    "Blue.OnEnable", "Cab.Awake", "Cab.OnEnable"}));
}

TEST_F(TemplateTest, BadOverridesOfATemplateEntryAreLogged) {
  LogMark log;
  // Holds an unknown object, an unknown type, an unknown field and an unknown child to rename.
  // "Cab#NoType" is reported even though its field list is empty.
  Build(R"({"objects": [{"template": "truck", "name": "Odd",
    "set": {"Nowhere#CoreFreight": {"count": 1}, "Cab#NoType": {}, "#CoreFreight": {"nope": 2}},
    "rename": {"Nowhere": "X"}}]})");
  for (const char* expected : {"set: \"Nowhere#CoreFreight\" names no component in Odd",
                               "set: \"Cab#NoType\" names no component", "#CoreFreight.nope: no such field",
                               "rename: \"Nowhere\" names nothing"})
    EXPECT_TRUE(log.Has(expected)) << expected << "\n" << log.Text();
  // Faulty overrides cost only themselves; the instance is still built.
  EXPECT_NE(At("Odd"), nullptr);
}

// Loading build scenes --------------------------------------------------------------------------

engine::Routine PollLoad(int buildIndex, std::vector<float>* progress, long* doneAt) {
  // Records progress once per frame until the load is done, then the final value and the frame
  // number. The coroutine writes through the two pointers after it has been suspended, so what
  // they point to must live as long as it runs.
  std::shared_ptr<engine::AsyncOperation> op = engine::SceneManager::LoadSceneAsync(buildIndex);
  while (!op->isDone) {
    progress->push_back(op->progress);
    co_await engine::NextFrame();
  }
  progress->push_back(op->progress);
  *doneAt = engine::Time::frameCount();
}

engine::Routine WaitForLoad(int buildIndex, long* doneAt) {
  // Waits on a predicate instead of polling, and notes the frame in which the routine resumed. The
  // lambda copies op, so the operation stays alive while the routine waits.
  auto op = engine::SceneManager::LoadSceneAsync(buildIndex);
  // Named, not a temporary of the co_await: its predicate owns a shared_ptr (see Routine.h).
  engine::WaitUntil loaded{[op] { return op->isDone; }};
  co_await loaded;
  *doneAt = engine::Time::frameCount();
}

class SceneLoadTest : public SceneTest {
 protected:
  SceneLoadTest() {
    content.Write("scenes/depot.json", R"({"objects": [
      {"name": "Depot", "components": [{"type": "CoreProbe"}], "children": [{"name": "Gate", "components": [{"type": "CoreProbe"}]}]}]})");
    content.Write("scenes/road.json", R"({"objects": [{"name": "Road", "components": [{"type": "CoreProbe"}]}]})");
    // The indexes are what the tests pass to LoadSceneAsync. Number 2 names a file that is not
    // written here, for the test of missing scenes.
    engine::SceneSystem::SetBuildScenes({{0, "Depot", "scenes/depot.json"}, {1, "Road", "scenes/road.json"}, {2, "Gone", "scenes/gone.json"}});
  }
  // Holds the operation while the frames run. A load that cannot finish fails the test after
  // RunUntilDone's limit of 10 frames.
  void LoadNow(int buildIndex) {
    auto op = engine.scenes().LoadSceneAsync(buildIndex);
    RunUntilDone(*op);
  }
};

TEST_F(SceneLoadTest, LoadReportsProgressAndSwitchesAtTheEndOfTheNextFrame) {
  LoadNow(0);
  ASSERT_NE(At("Depot"), nullptr);
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name, "Depot");
  GameObject* loader = Make("Loader");
  // The loader runs the polling coroutine and has to outlive the Depot scene that the load
  // replaces.
  engine.DontDestroyOnLoad(*loader);
  std::vector<float> progress;
  long doneAt = -1;
  // Comparing with == 5 starts the coroutine in one frame only; each later Update would otherwise
  // request another load.
  AddProbe(*loader, {}, {{"Update", [&](CoreProbe& p) {
                            if (engine::Time::frameCount() == 5) p.StartCoroutine(PollLoad(1, &progress, &doneAt));
                          }}});
  // A Ref turns false once its object is destroyed, so it can be tested after the switch, when a
  // raw pointer would dangle.
  Ref<GameObject> oldDepot(At("Depot"));
  Frames(3);  // to frame 5
  TakeJournal();
  Frames(3);
  // Frame 5 starts the load and reads 0, frame 6 reads 0.9 and the scenes switch at its end, and
  // frame 7 sees the load done with 1.
  EXPECT_EQ(progress, (std::vector<float>{0, 0.9f, 1})) << "polled on frames 5, 6 and 7";
  EXPECT_EQ(doneAt, 7);
  Entries journal = TakeJournal();
  EXPECT_EQ(Only(journal, ".OnDestroy"), (Entries{"Depot.OnDestroy", "Gate.OnDestroy"}));
  EXPECT_EQ(Only(journal, ".OnDisable"), (Entries{"Depot.OnDisable", "Gate.OnDisable"}));
  EXPECT_EQ(Only(journal, "Road.Awake"), Entries{"Road.Awake"});
  EXPECT_FALSE(oldDepot);
  EXPECT_NE(At("Road"), nullptr);
  // Objects of a loaded scene carry its build index as their scene id.
  EXPECT_EQ(At("Road")->scene().value, 1);
  EXPECT_EQ(At("Loader"), loader) << "marked to survive loads";
  engine::SceneInfo active = engine::SceneManager::GetActiveScene();
  EXPECT_EQ(active.buildIndex, 1);
  EXPECT_EQ(active.name, "Road");
  EXPECT_TRUE(active.isLoaded);
  EXPECT_FALSE(engine.scenes().loading());
}

TEST_F(SceneLoadTest, RoutineWaitingOnIsDoneResumesTheFrameAfterTheSwitch) {
  GameObject* loader = Make("Loader");
  engine.DontDestroyOnLoad(*loader);
  long doneAt = -1;
  // The load is requested before the first frame. The switch comes at the end of frame 2, after
  // routines have had their turn, so the wait ends in frame 3.
  AddProbe(*loader)->StartCoroutine(WaitForLoad(1, &doneAt));
  Frames(1);
  EXPECT_EQ(engine.Find("Road"), nullptr);
  Frames(1);
  EXPECT_NE(engine.Find("Road"), nullptr) << "switched at the end of the second frame";
  EXPECT_EQ(doneAt, -1);
  Frames(1);
  EXPECT_EQ(doneAt, 3);
}

TEST_F(SceneLoadTest, SurvivorsOfALoadGetNoCallbacks) {
  LoadNow(0);
  GameObject* keeper = Make("Keeper");
  Make("KeeperChild", keeper);
  AddProbe(*keeper);
  // Only the root is marked; KeeperChild survives with it.
  engine.DontDestroyOnLoad(*keeper);
  GameObject* local = Make("Local");
  AddProbe(*local);
  Frames(1);
  // Clears the entries from waking and starting, so what follows comes from the load alone.
  TakeJournal();
  LoadNow(1);
  Entries journal = TakeJournal();
  EXPECT_EQ(Only(journal, "Keeper.OnDisable"), Entries{});
  EXPECT_EQ(Only(journal, "Keeper.OnDestroy"), Entries{});
  EXPECT_EQ(Only(journal, "Local.OnDestroy"), Entries{"Local.OnDestroy"}) << "created at run time in the old scene";
  EXPECT_NE(At("Keeper/KeeperChild"), nullptr);
  EXPECT_EQ(At("Local"), nullptr);
}

TEST_F(SceneLoadTest, ReloadingTheSameSceneGivesFreshObjects) {
  LoadNow(1);
  GameObject* first = At("Road");
  // The new object could be given the old one's address, so comparing pointers would prove
  // nothing; the Ref tells that the first object is gone.
  Ref<GameObject> firstRef(first);
  Frames(1);
  TakeJournal();
  LoadNow(1);
  EXPECT_FALSE(firstRef);
  GameObject* second = At("Road");
  ASSERT_NE(second, nullptr);
  // One match: the old object does not linger beside its replacement.
  EXPECT_EQ(engine.FindAll("Road").size(), 1u);
  Entries journal = TakeJournal();
  EXPECT_EQ(Only(journal, ".OnDestroy"), Entries{"Road.OnDestroy"});
  EXPECT_EQ(Only(journal, ".Awake"), Entries{"Road.Awake"});
  Frames(1);
  EXPECT_EQ(Only(TakeJournal(), ".Start"), Entries{"Road.Start"}) << "the new object starts afresh";
}

TEST_F(SceneLoadTest, ActivationCanBeHeldBack) {
  auto op = engine.scenes().LoadSceneAsync(1);
  // Set before any frame runs, so the load cannot reach its switch first. It then stays at 0.9
  // however many frames pass.
  op->allowSceneActivation = false;
  Frames(5);
  EXPECT_FLOAT_EQ(op->progress, 0.9f);
  EXPECT_FALSE(op->isDone);
  EXPECT_TRUE(engine.scenes().loading());
  EXPECT_EQ(At("Road"), nullptr);
  op->allowSceneActivation = true;
  // The scene was ready and only held back, so a single frame completes the switch.
  Frames(1);
  EXPECT_TRUE(op->isDone);
  EXPECT_NE(At("Road"), nullptr);
}

TEST_F(SceneLoadTest, UnknownOrMissingScenesAreLoggedAndChangeNothing) {
  LoadNow(0);
  // 7 is not in the build list at all, while 2 is listed but its file does not exist.
  for (int index : {7, 2}) {
    SCOPED_TRACE(index);
    LogMark log;
    auto op = engine.scenes().LoadSceneAsync(index);
    // A failed load never sets isDone, so RunUntilDone would fail here. Three frames are one more
    // than a normal load takes.
    Frames(3);
    EXPECT_FALSE(op->isDone);
    EXPECT_FALSE(engine.scenes().loading());
    EXPECT_GE(log.Errors(), 1u);
    EXPECT_TRUE(log.Has(index == 7 ? "not in the build list" : "gone.json")) << log.Text();
    EXPECT_NE(At("Depot"), nullptr);
    // The old scene stays active with its objects, so a failed load leaves the game where it was.
    EXPECT_EQ(engine::SceneManager::GetActiveScene().buildIndex, 0);
  }
}

}  // namespace
}  // namespace coretest
