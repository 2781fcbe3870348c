#pragma once
// Scenes by build index, loaded asynchronously from scene files, and templates loaded from
// template files. Both file kinds are JSON documents described in docs/scene-format.md.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/SceneCache.h"

namespace engine {

class Engine;

struct BuildScene {
  int buildIndex;
  std::string name;
  std::string file;  // relative to the content directory
};

class AsyncOperation {
 public:
  float progress = 0;
  bool isDone = false;
  bool allowSceneActivation = true;
};

/// What the game sees of a loaded scene.
struct SceneInfo {
  int buildIndex = -1;
  std::string name;
  bool isLoaded = false;
};

class SceneSystem {
 public:
  explicit SceneSystem(Engine& engine);
  ~SceneSystem();
  /// What a document file builds to, kept between launches (see Scene.cpp).
  struct BuiltEntry;
  struct BuiltEntryDeleter {
    void operator()(BuiltEntry* entry) const;
  };
  using BuiltEntryPtr = std::unique_ptr<BuiltEntry, BuiltEntryDeleter>;

  /// The build list; the content layer sets it at start-up.
  static void SetBuildScenes(std::vector<BuildScene> scenes);
  static const std::vector<BuildScene>& buildScenes();
  /// Where scene and template files are read from (default: the packaged content directory).
  static void SetContentPath(std::filesystem::path path);
  static const std::filesystem::path& contentPath();

  /// Starts loading build scene `buildIndex`. The file is read at the end of this frame and the
  /// scene replaces the current one at the end of the next (the old scene's objects are
  /// destroyed, except those marked to survive loads); the operation reports progress meanwhile.
  std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex);
  /// True while a load is pending.
  bool loading() const { return !pending_.empty(); }
  SceneInfo activeScene() const { return active_; }
  SceneId activeSceneId() const { return {active_.buildIndex < 0 ? 0 : active_.buildIndex}; }

  /// Builds the objects of a scene or template document into `scene`, under `parent`. Live
  /// objects receive their callbacks once the whole document is built. Returns the roots.
  std::vector<GameObject*> Build(const nlohmann::json& document, SceneId scene, Transform* parent,
                                 const std::string& sourceName);
  /// A template by file (relative to the content directory, without ".json"), loaded once.
  /// Returns nullptr and logs when the file is missing or invalid.
  GameObject* LoadTemplate(std::string_view path);

  /// Resolves asset references written "<prefix>:<name>" in scene files ("clip:horn").
  using AssetResolver = std::function<Object*(std::string_view name)>;
  void RegisterAssetResolver(std::string prefix, AssetResolver resolver);
  Object* ResolveAsset(std::string_view reference) const;

  /// Called by the engine at the end of every frame.
  void EndOfFrame();
  /// Parsed scene documents, kept so reloading a scene does not read and parse it again.
  const nlohmann::json* Document(const std::string& file);

 private:
  struct Pending {
    int buildIndex;
    std::shared_ptr<AsyncOperation> op;
    const nlohmann::json* document = nullptr;
    int framesWaited = 0;
    std::string file;
    const BuiltEntry* built = nullptr;
    // The content files' stamps as this load took them, each file's once: the scene's kept build
    // and the kept builds of the templates it loads name the same template files.
    std::map<std::string, std::optional<SceneCache::FileStamp>, std::less<>> stamps;
  };
  void Activate(Pending& p);

 public:
  /// The kept build of `file` when one matches its sources (and the sources of every template
  /// it depends on) as they read now; nullptr otherwise.
  const BuiltEntry* Built(const std::string& file);
  /// Reads a kept build's payload whole (structure, indices, every field stream) without
  /// building anything: nullptr for bytes that are not one.
  static BuiltEntryPtr ParseBuilt(std::string payload);
  /// Builds the objects of a kept build into `scene` (as Build does a document). Nullopt, with
  /// nothing built, when the entry names a component type this engine does not know.
  std::optional<std::vector<GameObject*>> BuildFromEntry(const BuiltEntry& entry, SceneId scene,
                                                         const std::string& sourceName);

 private:
  /// Builds a document file (a scene or a template): from its kept build when there is a
  /// current one, else from the parsed document, keeping the build for the next launch.
  std::vector<GameObject*> BuildFile(const std::string& file, const BuiltEntry* built, const nlohmann::json* document,
                                     SceneId scene, const std::string& sourceName);
  void KeepBuild(const std::string& file, const std::vector<std::string>& sources,
                 const std::vector<GameObject*>& created, const std::vector<GameObject*>& roots,
                 const std::vector<std::pair<std::uint32_t, std::string>>& templateLoads);
  /// The size and hash of a content file as it reads now (read once per engine), and its stamp
  /// as taken just before it was read.
  struct SourceKeyOf {
    std::uint64_t size = 0, hash = 0;
    SceneCache::FileStamp stamp;
  };
  const SourceKeyOf* SourceKey(const std::string& file);
  /// The stamp of a content file as it reads now; within a scene's load, as the load first took it.
  std::optional<SceneCache::FileStamp> StampNow(const std::string& file);
  /// The objects of a loaded template, depth first from its root (how kept builds index them).
  const std::vector<GameObject*>& TemplateObjects(GameObject* root);
  /// ParseBuilt for an entry whose payload is set. `checkFields` false skips the walk over every
  /// field stream, for a payload whose hash has just shown it to be the bytes this program wrote.
  static BuiltEntryPtr ParseBuiltEntry(BuiltEntryPtr entry, bool checkFields);

  Engine& engine_;
  SceneInfo active_;
  std::vector<Pending> pending_;
  std::map<std::string, nlohmann::json, std::less<>> documents_;
  std::map<std::string, GameObject*, std::less<>> templates_;
  std::vector<std::string> building_;  // templates being built, outermost first
  std::map<std::string, AssetResolver, std::less<>> resolvers_;
  std::map<std::string, BuiltEntryPtr, std::less<>> built_;
  std::map<std::string, std::optional<SourceKeyOf>, std::less<>> sourceKeys_;
  std::map<std::string, std::optional<SceneCache::FileStamp>, std::less<>>* loadStamps_ = nullptr;  // of the load under way
  // The content files a loaded template was built from: its own and those of the templates it
  // includes, all the way down.
  std::map<std::string, std::vector<std::string>, std::less<>> templateSources_;
  std::map<const GameObject*, std::vector<GameObject*>> templateObjects_;
  std::map<const Object*, std::string> assetNames_;  // assets resolved, by the name they were found by
};

/// The game's view of scene loading.
class SceneManager {
 public:
  static std::shared_ptr<AsyncOperation> LoadSceneAsync(int buildIndex);
  static SceneInfo GetActiveScene();
};

}  // namespace engine
