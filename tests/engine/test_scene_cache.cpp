// The cache of parsed scene documents: the binary form keeps every value as parsed, damaged
// bytes are refused, and a loaded document always matches its source as it reads now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneCache.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// dump() tells the number kinds apart (1, 1.0, -0.0), which operator== does not.
std::string Exact(const json& j) { return j.dump(); }

const char* kDocument = R"({
  "objects": [
    {"name": "Crate \u00e9", "position": [1.5, -2, 3e-300], "active": false, "tag": null,
     "components": [{"type": "Probe", "fields": {"count": 18446744073709551615, "offset": -7,
                                                 "zero": -0.0, "whole": 2.0, "list": [], "map": {}}}]},
    {"name": "", "children": [{"name": "Deep", "children": [{"name": "Deeper"}]}]}
  ]
})";

TEST(SceneCacheFormat, KeepsEveryValueAsParsed) {
  const json doc = json::parse(kDocument);
  const std::string bytes = SceneCache::Encode(doc);
  ASSERT_FALSE(bytes.empty());
  auto back = SceneCache::Decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Exact(*back), Exact(doc));
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["count"].is_number_unsigned());
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["offset"].is_number_integer());
  EXPECT_TRUE((*back)["objects"][0]["components"][0]["fields"]["whole"].is_number_float());
}

TEST(SceneCacheFormat, RefusesCutOrDamagedBytes) {
  const std::string bytes = SceneCache::Encode(json::parse(kDocument));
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

class SceneCacheTest : public ::testing::Test {
 protected:
  SceneCacheTest() {
    SceneSystem::SetContentPath(content.path());
    SceneCache::SetDirectory(cache.path() / "scenes");
  }
  ~SceneCacheTest() override {
    SceneSystem::SetContentPath(savedContent);
    SceneCache::SetDirectory(savedCache);
  }
  void Write(const std::string& file, const std::string& text) {
    std::ofstream(content.path() / file, std::ios::binary | std::ios::trunc) << text;
  }
  /// The document as a fresh engine (one that has parsed nothing yet) loads it.
  static std::string Load(const std::string& file) {
    Engine fresh;
    const json* doc = fresh.scenes().Document(file);
    return doc ? Exact(*doc) : "(none)";
  }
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

TEST_F(SceneCacheTest, AnEditedSourceIsSeenAtOnceEvenWithTheSameSize) {
  Write("a.json", R"({"object": {"name": "Alpha"}})");
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})");
  EXPECT_EQ(Entries(), 1u) << "the parsed document is kept";
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})") << "from the cache";
  Write("a.json", R"({"object": {"name": "Omega"}})");  // same length
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Omega"}})");
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Omega"}})");
  EXPECT_EQ(Entries(), 1u) << "the entry is replaced, not added to";
  Write("a.json", R"({"object": {"name": "Alpha"}})");  // back to a text seen before
  EXPECT_EQ(Load("a.json"), R"({"object":{"name":"Alpha"}})");
}

TEST_F(SceneCacheTest, AnEditedTemplateIsSeenByTheSceneThatNamesIt) {
  // The scene's own text does not change; only the template it instantiates and references does.
  Write("Crate.json", R"({"object": {"name": "Crate", "children": [{"name": "Lid"}]}})");
  Write("s.json", R"({"objects": [{"template": "Crate", "name": "Box"}, {"name": "Holder"}]})");
  auto built = [] {
    Engine fresh;
    const json* doc = fresh.scenes().Document("s.json");
    if (!doc) return std::string("(none)");
    std::vector<GameObject*> roots = fresh.scenes().Build(*doc, SceneId{0}, nullptr, "s");
    GameObject* original = fresh.scenes().LoadTemplate("Crate");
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

TEST_F(SceneCacheTest, DamagedEntriesAreIgnoredAndRewritten) {
  Write("b.json", R"({"objects": [{"name": "B", "position": [1, 2, 3]}]})");
  const std::string expected = Load("b.json");
  ASSERT_EQ(Entries(), 1u);
  const fs::path entry = fs::directory_iterator(cache.path() / "scenes")->path();
  const auto size = fs::file_size(entry);
  for (std::uintmax_t cut : {std::uintmax_t{0}, std::uintmax_t{10}, size - 1}) {
    fs::resize_file(entry, cut);
    const std::size_t logged = DeviceLog().Size();
    EXPECT_EQ(Load("b.json"), expected) << "entry cut to " << cut << " bytes";
    EXPECT_EQ(fs::file_size(entry), size) << "written again";
    EXPECT_TRUE(DeviceLog().Contains("is damaged", logged)) << "entry cut to " << cut << " bytes";
  }
  {
    std::fstream f(entry, std::ios::binary | std::ios::in | std::ios::out);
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

TEST_F(SceneCacheTest, InvalidSourcesStayInvalidAndAreNotKept) {
  Write("bad.json", R"({"object": )");
  EXPECT_EQ(Load("bad.json"), "(none)");
  EXPECT_EQ(Load("bad.json"), "(none)");
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(SceneCacheTest, WithoutADirectoryNothingIsKept) {
  SceneCache::SetDirectory({});
  Write("c.json", R"({"object": {"name": "C"}})");
  EXPECT_EQ(Load("c.json"), R"({"object":{"name":"C"}})");
  EXPECT_EQ(Entries(), 0u);
}

}  // namespace
}  // namespace engine
