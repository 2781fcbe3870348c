// The cache of parsed scene documents: the binary form keeps every value as parsed, damaged
// bytes are refused, and a loaded document always matches its source as it reads now.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneCache.h"
#include "engine/Transform.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// dump() tells the number kinds apart (1, 1.0, -0.0), which operator== does not.
std::string Exact(const json& j) { return j.dump(); }

// Values picked for what a careless store would lose. 18446744073709551615 is 2^64-1 and fits only
// an unsigned 64-bit integer; 3e-300 is below the range of a float; -0.0 and 2.0 turn into plain
// integers if the number kind is dropped. The empty list, empty map, empty name and null cover
// values with no content, and Deeper gives nesting through two levels of children.
const char* kDocument = R"({
  "objects": [
    {"name": "Crate \u00e9", "position": [1.5, -2, 3e-300], "active": false, "tag": null,
     "components": [{"type": "Probe", "fields": {"count": 18446744073709551615, "offset": -7,
                                                 "zero": -0.0, "whole": 2.0, "list": [], "map": {}}}]},
    {"name": "", "children": [{"name": "Deep", "children": [{"name": "Deeper"}]}]}
  ]
})";

// The text comparison covers the whole document. The three kind checks after it name the fields
// where a mix-up is likeliest, so that a failure points at the kind and not at a long dump.
TEST(SceneCacheFormat, KeepsEveryValueAsParsed) {
  const json doc = json::parse(kDocument);
  const std::string bytes = SceneCache::Encode(doc);
  ASSERT_FALSE(bytes.empty());
  auto back = SceneCache::Decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Exact(*back), Exact(doc));
  // operator[] on a mutable json would add a missing key as null, so a lost field fails these
  // checks as a value of the wrong kind.
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["count"].is_number_unsigned());
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["offset"].is_number_integer());
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["whole"].is_number_float());
}

// Damages the encoded bytes in four ways: cut short, too long, an altered first byte and an
// impossible count. Decode has to answer each with an empty optional, which lets a caller fall
// back to the source.
TEST(SceneCacheFormat, RefusesCutOrDamagedBytes) {
  const std::string bytes = SceneCache::Encode(json::parse(kDocument));
  // Runs over every proper prefix, from the empty one to the one that lacks just the last byte. A
  // reader that took the end of input for the end of a list would pass on some of them.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(SceneCache::Decode(std::string_view(bytes).substr(0, n)).has_value()) << "cut at " << n;
  EXPECT_FALSE(SceneCache::Decode(bytes + "x").has_value()) << "trailing bytes";
  std::string badTag = bytes;
  badTag[0] = static_cast<char>(0x7f);
  EXPECT_FALSE(SceneCache::Decode(badTag).has_value());
  // A count far beyond what the bytes can hold is refused before anything is allocated for it.
  std::string hugeArray = {7, '\xff', '\xff', '\xff', '\x7f'};
  EXPECT_FALSE(SceneCache::Decode(hugeArray).has_value());
}

// Points the two process-wide settings, the content folder and the cache folder, at temporary
// directories for one test. The cache is a "scenes" subfolder that the fixture itself does not
// create, so the first store has to make it.
class SceneCacheTest : public ::testing::Test {
 protected:
  // The saved paths are default member initializers, so they are read before this body replaces
  // the settings. Assigning them in here after the two calls would save the temporary paths
  // instead.
  SceneCacheTest() {
    SceneSystem::SetContentPath(content.path());
    SceneCache::SetDirectory(cache.path() / "scenes");
  }
  // A destructor body runs before the members are destroyed, so the settings leave the temporary
  // folders while those TempDirectory objects still exist.
  ~SceneCacheTest() override {
    SceneSystem::SetContentPath(savedContent);
    SceneCache::SetDirectory(savedCache);
  }
  // Truncating replaces the whole text, and binary mode keeps the byte count the same on each
  // platform. The unnamed stream is closed at the end of the statement, so the file is complete
  // before the next load reads it.
  void Write(const std::string& file, const std::string& text) {
    std::ofstream(content.path() / file, std::ios::binary | std::ios::trunc) << text;
  }
  /// The document as a fresh engine (one that has parsed nothing yet) loads it.
  static std::string Load(const std::string& file) {
    // A new engine holds no document from an earlier call, so a repeated Load has to go through
    // the cache or the source again. The result is turned into text while the engine, which the
    // pointer came from, is still alive.
    Engine fresh;
    const json* doc = fresh.scenes().Document(file);
    // "(none)" is not valid JSON, so it can't be mistaken for the dump of a real document.
    return doc ? Exact(*doc) : "(none)";
  }
  // Counts regular files in the fixture's own folder, whatever directory the cache is set to at
  // the moment. With an error code the iterator of a missing folder equals the end iterator, so
  // the count is 0 and nothing is thrown.
  std::size_t Entries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(cache.path() / "scenes", ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path savedContent = SceneSystem::contentPath();
  fs::path savedCache = SceneCache::Directory();
  persist::TempDirectory content{"truckgame-cache-content"};
  persist::TempDirectory cache{"truckgame-cache"};
};

// Both names have five letters, so the file size can't reveal the edit, and the writes follow each
// other closely. Each text is loaded twice where the entry matters: the first load has to notice
// the change and store, the second reads what was stored.
TEST_F(SceneCacheTest, AnEditedSourceIsSeenAtOnceEvenWithTheSameSize) {
  Write("a.json", R"({"object": {"name": "Alpha"}})");
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})");
  EXPECT_EQ(Entries(), 1u) << "the parsed document is kept";
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})") << "from the cache";
  Write("a.json", R"({"object": {"name": "Omega"}})");  // same length
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Omega"}})");
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Omega"}})");
  EXPECT_EQ(Entries(), 1u) << "the entry is replaced, not added to";
  // An entry is right only for the text it was made from. Here the current entry holds Omega, so
  // falling back on whatever is kept would show the wrong name.
  Write("a.json", R"({"object": {"name": "Alpha"}})");  // back to a text seen before
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})");
}

TEST_F(SceneCacheTest, AnEditedTemplateIsSeenByTheSceneThatNamesIt) {
  // The scene's own text does not change; only the template it instantiates and references does.
  Write("Crate.json", R"({"object": {"name": "Crate", "children": [{"name": "Lid"}]}})");
  Write("s.json", R"({"objects": [{"template": "Crate", "name": "Box"}, {"name": "Holder"}]})");
  // Looks at the template by two routes in one engine: through the instance in the built scene and
  // through LoadTemplate. The result "Box/Lid from Lid" reads as the root's overridden name, the
  // instance's child and the template's own child. A stale copy on either route shows up as a
  // mismatch between the two child names.
  auto built = [] {
    Engine fresh;
    const json* doc = fresh.scenes().Document("s.json");
    if (!doc) return std::string("(none)");
    std::vector<GameObject*> roots = fresh.scenes().Build(*doc, SceneId{0}, nullptr, "s");
    GameObject* original = fresh.scenes().LoadTemplate("Crate");
    // Both roots, Box and Holder, have to be there before roots[0] is used below.
    if (roots.size() != 2 || !original) return std::string("(not built)");
    return roots[0]->name + "/" + roots[0]->transform().GetChild(0)->gameObject().name + " from " +
           original->transform().GetChild(0)->gameObject().name;
  };
  EXPECT_EQ(built(), "Box/Lid from Lid");
  EXPECT_EQ(built(), "Box/Lid from Lid") << "from the cache";
  Write("Crate.json", R"({"object": {"name": "Crate", "children": [{"name": "Top"}]}})");  // same length
  EXPECT_EQ(built(), "Box/Top from Top");
  EXPECT_EQ(built(), "Box/Top from Top");
}

// Programs that share the cache (the game, its tests, a profiler run) each read their own kept
// builds, and only the most recent programs' entries stay.
TEST_F(SceneCacheTest, EachProgramKeepsItsOwnBuildsAndOnlyTheRecentOnesStay) {
  const fs::path source = content.path() / "yard.json";
  // Reads one program's entry for the shared source. The payload is copied into a string while the
  // entry that holds its bytes is still in scope.
  auto payloadOf = [&](const std::string& program) -> std::string {
    std::optional<SceneCache::FileBytes> entry = SceneCache::ReadBuilt(source, program);
    return entry ? std::string(SceneCache::BuiltPayload(entry->view())) : "(none)";
  };
  // An entry of the format before programs kept their own is never read, and goes at the next prune.
  fs::create_directories(cache.path() / "scenes");
  const fs::path untagged = cache.path() / "scenes" / "0123456789abcdef-yard.json.built";
  std::ofstream(untagged, std::ios::binary) << "old";
  // A file of someone else's in the folder (it may be one the player named) is never touched.
  const fs::path stranger = cache.path() / "scenes" / "notes.built";
  std::ofstream(stranger, std::ios::binary) << "mine";

  std::vector<std::string> programs;
  // Seventeen programs, 0 to 16: exactly one program's own entry plus the sixteen others that a
  // store leaves in place. So the last store of the loop is the fullest state that prunes none of
  // them.
  for (int i = 0; i <= 16; ++i) programs.push_back("program " + std::to_string(i));
  for (std::size_t i = 0; i < programs.size(); ++i) {
    // The payload names its program, so an entry handed to the wrong one would be seen in the
    // text. The new entry is then set back by 20 - i hours: program 0 ends up 20 hours old and
    // program 16 four hours old. The one-minute test picks just the entry written in this round,
    // since the earlier ones are already hours back; without the shift, file times this close
    // together could not give a dependable order.
    SceneCache::StoreBuilt(source, programs[i], "built by " + programs[i]);
    // Each program's entry written an hour after the one before.
    for (auto& e : fs::directory_iterator(cache.path() / "scenes"))
      if (e.path().filename().string().find("yard.json.p") != std::string::npos &&
          fs::last_write_time(e.path()) > fs::file_time_type::clock::now() - std::chrono::minutes(1))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(20 - static_cast<int>(i)));
  }
  EXPECT_FALSE(fs::exists(untagged));
  EXPECT_TRUE(fs::exists(stranger));
  for (const std::string& p : programs) EXPECT_EQ(payloadOf(p), "built by " + p) << "none is pruned yet";
  // This name was never stored, so the same source alone must not be enough to find a build.
  EXPECT_EQ(payloadOf("another program"), "(none)");

  // One more program's first store keeps its own and the sixteen most recent others.
  SceneCache::StoreBuilt(source, "one more", "built by one more");
  EXPECT_EQ(payloadOf("one more"), "built by one more");
  EXPECT_EQ(payloadOf("program 0"), "(none)") << "the least recent";
  // Eighteen entries would now exist. The new one and programs 1 to 16 stay, which leaves program
  // 0, the oldest, as the one to go.
  for (std::size_t i = 1; i < programs.size(); ++i) EXPECT_EQ(payloadOf(programs[i]), "built by " + programs[i]);
}

// A launch skips reading a source only when its stamp says it cannot have changed since it was
// hashed: every part of the stamp the same, and the last change long before the stamp was taken.
TEST(FileStamp, VouchesOnlyForAFileStillAsStampedLongAfterItsLastChange) {
  // Stamp times are in nanoseconds, so this is one second. The recorded file was last changed at
  // second 1000 and stamped at second 2000, a gap of 1000 seconds.
  constexpr std::int64_t kSecond = 1'000'000'000;
  SceneCache::FileStamp recorded;
  recorded.device = 7;
  recorded.inode = 42;
  recorded.size = 100;
  recorded.modifiedNs = 1000 * kSecond;
  recorded.changedNs = 1000 * kSecond;
  recorded.takenNs = 2000 * kSecond;
  // The starting point has to be accepted. Otherwise each refusal below could come from this pair
  // and not from the change under test.
  EXPECT_TRUE(SceneCache::StampVouches(recorded, recorded));
  // Each case edits the recorded stamp, the current one or both, through a plain function pointer
  // that the captureless lambdas convert to.
  struct Case {
    const char* what;
    void (*change)(SceneCache::FileStamp& recorded, SceneCache::FileStamp& now);
  };
  // The first five alter one part of the current stamp, so the two differ. The next three keep
  // both stamps equal and move a time close to the moment of stamping or past it: one second
  // before is refused, while the 1000 seconds of the starting point are accepted. An equal pair is
  // therefore not enough by itself. The last clears the time the stamp was taken.
  const Case cases[] = {
      {"another device", [](auto&, auto& now) { now.device = 8; }},
      {"another file put in its place", [](auto&, auto& now) { now.inode = 43; }},
      {"another size", [](auto&, auto& now) { now.size = 101; }},
      {"written since", [](auto&, auto& now) { now.modifiedNs += 1; }},
      {"changed since (times set back)", [](auto&, auto& now) { now.changedNs += 1; }},
      {"changed a moment before the stamp", [](auto& rec, auto& now) { rec.changedNs = now.changedNs = rec.takenNs - kSecond; }},
      {"written a moment before the stamp", [](auto& rec, auto& now) { rec.modifiedNs = now.modifiedNs = rec.takenNs - kSecond; }},
      {"written after the stamp (a clock set back)", [](auto& rec, auto& now) { rec.modifiedNs = now.modifiedNs = rec.takenNs + kSecond; }},
      {"no stamp", [](auto& rec, auto&) { rec.takenNs = 0; }},
  };
  for (const Case& c : cases) {
    // Both copies start again from the accepted stamp, so one case's change doesn't carry over
    // into the next.
    SceneCache::FileStamp rec = recorded, now = recorded;
    c.change(rec, now);
    EXPECT_FALSE(SceneCache::StampVouches(rec, now)) << c.what;
  }
}

TEST_F(SceneCacheTest, AFileJustWrittenIsNotVouchedForByItsStamp) {
  // So an edit right after a build (as every test here makes) is always read and hashed.
  Write("c.json", R"({"objects": []})");
  const std::optional<SceneCache::FileStamp> stamp = SceneCache::StampOf(content.path() / "c.json");
  ASSERT_TRUE(stamp.has_value());
  // The text {"objects": []} is 15 bytes long, counting its one space.
  EXPECT_EQ(stamp->size, 15u);
  EXPECT_GT(stamp->takenNs, 0);
  // The stamp is compared with itself, so all its parts agree. What refuses it is the short time
  // between the write above and the moment it was taken.
  EXPECT_FALSE(SceneCache::StampVouches(*stamp, *stamp));
  EXPECT_FALSE(SceneCache::StampOf(content.path() / "missing.json").has_value());
  EXPECT_FALSE(SceneCache::StampOf(content.path()).has_value()) << "a folder";
}

TEST_F(SceneCacheTest, DamagedEntriesAreIgnoredAndRewritten) {
  Write("b.json", R"({"objects": [{"name": "B", "position": [1, 2, 3]}]})");
  // The first load fills the cache and gives the text that every later load has to reproduce.
  const std::string expected = Load("b.json");
  ASSERT_EQ(Entries(), 1u);
  const fs::path entry = fs::directory_iterator(cache.path() / "scenes")->path();
  const auto size = fs::file_size(entry);
  // The cuts leave nothing at all, a short beginning, and everything but the last byte. Each load
  // writes the entry anew, so the next cut starts from a whole one.
  for (std::uintmax_t cut : {std::uintmax_t{0}, std::uintmax_t{10}, size - 1}) {
    fs::resize_file(entry, cut);
    // Remembering the log's length limits the search below to messages from this load, so a report
    // from an earlier round can't satisfy it.
    const std::size_t logged = DeviceLog().Size();
    EXPECT_EQ(Load("b.json"), expected) << "entry cut to " << cut << " bytes";
    EXPECT_EQ(fs::file_size(entry), size) << "written again";
    EXPECT_TRUE(DeviceLog().Contains("is damaged", logged)) << "entry cut to " << cut << " bytes";
  }
  {
    // Opening for both reading and writing keeps the existing contents, where writing alone would
    // empty the file. The inner block closes the stream so that the byte is on disk before the
    // next load.
    std::fstream f(entry, std::ios::binary | std::ios::in | std::ios::out);
    // One byte changes near the end and the length stays as it was, so a size check alone would
    // not notice it.
    f.seekp(static_cast<std::streamoff>(size - 2));
    f.put('\x55');
  }
  std::size_t logged = DeviceLog().Size();
  EXPECT_EQ(Load("b.json"), expected) << "a flipped payload byte";
  EXPECT_TRUE(DeviceLog().Contains("is damaged", logged));
  logged = DeviceLog().Size();
  EXPECT_EQ(Load("b.json"), expected);
  EXPECT_FALSE(DeviceLog().Contains("is damaged", logged)) << "the entry written again is whole";
}

// The source breaks off in the middle of an object. The second load must fail like the first, and
// the empty folder shows that the failure itself is not stored either.
TEST_F(SceneCacheTest, InvalidSourcesStayInvalidAndAreNotKept) {
  Write("bad.json", R"({"object": )");
  EXPECT_EQ(Load("bad.json"), "(none)");
  EXPECT_EQ(Load("bad.json"), "(none)");
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(SceneCacheTest, WithoutADirectoryNothingIsKept) {
  // An empty path turns keeping off. The load still works from the source, and the fixture's
  // folder, which Entries looks at, stays empty.
  SceneCache::SetDirectory({});
  Write("c.json", R"({"object": {"name": "C"}})");
  EXPECT_EQ(Load("c.json"), R"({"object":{"name":"C"}})");
  EXPECT_EQ(Entries(), 0u);
}

// Kept builds ------------------------------------------------------------------------------------

enum class Cargo { None, Crates, Fuel = 7 };
// Selected by the type of its unnamed argument, whose value is not used. The table is a
// function-local static, so the returned reference stays valid after the call.
const EnumInfo& EnumInfoOf(Cargo) {
  static const EnumInfo info{"Cargo", {{0, "None"}, {1, "Crates"}, {7, "Fuel"}}};
  return info;
}

// A plain struct with its own Reflect, used both as a single field and as a list element. Its
// reference puts an object link inside a nested value, where remapping and encoding have to reach
// it too.
struct Stop {
  std::string town;
  int crates = 0;
  Ref<GameObject> gate;
  void Reflect(FieldVisitor& v) {
    v.Field("town", town);
    v.Field("crates", crates);
    v.Field("gate", gate);
  }
};

/// A field of every kind the reflection knows, each with a default a document may leave alone.
class KeptCargo : public Behaviour {
  ENGINE_TYPE(KeptCargo, Behaviour)

 public:
  bool fragile = true;
  int count = 3;
  std::int64_t serial = -5;
  float weight = 0.25f;
  double price = 1.0 / 3.0;
  char16_t mark = u'x';
  std::string label = "crate";
  std::u16string title = u"Kiste";
  Vector2 size{1, 2};
  Vector3 offset{0, 1, 0};
  Quaternion turn{1, 0, 0, 0};
  Color tint{1, 1, 1, 1};
  Cargo cargo = Cargo::Crates;
  std::vector<int> slots{1, 2, 3};
  std::vector<bool> flags{true, false};
  Stop stop;
  std::vector<Stop> route;
  std::map<std::string, int> prices{{"north", 4}};
  Ref<GameObject> target;
  Ref<Transform> anchor;
  Ref<KeptCargo> partner;
  Ref<AudioClip> horn;
  Ref<GameObject> blueprint;
  std::vector<Ref<KeptCargo>> convoy;

  // The names are the keys that the yard documents use under "fields". Dump and the copy checks
  // see a component just through this function, so a member added above but not listed here would
  // go unchecked.
  void Reflect(FieldVisitor& v) override {
    v.Field("fragile", fragile);
    v.Field("count", count);
    v.Field("serial", serial);
    v.Field("weight", weight);
    v.Field("price", price);
    v.Field("mark", mark);
    v.Field("label", label);
    v.Field("title", title);
    v.Field("size", size);
    v.Field("offset", offset);
    v.Field("turn", turn);
    v.Field("tint", tint);
    v.Field("cargo", cargo);
    v.Field("slots", slots);
    v.Field("flags", flags);
    v.Field("stop", stop);
    v.Field("route", route);
    v.Field("prices", prices);
    v.Field("target", target);
    v.Field("anchor", anchor);
    v.Field("partner", partner);
    v.Field("horn", horn);
    v.Field("blueprint", blueprint);
    v.Field("convoy", convoy);
  }
};
ENGINE_DEFINE_TYPE(KeptCargo)

std::string Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return std::to_string(u);
}

/// Everything a build leaves in the engine, in creation order: each object's name, scene,
/// state, pose (as bits) and components with their enabled flag and every field, references
/// shown as what they point at.
std::string Dump(Engine& engine) {
  RefCodec codec;
  // Turns a reference into a stable name, because pointers differ from one launch to the next. A
  // component is shown by its owner's path and its type, so Holder's partner reads Box#KeptCargo.
  // What is neither an object nor a component counts as an asset, and the "template " prefix keeps
  // a template apart from a scene object with the same path.
  codec.write = [](Object* o) -> json {
    if (!o) return nullptr;
    auto* go = dynamic_cast<GameObject*>(o);
    std::string type;
    if (auto* c = dynamic_cast<Component*>(o)) {
      go = &c->gameObject();
      type = "#" + c->GetType().name;
    }
    if (!go) return "asset " + o->GetType().name;
    return (go->isTemplate() ? "template " : "") + go->Path() + type;
  };
  std::ostringstream out;
  for (const auto& owned : engine.objects()) {
    const GameObject& go = *owned;
    const Transform& t = go.transform();
    out << go.Path() << " scene " << go.scene().value << (go.activeSelf() ? " on" : " off") << " at";
    const Vector3 p = t.localPosition(), s = t.localScale();
    const Quaternion q = t.localRotation();
    for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z}) out << ' ' << Bits(f);
    out << '\n';
    for (const auto& c : go.components()) {
      out << "  " << c->GetType().name;
      // Just a Behaviour has an enabled flag; for other components the word is left out.
      if (auto* b = dynamic_cast<const Behaviour*>(c.get())) out << (b->enabled() ? " enabled" : " disabled");
      Component* raw = c.get();
      out << ' ' << FieldsToJson([raw](FieldVisitor& v) { raw->Reflect(v); }, codec).dump() << '\n';
    }
  }
  return out.str();
}

// Sets up one scene whose files form a chain: yard.json instantiates and references Crate, and
// Crate references Pallet, which the scene itself does not name. An edit at any link has to reach
// the launch that follows.
class KeptBuildTest : public SceneCacheTest {
 protected:
  // The list of build scenes is process-wide, so it is copied before the body replaces it. The
  // type has to be registered as well, since the documents name it by text.
  KeptBuildTest() : savedBuild(SceneSystem::buildScenes()) {
    Types::Add<KeptCargo>();
    SceneSystem::SetBuildScenes({{0, "Yard", "yard.json"}});
    Write("Pallet.json", R"({"object": {"name": "Pallet", "components": [{"type": "KeptCargo",
        "fields": {"label": "pallet", "partner": "#KeptCargo", "horn": "clip:horn"}}]}})");
    // The component is disabled, the child inactive and the child's scale changed, so that these
    // states have to survive both the kept build and the instance made from it.
    Write("Crate.json", R"({"object": {"name": "Crate", "rotation": [0, 33, 0], "components": [
        {"type": "KeptCargo", "enabled": false, "fields": {"count": 9, "anchor": "Lid", "blueprint": "@Pallet"}}],
      "children": [{"name": "Lid", "active": false, "scale": [2, 2, 2]}]}})");
    // Box refers to Holder, which comes later in the list, and Holder refers back to Box and to
    // its child by the new name Top, so links must work in both directions. The serial
    // 9007199254740993 is 2^53+1, which a detour through a double would round to ...992. The empty
    // slots must replace the default of three values, while route entries leave out fields that
    // keep their defaults.
    Write("yard.json", R"({"objects": [
      {"name": "Gate", "position": [1.5, -2, 0.1], "heading": 47},
      {"template": "Crate", "name": "Box", "position": [3, 0, 0],
       "set": {"#KeptCargo": {"label": "boxed", "convoy": ["Holder#KeptCargo", "Box#KeptCargo"]}},
       "rename": {"Lid": "Top"}},
      {"name": "Holder", "rotation": [10, 20, 30.5], "components": [
        {"type": "KeptCargo", "fields": {
          "fragile": false, "count": -12, "serial": 9007199254740993, "weight": 0.1, "price": -0.0,
          "mark": "\u00e9", "label": "Cr\u00e8me", "title": "\u00fcber", "size": [0.5, -0.5],
          "offset": [1e-30, 2, 3], "turn": [0, 0.7071068, 0, 0.7071068], "tint": "#FF8000",
          "cargo": "Fuel", "slots": [], "flags": [false, false, true],
          "stop": {"town": "Ashby", "crates": 2, "gate": "Gate"},
          "route": [{"town": "A", "gate": "Holder"}, {"town": "B", "crates": 7}],
          "prices": {"south": 1, "east": 2},
          "target": "Box/Top", "anchor": "Gate", "partner": "Box#KeptCargo", "horn": "clip:horn",
          "blueprint": "@Crate", "convoy": ["Holder#KeptCargo", null]}}],
       "children": [{"name": "Deep", "children": [{"name": "Deeper", "active": false}]}]}
    ]})");
  }
  ~KeptBuildTest() override { SceneSystem::SetBuildScenes(savedBuild); }

  /// Launches a fresh engine, loads the yard as a build scene and dumps what it holds.
  static std::string Launch() {
    Engine fresh;
    fresh.audio().SetClipLength("horn", 1.5f);
    fresh.scenes().LoadSceneAsync(0);
    // The load takes place over frames. The limit of three keeps a load that never finishes from
    // hanging the test; the dump would then differ from the expected text.
    for (int i = 0; i < 3 && fresh.scenes().loading(); ++i) fresh.RunFrame(1.0 / 60.0);
    return Dump(fresh);
  }
  // Picks the kept builds by their extension, since parsed documents are stored in the same
  // folder. A missing folder gives an empty list.
  std::vector<fs::path> KeptBuilds() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(cache.path() / "scenes", ec))
      if (e.path().extension() == ".built") out.push_back(e.path());
    return out;
  }
  // The dash before and ".json" after make the whole source name match, not a part of a longer
  // one. An empty path means no such build, which callers check before they open it.
  fs::path KeptBuildOf(const std::string& name) const {
    for (const fs::path& p : KeptBuilds())
      if (p.filename().string().find("-" + name + ".json") != std::string::npos) return p;
    return {};
  }

  std::vector<BuildScene> savedBuild;
};

TEST_F(KeptBuildTest, BuildsTheSameObjectsAndFieldsAsTheDocument) {
  // Building without a cache gives the reference text. The two checks on it make sure that the
  // scene really loaded, as two empty dumps would also be equal.
  SceneCache::SetDirectory({});
  const std::string fromDocument = Launch();
  ASSERT_NE(fromDocument.find("Holder/Deep/Deeper"), std::string::npos) << fromDocument;
  ASSERT_NE(fromDocument.find("\"label\":\"boxed\""), std::string::npos) << fromDocument;
  EXPECT_TRUE(KeptBuilds().empty());

  SceneCache::SetDirectory(cache.path() / "scenes");
  // The same text has to come out of three different states: a launch that finds no builds and
  // stores them, and two that find them in place.
  EXPECT_EQ(Launch(), fromDocument) << "the launch that keeps the builds";
  EXPECT_EQ(KeptBuilds().size(), 3u) << "the scene and both templates";
  EXPECT_EQ(Launch(), fromDocument) << "a launch built from the kept builds";
  EXPECT_EQ(Launch(), fromDocument);
}

TEST_F(KeptBuildTest, ALaunchBuildsFromTheKeptBuildItself) {
  Launch();
  // Rename the template's child inside its kept build (keeping the entry whole): a launch that
  // builds from the entry shows the new name, which no source holds.
  const fs::path entry = KeptBuildOf("Crate");
  ASSERT_FALSE(entry.empty());
  std::string bytes;
  {
    std::ifstream in(entry, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  constexpr std::size_t kHeader = 24;  // magic, version, payload size and hash
  const std::size_t at = bytes.find("Lid", kHeader);
  ASSERT_NE(at, std::string::npos);
  // The new name has the same length, so the payload size in the header stays right and the hash
  // is all that must be renewed.
  bytes.replace(at, 3, "Lxd");
  const std::uint64_t hash = SceneCache::HashBytes(std::string_view(bytes).substr(kHeader));
  // The hash fills the last 8 bytes of the 24-byte header, offsets 16 to 23, and covers the
  // payload after it. With the old hash the entry would count as damaged and be rebuilt from the
  // source, and the changed name would never appear.
  std::memcpy(bytes.data() + 16, &hash, sizeof hash);
  std::ofstream(entry, std::ios::binary | std::ios::trunc) << bytes;
  const std::string shown = Launch();
  // The leading newline ties the match to the start of a dump line, so it is the template's own
  // child that is found and not a child of the instance Box.
  EXPECT_NE(shown.find("\nCrate/Lxd scene"), std::string::npos) << shown;
}

TEST_F(KeptBuildTest, AnEditedTemplateOrSceneIsSeenAtTheNextLaunch) {
  const std::string before = Launch();
  // By this second launch the builds are in place, so the edit below meets a filled cache.
  Launch();
  // The scene's text does not change; only a template that a template it instantiates names.
  Write("Pallet.json", R"({"object": {"name": "Pallet", "components": [{"type": "KeptCargo",
        "fields": {"label": "palette", "partner": "#KeptCargo", "horn": "clip:horn"}}]}})");
  std::string after = Launch();
  EXPECT_NE(after.find("\"label\":\"palette\""), std::string::npos) << after;
  EXPECT_EQ(Launch(), after);
  // A launch without the cache serves as the measure: the result from kept builds has to equal
  // what the documents give now.
  SceneCache::SetDirectory({});
  EXPECT_EQ(Launch(), after) << "as the documents build now";
  SceneCache::SetDirectory(cache.path() / "scenes");

  // An instantiated template's edit reaches the scene's own copy of it.
  Write("Crate.json", R"({"object": {"name": "Crate", "rotation": [0, 33, 0], "components": [
        {"type": "KeptCargo", "enabled": false, "fields": {"count": 8, "anchor": "Lid", "blueprint": "@Pallet"}}],
      "children": [{"name": "Lid", "active": false, "scale": [2, 2, 2]}]}})");
  after = Launch();
  EXPECT_NE(after.find("\"count\":8"), std::string::npos) << after;
  // The old count must be gone everywhere, both from the template and from the copy of it in Box.
  EXPECT_EQ(after.find("\"count\":9"), std::string::npos) << after;
  EXPECT_EQ(Launch(), after);

  // A trailing space changes the file's bytes but not what it means, so the scene has to come out
  // the same as before.
  std::ofstream(content.path() / "yard.json", std::ios::app) << " ";  // the scene's own text
  EXPECT_EQ(Launch(), after);
  EXPECT_NE(before, after);
}

TEST_F(KeptBuildTest, DamagedKeptBuildsAreLoggedIgnoredAndWrittenAgain) {
  const std::string expected = Launch();
  const fs::path entry = KeptBuildOf("yard");
  ASSERT_FALSE(entry.empty());
  const auto size = fs::file_size(entry);
  // With a 24-byte header, 23 stops one byte short of it and 100 stops beyond it. The other two
  // cuts leave an empty file and one that lacks its last byte.
  for (std::uintmax_t cut : {std::uintmax_t{0}, std::uintmax_t{23}, std::uintmax_t{100}, size - 1}) {
    fs::resize_file(entry, cut);
    const std::size_t logged = DeviceLog().Size();
    EXPECT_EQ(Launch(), expected) << "entry cut to " << cut << " bytes";
    EXPECT_TRUE(DeviceLog().Contains("is damaged", logged)) << "entry cut to " << cut << " bytes";
    EXPECT_EQ(fs::file_size(entry), size) << "written again";
  }
  // Offset 2 lies in the header and 30 just past it; the others are the middle and the very last
  // byte.
  for (std::uintmax_t at : {std::uintmax_t{2}, std::uintmax_t{30}, size / 2, size - 1}) {
    {
      std::fstream f(entry, std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(static_cast<std::streamoff>(at));
      const char was = static_cast<char>(f.get());
      // Reading moved the position on by one, so it has to be set back to hit the same byte. A
      // file stream also needs a seek between a read and a write.
      f.seekp(static_cast<std::streamoff>(at));
      // XOR with a nonzero value is sure to change the byte, where a fixed value might happen to
      // equal what is already there.
      f.put(static_cast<char>(was ^ 0x5a));
    }
    const std::size_t logged = DeviceLog().Size();
    EXPECT_EQ(Launch(), expected) << "a byte flipped at " << at;
    EXPECT_TRUE(DeviceLog().Contains("is damaged", logged)) << "a byte flipped at " << at;
  }
  const std::size_t logged = DeviceLog().Size();
  EXPECT_EQ(Launch(), expected);
  EXPECT_FALSE(DeviceLog().Contains("is damaged", logged)) << "the entry written again is whole";
}

TEST(KeptBuildFormat, RefusesPayloadsThatAreNotWhole) {
  // A null result is the refusal. Neither an empty payload nor one made up of 0xff bytes may yield
  // a build.
  EXPECT_EQ(SceneSystem::ParseBuilt(""), nullptr);
  EXPECT_EQ(SceneSystem::ParseBuilt(std::string(64, '\xff')), nullptr);
  // A huge object count in an otherwise short payload is refused before anything is made.
  std::string huge = std::string("\0\0\0\0", 4) + std::string("\1\0\0\0", 4) + std::string("\1\0\0\0a", 5) +
                     std::string(16, '\0') + "\xff\xff\xff\x7f";
  EXPECT_EQ(SceneSystem::ParseBuilt(huge), nullptr);
}

TEST(BinaryFields, EveryFieldComesBackAndOtherStreamsAreRefused) {
  Engine eng;
  GameObject* go = eng.CreateGameObject("Holder");
  auto* from = static_cast<KeptCargo*>(go->AddComponent(std::make_unique<KeptCargo>()));
  // Left at its defaults, which differ from the values set on `from` below. A field that the
  // reader skipped would therefore show up in the comparison, for example slots, where an empty
  // list has to replace {1, 2, 3}.
  auto* to = static_cast<KeptCargo*>(go->AddComponent(std::make_unique<KeptCargo>()));
  from->count = -7;
  from->serial = 1LL << 60;
  from->price = -0.0;
  // The length is given because the text holds a zero byte: 3 + 1 + 4 = 8. Without it the string
  // would end after "nul".
  from->label = std::string("nul\0byte", 8);
  // The second character lies beyond 16 bits and takes two units, so the title is three units
  // long.
  from->title = u"\u00fc\U0001F69A";
  from->slots = {};
  from->flags = {false, true, true};
  from->route = {{"A", 1, go}, {"B", 2, nullptr}};
  from->prices = {{"east", 1}, {"west", -2}};
  from->target = go;
  from->partner = to;
  from->convoy = {from, nullptr, to};
  std::vector<Object*> table{go, from, to};
  BinaryRefCodec refs;
  // Writes an object as its index in `table`: go is 0, from is 1, to is 2. An object outside the
  // table has no code, and that empty result makes the whole write fail, as the last check of this
  // test relies on.
  refs.write = [&](Object* o) -> std::optional<RefCode> {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i] == o) return RefCode{1, static_cast<std::uint32_t>(i), -1, {}};
    return std::nullopt;
  };
  refs.read = [&](const RefCode& c) -> std::optional<Object*> {
    // The index comes from the stream, so it is checked against the table before it is used.
    if (c.object >= table.size()) return std::nullopt;
    return table[c.object];
  };
  Reflector reflectFrom = [from](FieldVisitor& v) { from->Reflect(v); };
  Reflector reflectTo = [to](FieldVisitor& v) { to->Reflect(v); };
  std::string stream;
  ASSERT_TRUE(FieldsToBinary(reflectFrom, refs, stream));
  EXPECT_TRUE(CheckBinaryFields(stream, [](const RefCode&) { return true; }));
  ASSERT_TRUE(FieldsFromBinary(reflectTo, stream, refs));
  RefCodec asJson;
  // Within one process the address identifies the object, so equal text means that both components
  // point at the very same objects.
  asJson.write = [](Object* o) { return json(reinterpret_cast<std::uintptr_t>(o)); };
  EXPECT_EQ(FieldsToJson(reflectTo, asJson).dump(), FieldsToJson(reflectFrom, asJson).dump());
  // -0.0 and 0.0 compare equal as numbers, so the sign is asked for directly.
  EXPECT_TRUE(std::signbit(to->price));

  // A cut between two fields still reads as a whole stream to the check, which knows no type
  // (an entry's payload hash refuses it); the type's own reader refuses every cut.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    // A new target for each cut, since a read that fails partway may already have set some fields.
    // `to` thus keeps its values for the checks above and below.
    KeptCargo scratch;
    EXPECT_FALSE(FieldsFromBinary([&scratch](FieldVisitor& v) { scratch.Reflect(v); },
                                  std::string_view(stream).substr(0, n), refs))
        << "cut at " << n;
  }
  EXPECT_FALSE(FieldsFromBinary(reflectTo, stream + "x", refs)) << "trailing bytes";
  EXPECT_FALSE(CheckBinaryFields(stream, [](const RefCode&) { return false; })) << "a refused reference";
  // A reference that cannot be written gives no stream.
  from->anchor = &go->transform();
  std::string none;
  // The transform is not in `table`, so refs.write has no code for it. A stream that silently
  // dropped the link would be read back as a different component.
  EXPECT_FALSE(FieldsToBinary(reflectFrom, refs, none));
}

TEST_F(KeptBuildTest, AnInstanceCopiesEveryFieldExactly) {
  Engine fresh;
  fresh.audio().SetClipLength("horn", 1.5f);
  fresh.scenes().LoadSceneAsync(0);
  for (int i = 0; i < 3 && fresh.scenes().loading(); ++i) fresh.RunFrame(1.0 / 60.0);
  GameObject* holder = fresh.Find("Holder");
  ASSERT_NE(holder, nullptr);
  auto* original = holder->GetComponent<KeptCargo>();
  ASSERT_NE(original, nullptr);
  // Values a text form cannot carry as they are: a NaN with its payload, an unpaired surrogate.
  std::uint32_t nanBits = 0x7fc01234u;
  // Copies the bits straight into the field, so that the low part of the NaN, 0x1234, is there to
  // be compared after the copy.
  std::memcpy(&original->weight, &nanBits, sizeof nanBits);
  original->title = std::u16string(1, u'\xd800') + u"x";
  original->prices["\n"] = 5;

  GameObject* copy = fresh.Instantiate(*holder);
  auto* cloned = copy->GetComponent<KeptCargo>();
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(Bits(cloned->weight), Bits(original->weight));
  EXPECT_EQ(cloned->title, original->title);
  // Every field the same, references into the copied hierarchy now pointing into the copy.
  RefCodec codec;
  // Names the object under test by its role, "original" or "copy", so that a link into the copied
  // object reads differently on each side. Everything else is named by its path, or as an asset,
  // and therefore reads the same on both sides when the link is kept.
  codec.write = [&](Object* o) -> json {
    if (!o) return nullptr;
    for (const auto& [from, to] : {std::pair<GameObject*, std::string>{holder, "original"}, {copy, "copy"}}) {
      if (o == from) return to;
      if (auto* c = dynamic_cast<Component*>(o); c && &c->gameObject() == from) return to + "#" + c->GetType().name;
    }
    if (auto* go = dynamic_cast<GameObject*>(o)) return go->Path();
    if (auto* c = dynamic_cast<Component*>(o)) return c->gameObject().Path() + "#" + c->GetType().name;
    return "asset " + o->GetType().name;
  };
  original->weight = cloned->weight = 0;  // NaN never compares equal
  json before = FieldsToJson([original](FieldVisitor& v) { original->Reflect(v); }, codec);
  json after = FieldsToJson([cloned](FieldVisitor& v) { cloned->Reflect(v); }, codec);
  // In the document both links name Holder itself, so in the copy they have to point at the copy.
  EXPECT_EQ(before["convoy"][0], "original#KeptCargo");
  EXPECT_EQ(after["convoy"][0], "copy#KeptCargo");
  EXPECT_EQ(after["route"][0]["gate"], "copy");
  EXPECT_EQ(after["partner"], before["partner"]) << "a reference outside the hierarchy is kept";
  EXPECT_EQ(after["blueprint"], before["blueprint"]);
  // These two links are meant to differ and have been checked above. Making them equal lets one
  // comparison cover all the remaining fields, including any added later.
  before["convoy"][0] = after["convoy"][0];
  before["route"][0]["gate"] = after["route"][0]["gate"];
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace engine
