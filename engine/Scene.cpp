#include "engine/Scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/Application.h"
#include "engine/ByteStream.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneCache.h"

namespace engine {

using nlohmann::json;

namespace {
std::vector<BuildScene>& BuildList() {
  static std::vector<BuildScene> list;
  return list;
}
std::filesystem::path& ContentDir() {
  static std::filesystem::path dir;
  return dir;
}
}  // namespace

void SceneSystem::SetBuildScenes(std::vector<BuildScene> scenes) { BuildList() = std::move(scenes); }
const std::vector<BuildScene>& SceneSystem::buildScenes() { return BuildList(); }
void SceneSystem::SetContentPath(std::filesystem::path path) { ContentDir() = std::move(path); }
const std::filesystem::path& SceneSystem::contentPath() {
  std::filesystem::path& dir = ContentDir();
  if (dir.empty()) dir = Application::dataPath().parent_path() / "content";
  return dir;
}

const json* SceneSystem::Document(const std::string& file) {
  auto it = documents_.find(file);
  if (it != documents_.end()) return &it->second;
  std::filesystem::path path = contentPath() / file;
  // file_size refuses what is not a regular file (a directory reads as nothing, not as its size).
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (!ec) text.resize(static_cast<std::size_t>(size));
  if (ec || !in || !in.read(text.data(), static_cast<std::streamsize>(text.size())) || in.peek() != EOF) {
    Debug::LogError(fmt::format("Scene file \"{}\" cannot be read", path.string()));
    return nullptr;
  }
  json doc = SceneCache::Parse(path, text);
  if (doc.is_discarded() || !doc.is_object()) {
    Debug::LogError(fmt::format("Scene file \"{}\" is not a valid JSON document", path.string()));
    return nullptr;
  }
  return &documents_.emplace(file, std::move(doc)).first->second;
}

// Loading -------------------------------------------------------------------------------------

std::shared_ptr<AsyncOperation> SceneSystem::LoadSceneAsync(int buildIndex) {
  auto op = std::make_shared<AsyncOperation>();
  pending_.push_back({buildIndex, op, nullptr, 0, {}, nullptr, {}});
  return op;
}

namespace {
// While alive, the scene system's `loadStamps_` points at one load's stamps: each content file is
// stamped once for the scene's check and its templates' alike.
template <class Stamps>
class StampsOfLoad {
 public:
  StampsOfLoad(Stamps*& at, Stamps& stamps) : at_(at) { at_ = &stamps; }
  ~StampsOfLoad() { at_ = nullptr; }
  StampsOfLoad(const StampsOfLoad&) = delete;
  StampsOfLoad& operator=(const StampsOfLoad&) = delete;

 private:
  Stamps*& at_;
};
}  // namespace

void SceneSystem::EndOfFrame() {
  if (pending_.empty()) return;
  Pending& p = pending_.front();
  if (!p.document && !p.built) {
    const BuildScene* scene = nullptr;
    for (auto& s : buildScenes())
      if (s.buildIndex == p.buildIndex) scene = &s;
    if (!scene) {
      Debug::LogError(fmt::format("Scene {} is not in the build list", p.buildIndex));
      pending_.erase(pending_.begin());
      return;
    }
    p.file = scene->file;
    {
      StampsOfLoad during(loadStamps_, p.stamps);
      p.built = Built(scene->file);
    }
    if (!p.built) p.document = Document(scene->file);
    if (!p.built && !p.document) {
      pending_.erase(pending_.begin());
      return;
    }
    p.op->progress = 0.9f;
    return;
  }
  if (!p.op->allowSceneActivation) return;
  Pending taken = std::move(p);
  pending_.erase(pending_.begin());
  Activate(taken);
}

void SceneSystem::Activate(Pending& p) {
  for (GameObject* root : engine_.Roots())
    if (root->scene().value != SceneId::kDontDestroyOnLoad) engine_.DestroyImmediate(root);
  std::string name;
  for (auto& s : buildScenes())
    if (s.buildIndex == p.buildIndex) name = s.name;
  active_ = {p.buildIndex, name, true};
  {
    // The templates the scene loads are checked against the stamps its own check took.
    StampsOfLoad during(loadStamps_, p.stamps);
    BuildFile(p.file, p.built, p.document, SceneId{p.buildIndex}, name);
  }
  p.op->progress = 1;
  p.op->isDone = true;
}

// Building ------------------------------------------------------------------------------------

namespace {

struct PendingFields {
  Component* component;
  const json* fields;
};

struct PendingSet {
  GameObject* instanceRoot;
  std::string target;  // "path#Type"
  const json* fields;
};

class Builder {
 public:
  Builder(Engine& engine, SceneSystem& scenes, SceneId scene, std::string source)
      : engine_(engine), scenes_(scenes), scene_(scene), source_(std::move(source)) {}

  std::vector<GameObject*> roots;
  std::vector<GameObject*> created;
  // What a kept build must replay and can refer to: the templates loaded while building (each
  // with the number of objects created before it), and the assets references found by name.
  std::vector<std::pair<std::uint32_t, std::string>> templateLoads;
  std::vector<std::pair<const Object*, std::string>> assets;
  int errors = 0;

  /// Deeper nesting than this is refused: building recurses, and no scene comes anywhere near it.
  static constexpr int kMaxDepth = 64;

  /// The members of an object entry that the builder reads, found in one pass over the entry.
  struct Entry {
    const json *name = nullptr, *templateName = nullptr, *set = nullptr, *rename = nullptr, *active = nullptr,
               *position = nullptr, *rotation = nullptr, *heading = nullptr, *scale = nullptr,
               *components = nullptr, *children = nullptr;
  };
  static Entry EntryOf(const json& obj) {
    Entry e;
    for (const auto& [text, value] : obj.get_ref<const json::object_t&>()) {
      const std::string_view key = text;  // compared as views: the length first, no strlen
      const json* v = &value;
      if (key == "name") e.name = v;
      else if (key == "template") e.templateName = v;
      else if (key == "set") e.set = v;
      else if (key == "rename") e.rename = v;
      else if (key == "active") e.active = v;
      else if (key == "position") e.position = v;
      else if (key == "rotation") e.rotation = v;
      else if (key == "heading") e.heading = v;
      else if (key == "scale") e.scale = v;
      else if (key == "components") e.components = v;
      else if (key == "children") e.children = v;
    }
    return e;
  }

  GameObject* BuildObject(const json& obj, Transform* parent, int depth = 0) {
    // Only errors show where an entry is.
    auto where = [parent] { return parent ? parent->gameObject().Path() : std::string("the document"); };
    if (!obj.is_object()) {
      Error("an object entry under " + where() + " is not a JSON object; it is skipped");
      return nullptr;
    }
    const Entry e = EntryOf(obj);
    std::optional<std::string> name;
    if (const json* n = e.name) {
      if (n->is_string())
        name = n->get<std::string>();
      else
        Error(fmt::format("an object under {}: \"name\" is {}, not a text", where(), KindOf(*n)));
    }
    GameObject* go = nullptr;
    if (const json* t = e.templateName) {
      GameObject* original = t->is_string() ? Template(t->get_ref<const std::string&>()) : nullptr;
      if (!original) {
        Error(fmt::format("template {} cannot be loaded (an object under {}); it is skipped",
                          t->is_string() ? t->dump() : KindOf(*t), where()));
        return nullptr;
      }
      go = engine_.CloneUnderConstruction(*original, parent, scene_, created);
      go->name = original->name;
      if (const json* s = e.set) {
        if (s->is_object())
          for (auto& [target, fields] : s->items()) sets_.push_back({go, target, &fields});
        else
          Error(go->Path() + ": \"set\" is " + KindOf(*s) + ", not an object");
      }
      if (const json* r = e.rename) {
        if (!r->is_object()) Error(go->Path() + ": \"rename\" is " + KindOf(*r) + ", not an object");
        if (r->is_object())
          for (auto& [path, newName] : r->items()) {
            Transform* t2 = path.empty() || path == "." ? &go->transform() : go->transform().Find(path);
            if (t2 && newName.is_string())
              t2->gameObject().name = newName.get<std::string>();
            else
              Error("rename: \"" + path + "\" names nothing in " + go->name);
          }
      }
    } else {
      go = engine_.CreateUnderConstruction(name.value_or("GameObject"), parent, scene_);
      created.push_back(go);
    }
    if (name) go->name = *name;
    if (const json* a = e.active) {
      if (a->is_boolean())
        go->SetActive(a->get<bool>());
      else
        Error(go->Path() + ": \"active\" is " + KindOf(*a) + ", not true or false");
    }
    Transform& tr = go->transform();
    if (const json* pnode = e.position)
      if (auto v = Vec3Of(*go, "position", *pnode)) tr.SetLocalPosition(*v);
    if (const json* r = e.rotation)
      if (auto v = Vec3Of(*go, "rotation", *r)) tr.SetLocalRotation(Euler(*v));
    if (const json* h = e.heading) {
      std::string why;
      if (std::optional<float> degrees = FloatFromJson(*h, why))
        tr.SetLocalRotation(AngleAxis(*degrees, Vec3::up));
      else
        Error(go->Path() + ": \"heading\": " + why);
    }
    if (const json* sc = e.scale)
      if (auto v = Vec3Of(*go, "scale", *sc)) tr.SetLocalScale(*v);
    if (const json* comps = e.components) {
      if (comps->is_array())
        for (const json& c : *comps) AddComponent(*go, c);
      else
        Error(go->Path() + ": \"components\" is " + KindOf(*comps) + ", not an array");
    }
    if (const json* kids = e.children) {
      if (!kids->is_array()) {
        Error(go->Path() + ": \"children\" is " + KindOf(*kids) + ", not an array");
      } else if (depth >= kMaxDepth && !kids->empty()) {
        Error(fmt::format("{}: children nested deeper than {} levels are skipped", go->Path(), kMaxDepth));
      } else {
        for (const json& k : *kids) BuildObject(k, &tr, depth + 1);
      }
    }
    return go;
  }

  void ResolveFields() {
    RefCodec codec = Codec(nullptr);
    for (auto& p : fields_) {
      Reflector r = [c = p.component](FieldVisitor& v) { c->Reflect(v); };
      Component* c = p.component;
      FieldsFromJson(r, *p.fields, codec, [&](const std::string& e) {
        Error(c->gameObject().Path() + "#" + c->GetType().name + "." + e);
      });
    }
    for (auto& s : sets_) {
      std::size_t hash = s.target.find('#');
      std::string path = s.target.substr(0, hash);
      std::string type = hash == std::string::npos ? "" : s.target.substr(hash + 1);
      Transform* t = path.empty() || path == "." ? &s.instanceRoot->transform() : s.instanceRoot->transform().Find(path);
      const TypeInfo* info = type.empty() ? nullptr : Types::Find(type);
      Component* c = (t && info) ? t->gameObject().GetComponent(*info) : nullptr;
      if (!c) {
        Error("set: \"" + s.target + "\" names no component in " + s.instanceRoot->name);
        continue;
      }
      Reflector r = [c](FieldVisitor& v) { c->Reflect(v); };
      FieldsFromJson(r, *s.fields, codec, [&](const std::string& e) { Error(s.target + "." + e); });
    }
  }

 private:
  void AddComponent(GameObject& go, const json& c) {
    if (!c.is_object()) {
      Error(go.Path() + ": a component entry is " + KindOf(c) + ", not an object; it is skipped");
      return;
    }
    // The members the builder reads, found in one pass over the entry.
    const json *t = nullptr, *e = nullptr, *f = nullptr;
    for (const auto& [text, value] : c.get_ref<const json::object_t&>()) {
      const std::string_view key = text;
      if (key == "type") t = &value;
      else if (key == "enabled") e = &value;
      else if (key == "fields") f = &value;
    }
    std::string_view typeName;
    if (t) {
      if (!t->is_string()) {
        Error(go.Path() + ": a component's \"type\" is " + KindOf(*t) + ", not a text; it is skipped");
        return;
      }
      typeName = t->get_ref<const std::string&>();
    }
    const TypeInfo* type = FindType(typeName);
    if (!type || !type->create) {
      Error("unknown component type \"" + std::string(typeName) + "\" on " + go.Path());
      return;
    }
    Component* raw = go.AddComponent(type->create());
    if (e) {
      if (!e->is_boolean())
        Error(go.Path() + "#" + std::string(typeName) + ": \"enabled\" is " + KindOf(*e) + ", not true or false");
      else if (auto* b = raw->AsBehaviour())
        b->SetEnabled(e->get<bool>());
    }
    if (f) fields_.push_back({raw, f});
  }

  /// A component type by name. A document names a few dozen types hundreds of times, and the
  /// registry is locked for every search; the names are views of the document's own texts.
  const TypeInfo* FindType(std::string_view name) {
    auto [it, added] = types_.try_emplace(name, nullptr);
    if (added) it->second = Types::Find(name);
    return it->second;
  }

  RefCodec Codec(GameObject*) {
    RefCodec codec;
    codec.write = [](Object*) { return json(); };
    codec.read = [this](const json& j) -> Object* { return Resolve(j); };
    return codec;
  }

  Object* Resolve(const json& j) {
    if (!j.is_string()) return nullptr;
    const std::string_view ref = j.get_ref<const std::string&>();
    if (ref.empty()) return nullptr;
    std::string_view path = ref, type;
    if (auto hash = ref.find('#'); hash != std::string_view::npos) {
      path = ref.substr(0, hash);
      type = ref.substr(hash + 1);
    }
    GameObject* go = nullptr;
    if (path.starts_with("@")) {
      go = Template(path.substr(1));
    } else if (auto colon = path.find(':'); colon != std::string_view::npos && path.find('/') > colon) {
      Object* asset = scenes_.ResolveAsset(path);
      if (asset) assets.emplace_back(asset, std::string(path));
      return asset;
    } else if (scene_.value == SceneId::kTemplates && !roots.empty()) {
      Transform* t = (path.empty() || path == ".") ? &roots[0]->transform() : roots[0]->transform().Find(path);
      go = t ? &t->gameObject() : nullptr;
    } else {
      const std::size_t slash = path.find('/');
      std::string_view first = path.substr(0, slash);
      std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
      for (GameObject* r : roots)
        if (r->name == first) {
          Transform* t = rest.empty() ? &r->transform() : r->transform().Find(rest);
          if (t) {
            go = &t->gameObject();
            break;
          }
        }
    }
    if (!go) return nullptr;
    if (type.empty()) return go;
    const TypeInfo* info = FindType(type);
    return info ? go->GetComponent(*info) : nullptr;
  }

  /// Three numbers, or nullopt (logged) for anything else.
  std::optional<Vector3> Vec3Of(const GameObject& go, const char* key, const json& j) {
    std::string why;  // the last number's complaint, if any
    if (j.is_array() && j.size() == 3) {
      std::optional<float> x = FloatFromJson(j[0], why), y = FloatFromJson(j[1], why), z = FloatFromJson(j[2], why);
      if (x && y && z) return Vector3{*x, *y, *z};
    }
    if (why.empty()) why = "expected three numbers";
    Error(fmt::format("{}: \"{}\": {}", go.Path(), key, why));
    return std::nullopt;
  }

  static std::string KindOf(const json& j) {
    if (j.is_string()) return "a text";
    if (j.is_boolean()) return "true or false";
    if (j.is_number()) return "a number";
    if (j.is_null()) return "null";
    return j.is_array() ? "an array" : "an object";
  }

  GameObject* Template(std::string_view path) {
    templateLoads.emplace_back(static_cast<std::uint32_t>(created.size()), std::string(path));
    return scenes_.LoadTemplate(path);
  }

  void Error(const std::string& what) {
    ++errors;
    Debug::LogError(fmt::format("Scene \"{}\": {}", source_, what));
  }

  Engine& engine_;
  SceneSystem& scenes_;
  SceneId scene_;
  std::string source_;
  std::vector<PendingFields> fields_;
  std::vector<PendingSet> sets_;
  std::unordered_map<std::string_view, const TypeInfo*> types_;
};

}  // namespace

namespace {
/// Builds the document's objects and sets their fields; the callbacks are the caller's.
void RunBuilder(Builder& b, const json& document, Transform* parent, const std::string& sourceName) {
  // The document's top-level objects are its roots, also when they are built under `parent`.
  if (auto objs = document.find("objects"); objs != document.end() && objs->is_array()) {
    for (const json& o : *objs)
      if (GameObject* go = b.BuildObject(o, parent)) b.roots.push_back(go);
  } else if (auto one = document.find("object"); one != document.end()) {
    if (GameObject* go = b.BuildObject(*one, parent)) b.roots.push_back(go);
  } else {
    Debug::LogError(fmt::format("Scene \"{}\": no \"objects\" or \"object\" entry", sourceName));
  }
  b.ResolveFields();
}
}  // namespace

std::vector<GameObject*> SceneSystem::Build(const json& document, SceneId scene, Transform* parent,
                                            const std::string& sourceName) {
  Builder b(engine_, *this, scene, sourceName);
  RunBuilder(b, document, parent, sourceName);
  if (scene.value != SceneId::kTemplates) engine_.CompleteConstruction(b.created);
  return b.roots;
}

GameObject* SceneSystem::LoadTemplate(std::string_view path) {
  auto it = templates_.find(path);
  if (it != templates_.end()) return it->second;
  // Templates load each other as they are built: one that comes round to itself would never end.
  constexpr std::size_t kMaxTemplateNesting = 16;
  if (std::find(building_.begin(), building_.end(), path) != building_.end()) {
    Debug::LogError(fmt::format("Template \"{}\" includes itself (through {})", path, fmt::join(building_, " > ")));
    return nullptr;
  }
  if (building_.size() >= kMaxTemplateNesting) {
    Debug::LogError(fmt::format("Template \"{}\": templates nested deeper than {} are not loaded", path,
                                kMaxTemplateNesting));
    return nullptr;
  }
  std::string file = std::string(path) + ".json";
  const BuiltEntry* built = Built(file);
  const json* doc = built ? nullptr : Document(file);
  GameObject* root = nullptr;
  if (built || doc) {
    building_.emplace_back(path);
    std::vector<GameObject*> roots = BuildFile(file, built, doc, SceneId{SceneId::kTemplates}, std::string(path));
    building_.pop_back();
    if (roots.size() == 1)
      root = roots[0];
    else
      Debug::LogError(fmt::format("Template \"{}\" must have exactly one root object", path));
  }
  templates_.emplace(std::string(path), root);
  return root;
}

// Kept builds ------------------------------------------------------------------------------------
// A document file's objects as its build left them before any callback: each object's name,
// state, local pose and components (each an index into the build's table of component types),
// each component's fields as a binary stream (references as indices into the build's own
// objects or a template's, or as asset names), and the templates loaded along the way, in
// order, so a launch that builds from the entry creates exactly the objects, in exactly the
// order, that building the document creates. An entry is keyed by the program that wrote it
// and by every content file the build read: the document's own and those of the templates it
// loaded, all the way down.

namespace {

namespace fs = std::filesystem;

// Reference kinds in a kept build's field streams (0 is none).
constexpr std::uint8_t kRefOwn = 1;       // object index in the build, component index or -1
constexpr std::uint8_t kRefTemplate = 2;  // template path, object index in it depth first, component
constexpr std::uint8_t kRefAsset = 3;     // the asset's name ("clip:horn")
constexpr std::uint8_t kNotABehaviour = 2;

/// Which program wrote an entry: the field streams are read by the program's own reflection, so
/// another build of the program reads none of them.
const std::string& ProgramIdentity() {
  static const std::string id = [] {
    auto identity = [](const struct stat& st) {
      return fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return std::string();
    std::string id = identity(st);
    // Under a tool that runs the program in its own process (valgrind), the running file is the
    // tool's, the same for every build of the program; the file the program was started from
    // tells them apart. Run directly, it is the running file itself and adds nothing.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    struct stat started {};
    if (n > 0) {
      path[n] = '\0';
      if (::stat(path, &started) == 0 && (started.st_dev != st.st_dev || started.st_ino != st.st_ino))
        id += "/" + identity(started);
    }
    return id;
  }();
  return id;
}

void CollectDepthFirst(GameObject* go, std::vector<GameObject*>& out) {
  out.push_back(go);
  const Transform& t = go->transform();
  for (std::size_t i = 0; i < t.childCount(); ++i) CollectDepthFirst(&t.GetChild(i)->gameObject(), out);
}

}  // namespace

struct SceneSystem::BuiltEntry {
  struct Source {
    std::string_view file;
    std::uint64_t size = 0, hash = 0;
    SceneCache::FileStamp stamp;  // as taken before the text was hashed
  };
  struct Object {
    std::uint32_t parent = 0;  // index + 1; 0 for a root
    std::string_view name;
    bool active = true;
    Vector3 position{}, scale{};
    Quaternion rotation{};
    std::uint32_t firstComponent = 0, components = 0;
  };
  struct Component {
    std::uint32_t type = 0;  // index into `types`
    std::uint8_t enabled = kNotABehaviour;
    std::string_view fields;
  };
  std::shared_ptr<const void> owner;  // the payload's bytes
  std::string_view payload;            // everything below is a view of it
  std::string_view program;
  std::vector<Source> sources;
  // Each component type the build holds, once, in the order of its first component.
  std::vector<std::string_view> types;
  // The registered type of each of `types`, found at the first build from the entry (a type
  // once registered stays so). Empty until then.
  mutable std::vector<const TypeInfo*> registered;
  std::vector<Object> objects;
  std::vector<Component> components;
  std::vector<std::pair<std::uint32_t, std::string_view>> templateLoads;
  std::vector<std::uint32_t> roots;
};

SceneSystem::SceneSystem(Engine& engine) : engine_(engine) {}
SceneSystem::~SceneSystem() = default;

void SceneSystem::BuiltEntryDeleter::operator()(BuiltEntry* entry) const { delete entry; }

SceneSystem::BuiltEntryPtr SceneSystem::ParseBuilt(std::string payload) {
  BuiltEntryPtr entry(new BuiltEntry);
  auto owned = std::make_shared<const std::string>(std::move(payload));
  entry->payload = *owned;
  entry->owner = std::move(owned);
  return ParseBuiltEntry(std::move(entry), true);
}

SceneSystem::BuiltEntryPtr SceneSystem::ParseBuiltEntry(BuiltEntryPtr entry, bool checkFields) {
  ByteReader in(entry->payload);
  entry->program = in.Bytes();
  const std::uint32_t sources = in.U32();
  if (!in.ok() || sources == 0 || sources > in.remaining() / 60) return nullptr;
  entry->sources.resize(sources);
  for (auto& s : entry->sources) {
    s.file = in.Bytes();
    s.size = in.U64();
    s.hash = in.U64();
    s.stamp.size = s.size;
    s.stamp.device = in.U64();
    s.stamp.inode = in.U64();
    s.stamp.modifiedNs = static_cast<std::int64_t>(in.U64());
    s.stamp.changedNs = static_cast<std::int64_t>(in.U64());
    s.stamp.takenNs = static_cast<std::int64_t>(in.U64());
  }
  const std::uint32_t types = in.U32();
  if (!in.ok() || types > in.remaining() / 4) return nullptr;
  entry->types.resize(types);
  for (std::string_view& type : entry->types) type = in.Bytes();
  const std::uint32_t objects = in.U32();
  if (!in.ok() || objects > in.remaining() / 50) return nullptr;
  entry->objects.resize(objects);
  for (std::uint32_t i = 0; i < objects && in.ok(); ++i) {
    auto& o = entry->objects[i];
    o.parent = in.U32();
    o.name = in.Bytes();
    o.active = in.U8() != 0;
    o.position = {in.F32(), in.F32(), in.F32()};
    o.rotation.x = in.F32(), o.rotation.y = in.F32(), o.rotation.z = in.F32(), o.rotation.w = in.F32();
    o.scale = {in.F32(), in.F32(), in.F32()};
    o.firstComponent = static_cast<std::uint32_t>(entry->components.size());
    o.components = in.U32();
    // Parents come before their children; every component takes at least five bytes.
    if (!in.ok() || o.parent > i || o.components > in.remaining() / 5) return nullptr;
    for (std::uint32_t c = 0; c < o.components && in.ok(); ++c) {
      BuiltEntry::Component comp;
      comp.type = in.U32();
      comp.enabled = in.U8();
      if (comp.type >= types || comp.enabled > kNotABehaviour) return nullptr;
      entry->components.push_back(comp);
    }
  }
  const std::uint32_t loads = in.U32();
  if (!in.ok() || loads > in.remaining() / 8) return nullptr;
  entry->templateLoads.resize(loads);
  std::uint32_t last = 0;
  for (auto& [at, path] : entry->templateLoads) {
    at = in.U32();
    path = in.Bytes();
    if (!in.ok() || at < last || at > objects) return nullptr;
    last = at;
  }
  const std::uint32_t roots = in.U32();
  if (!in.ok() || roots > in.remaining() / 4) return nullptr;
  entry->roots.resize(roots);
  for (std::uint32_t& r : entry->roots) {
    r = in.U32();
    if (!in.ok() || r >= objects || entry->objects[r].parent != 0) return nullptr;
  }
  const auto check = [&](const RefCode& code) {
    switch (code.kind) {
      case kRefOwn: {
        if (code.object >= entry->objects.size() || !code.name.empty()) return false;
        // Component 0 is the transform, which every object has.
        return code.component >= -1 && code.component <= static_cast<std::int64_t>(entry->objects[code.object].components);
      }
      case kRefTemplate: return !code.name.empty() && code.component >= -1;
      case kRefAsset: return !code.name.empty();
      default: return false;
    }
  };
  for (auto& comp : entry->components) {
    comp.fields = in.Bytes();
    if (!in.ok() || (checkFields && !CheckBinaryFields(comp.fields, check))) return nullptr;
  }
  if (!in.ok() || !in.atEnd()) return nullptr;
  return entry;
}

const SceneSystem::SourceKeyOf* SceneSystem::SourceKey(const std::string& file) {
  auto it = sourceKeys_.find(file);
  if (it == sourceKeys_.end()) {
    std::optional<SourceKeyOf> key;
    const fs::path path = contentPath() / file;
    // The stamp first: a change while the text is read leaves a stamp that no longer reads so.
    const std::optional<SceneCache::FileStamp> stamp = SceneCache::StampOf(path);
    if (std::optional<SceneCache::FileBytes> text = SceneCache::FileBytes::Open(path))
      key.emplace(SourceKeyOf{text->view().size(), SceneCache::HashBytes(text->view()), stamp.value_or(SceneCache::FileStamp{})});
    it = sourceKeys_.emplace(file, key).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::optional<SceneCache::FileStamp> SceneSystem::StampNow(const std::string& file) {
  if (loadStamps_)
    if (auto it = loadStamps_->find(file); it != loadStamps_->end()) return it->second;
  std::optional<SceneCache::FileStamp> stamp = SceneCache::StampOf(contentPath() / file);
  if (loadStamps_) loadStamps_->emplace(file, stamp);
  return stamp;
}

const SceneSystem::BuiltEntry* SceneSystem::Built(const std::string& file) {
  if (auto it = built_.find(file); it != built_.end()) return it->second.get();
  if (SceneCache::Directory().empty() || ProgramIdentity().empty()) return nullptr;
  const fs::path source = contentPath() / file;
  std::optional<SceneCache::FileBytes> bytes = SceneCache::ReadBuilt(source, ProgramIdentity());
  if (!bytes) return nullptr;
  BuiltEntryPtr read(new BuiltEntry);
  read->payload = SceneCache::BuiltPayload(bytes->view());
  read->owner = std::make_shared<SceneCache::FileBytes>(std::move(*bytes));
  // ReadBuilt has checked the payload's size and hash: these are the bytes a whole build of
  // this very program wrote (another program's entry is refused below before anything is built),
  // so damage is found without walking every field stream here. The structure and its indices
  // are still checked, and each stream is read by its component's own reader, which refuses
  // anything it cannot read whole.
  BuiltEntryPtr entry = ParseBuiltEntry(std::move(read), false);
  if (!entry) {
    SceneCache::ReportDamagedBuilt(source, ProgramIdentity());
    return nullptr;
  }
  // Written by another program, or built from other texts: simply outdated.
  if (entry->program != ProgramIdentity() || entry->sources[0].file != file) return nullptr;
  for (const auto& s : entry->sources) {
    // A source whose stamp still reads as when it was hashed, long after its last change, holds
    // that text: it is not read and hashed again (an edit changes its stamp; see FileStamp).
    if (std::optional<SceneCache::FileStamp> now = StampNow(std::string(s.file));
        now && SceneCache::StampVouches(s.stamp, *now))
      continue;
    const auto* key = SourceKey(std::string(s.file));
    if (!key || key->size != s.size || key->hash != s.hash) return nullptr;
  }
  return built_.emplace(file, std::move(entry)).first->second.get();
}

const std::vector<GameObject*>& SceneSystem::TemplateObjects(GameObject* root) {
  auto [it, added] = templateObjects_.try_emplace(root);
  if (added) CollectDepthFirst(root, it->second);
  return it->second;
}

std::optional<std::vector<GameObject*>> SceneSystem::BuildFromEntry(const BuiltEntry& entry, SceneId scene,
                                                                    const std::string& sourceName) {
  // Every type first: an entry that cannot be built whole is not started.
  if (entry.registered.size() != entry.types.size()) {
    std::vector<const TypeInfo*> registered(entry.types.size());
    for (std::size_t t = 0; t < registered.size(); ++t) {
      registered[t] = Types::Find(entry.types[t]);
      if (!registered[t] || !registered[t]->create) return std::nullopt;
    }
    entry.registered = std::move(registered);
  }
  const std::vector<const TypeInfo*>& types = entry.registered;
  std::vector<GameObject*> created;
  created.reserve(entry.objects.size());
  std::vector<Component*> components;
  components.reserve(entry.components.size());
  std::size_t load = 0;
  auto loadTemplatesAt = [&](std::size_t at) {
    for (; load < entry.templateLoads.size() && entry.templateLoads[load].first == at; ++load)
      LoadTemplate(entry.templateLoads[load].second);
  };
  for (std::size_t i = 0; i < entry.objects.size(); ++i) {
    loadTemplatesAt(i);
    const BuiltEntry::Object& o = entry.objects[i];
    Transform* parent = o.parent ? &created[o.parent - 1]->transform() : nullptr;
    GameObject* go = engine_.CreateUnderConstruction(std::string(o.name), parent, scene);
    created.push_back(go);
    go->SetActive(o.active);
    go->transform().RestoreLocalPose(o.position, o.rotation, o.scale);
    for (std::uint32_t c = o.firstComponent; c < o.firstComponent + o.components; ++c) {
      Component* raw = go->AddComponent(types[entry.components[c].type]->create());
      components.push_back(raw);
      if (auto* b = raw->AsBehaviour(); b && entry.components[c].enabled != kNotABehaviour)
        b->SetEnabled(entry.components[c].enabled == 1);
    }
  }
  loadTemplatesAt(entry.objects.size());

  BinaryRefCodec codec;
  codec.read = [&](const RefCode& code) -> std::optional<Object*> {
    auto pick = [](GameObject* go, std::int32_t component) -> Object* {
      if (component < 0) return go;
      const auto& list = go->components();
      return static_cast<std::size_t>(component) < list.size() ? list[component].get() : nullptr;
    };
    switch (code.kind) {
      case kRefOwn: return code.object < created.size() ? pick(created[code.object], code.component) : nullptr;
      case kRefTemplate: {
        auto t = templates_.find(code.name);
        if (t == templates_.end() || !t->second) return std::nullopt;
        const std::vector<GameObject*>& objects = TemplateObjects(t->second);
        if (code.object >= objects.size()) return std::nullopt;
        return pick(objects[code.object], code.component);
      }
      case kRefAsset: {
        Object* asset = ResolveAsset(code.name);
        if (asset) assetNames_.try_emplace(asset, code.name);
        return asset;
      }
      default: return std::nullopt;
    }
  };
  for (std::size_t c = 0; c < components.size(); ++c) {
    Component* comp = components[c];
    if (!FieldsFromBinary([comp](FieldVisitor& v) { comp->Reflect(v); }, entry.components[c].fields, codec)) {
      // Only an entry changed behind the program's back comes here: what is built stays, and
      // the next launch builds the document again.
      Debug::LogError(fmt::format("Scene \"{}\": the kept fields of {}#{} cannot be read", sourceName,
                                  comp->gameObject().Path(), comp->GetType().name));
      SceneCache::ReportDamagedBuilt(contentPath() / std::string(entry.sources[0].file), ProgramIdentity());
      break;
    }
  }
  std::vector<std::string> sources;
  sources.reserve(entry.sources.size());
  for (const auto& s : entry.sources) sources.emplace_back(s.file);
  templateSources_[std::string(entry.sources[0].file)] = std::move(sources);

  std::vector<GameObject*> roots;
  roots.reserve(entry.roots.size());
  for (std::uint32_t r : entry.roots) roots.push_back(created[r]);
  if (scene.value != SceneId::kTemplates) engine_.CompleteConstruction(created);
  return roots;
}

std::vector<GameObject*> SceneSystem::BuildFile(const std::string& file, const BuiltEntry* built,
                                                const json* document, SceneId scene, const std::string& sourceName) {
  if (built)
    if (std::optional<std::vector<GameObject*>> roots = BuildFromEntry(*built, scene, sourceName)) return *roots;
  if (!document) document = Document(file);
  if (!document) return {};
  Builder b(engine_, *this, scene, sourceName);
  RunBuilder(b, *document, nullptr, sourceName);
  for (auto& [asset, name] : b.assets) assetNames_.try_emplace(asset, std::move(name));

  // The files this build read: its own and, through each template it loaded, theirs.
  std::vector<std::string> sources{file};
  bool complete = b.errors == 0;
  for (const auto& [at, path] : b.templateLoads) {
    auto it = templateSources_.find(path + ".json");
    if (it == templateSources_.end()) {
      complete = false;
      continue;
    }
    for (const std::string& s : it->second)
      if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
  }
  if (complete && !SceneCache::Directory().empty() && !ProgramIdentity().empty())
    KeepBuild(file, sources, b.created, b.roots, b.templateLoads);
  templateSources_[file] = std::move(sources);
  if (scene.value != SceneId::kTemplates) engine_.CompleteConstruction(b.created);
  return b.roots;
}

void SceneSystem::KeepBuild(const std::string& file, const std::vector<std::string>& sources,
                            const std::vector<GameObject*>& created, const std::vector<GameObject*>& roots,
                            const std::vector<std::pair<std::uint32_t, std::string>>& templateLoads) {
  std::unordered_map<const Object*, std::pair<std::uint32_t, std::int32_t>> own;
  own.reserve(created.size() * 3);
  for (std::size_t i = 0; i < created.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    own.emplace(created[i], std::pair{index, -1});
    const auto& list = created[i]->components();
    for (std::size_t c = 0; c < list.size(); ++c) own.emplace(list[c].get(), std::pair{index, static_cast<std::int32_t>(c)});
  }
  auto componentIndex = [](const GameObject& go, const Object* target) -> std::optional<std::int32_t> {
    if (target == &go) return -1;
    const auto& list = go.components();
    for (std::size_t c = 0; c < list.size(); ++c)
      if (list[c].get() == target) return static_cast<std::int32_t>(c);
    return std::nullopt;
  };
  BinaryRefCodec codec;
  codec.write = [&](Object* target) -> std::optional<RefCode> {
    if (auto it = own.find(target); it != own.end()) return RefCode{kRefOwn, it->second.first, it->second.second, {}};
    if (auto it = assetNames_.find(target); it != assetNames_.end()) return RefCode{kRefAsset, 0, -1, it->second};
    GameObject* go = dynamic_cast<GameObject*>(target);
    if (!go)
      if (auto* c = dynamic_cast<Component*>(target)) go = &c->gameObject();
    if (!go || !go->isTemplate()) return std::nullopt;
    GameObject* root = &go->transform().root()->gameObject();
    for (const auto& [path, templateRoot] : templates_) {
      if (templateRoot != root) continue;
      const std::vector<GameObject*>& objects = TemplateObjects(root);
      auto at = std::find(objects.begin(), objects.end(), go);
      std::optional<std::int32_t> component = componentIndex(*go, target);
      if (at == objects.end() || !component) return std::nullopt;
      return RefCode{kRefTemplate, static_cast<std::uint32_t>(at - objects.begin()), *component, path};
    }
    return std::nullopt;
  };

  ByteWriter out;
  out.Bytes(ProgramIdentity());
  out.U32(static_cast<std::uint32_t>(sources.size()));
  for (const std::string& s : sources) {
    const auto* key = SourceKey(s);
    if (!key) return;
    out.Bytes(s);
    out.U64(key->size);
    out.U64(key->hash);
    out.U64(key->stamp.device);
    out.U64(key->stamp.inode);
    out.U64(static_cast<std::uint64_t>(key->stamp.modifiedNs));
    out.U64(static_cast<std::uint64_t>(key->stamp.changedNs));
    out.U64(static_cast<std::uint64_t>(key->stamp.takenNs));
  }
  // The type table: each component type once, in the order of its first component.
  std::vector<const TypeInfo*> types;
  std::unordered_map<const TypeInfo*, std::uint32_t> typeIndex;
  for (GameObject* go : created) {
    const auto& list = go->components();
    for (std::size_t c = 1; c < list.size(); ++c)
      if (auto [it, added] = typeIndex.try_emplace(&list[c]->GetType(), static_cast<std::uint32_t>(types.size())); added)
        types.push_back(it->first);
  }
  out.U32(static_cast<std::uint32_t>(types.size()));
  for (const TypeInfo* t : types) out.Bytes(t->name);
  out.U32(static_cast<std::uint32_t>(created.size()));
  for (GameObject* go : created) {
    std::uint32_t parent = 0;
    if (Transform* p = go->transform().parent()) {
      auto it = own.find(&p->gameObject());
      if (it == own.end()) return;
      parent = it->second.first + 1;
    }
    const Transform& t = go->transform();
    const auto& list = go->components();
    if (list.empty() || list[0].get() != &t) return;
    out.U32(parent);
    out.Bytes(go->name);
    out.U8(go->activeSelf() ? 1 : 0);
    const Vector3 p = t.localPosition(), s = t.localScale();
    const Quaternion q = t.localRotation();
    for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z}) out.F32(f);
    out.U32(static_cast<std::uint32_t>(list.size() - 1));
    for (std::size_t c = 1; c < list.size(); ++c) {
      out.U32(typeIndex.at(&list[c]->GetType()));
      auto* b = list[c]->AsBehaviour();
      out.U8(b ? (b->enabled() ? 1 : 0) : kNotABehaviour);
    }
  }
  out.U32(static_cast<std::uint32_t>(templateLoads.size()));
  for (const auto& [at, path] : templateLoads) {
    out.U32(at);
    out.Bytes(path);
  }
  out.U32(static_cast<std::uint32_t>(roots.size()));
  for (GameObject* r : roots) out.U32(own.at(r).first);
  std::string fields;
  for (GameObject* go : created) {
    const auto& list = go->components();
    for (std::size_t c = 1; c < list.size(); ++c) {
      fields.clear();
      if (!FieldsToBinary([c = list[c].get()](FieldVisitor& v) { c->Reflect(v); }, codec, fields)) return;
      out.Bytes(fields);
    }
  }
  SceneCache::StoreBuilt(contentPath() / file, ProgramIdentity(), out.out);
}

void SceneSystem::RegisterAssetResolver(std::string prefix, AssetResolver resolver) {
  resolvers_[std::move(prefix)] = std::move(resolver);
}

Object* SceneSystem::ResolveAsset(std::string_view reference) const {
  auto colon = reference.find(':');
  if (colon == std::string_view::npos) return nullptr;
  auto it = resolvers_.find(reference.substr(0, colon));
  return it == resolvers_.end() ? nullptr : it->second(reference.substr(colon + 1));
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(int buildIndex) {
  return Engine::Current().scenes().LoadSceneAsync(buildIndex);
}

SceneInfo SceneManager::GetActiveScene() { return Engine::Current().scenes().activeScene(); }

}  // namespace engine
