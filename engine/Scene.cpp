#include "engine/Scene.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/Application.h"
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
  pending_.push_back({buildIndex, op, nullptr, 0});
  return op;
}

void SceneSystem::EndOfFrame() {
  if (pending_.empty()) return;
  Pending& p = pending_.front();
  if (!p.document) {
    const BuildScene* scene = nullptr;
    for (auto& s : buildScenes())
      if (s.buildIndex == p.buildIndex) scene = &s;
    if (!scene) {
      Debug::LogError(fmt::format("Scene {} is not in the build list", p.buildIndex));
      pending_.erase(pending_.begin());
      return;
    }
    p.document = Document(scene->file);
    if (!p.document) {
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
  Build(*p.document, SceneId{p.buildIndex}, nullptr, name);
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
    for (const auto& [key, value] : obj.get_ref<const json::object_t&>()) {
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
      GameObject* original = t->is_string() ? scenes_.LoadTemplate(t->get_ref<const std::string&>()) : nullptr;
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
    std::string_view typeName;
    if (auto t = c.find("type"); t != c.end()) {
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
    if (auto e = c.find("enabled"); e != c.end()) {
      if (!e->is_boolean())
        Error(go.Path() + "#" + std::string(typeName) + ": \"enabled\" is " + KindOf(*e) + ", not true or false");
      else if (auto* b = dynamic_cast<Behaviour*>(raw))
        b->SetEnabled(e->get<bool>());
    }
    if (auto f = c.find("fields"); f != c.end()) fields_.push_back({raw, &*f});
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
      go = scenes_.LoadTemplate(path.substr(1));
    } else if (auto colon = path.find(':'); colon != std::string_view::npos && path.find('/') > colon) {
      return scenes_.ResolveAsset(path);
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

  void Error(const std::string& what) { Debug::LogError(fmt::format("Scene \"{}\": {}", source_, what)); }

  Engine& engine_;
  SceneSystem& scenes_;
  SceneId scene_;
  std::string source_;
  std::vector<PendingFields> fields_;
  std::vector<PendingSet> sets_;
  std::unordered_map<std::string_view, const TypeInfo*> types_;
};

}  // namespace

std::vector<GameObject*> SceneSystem::Build(const json& document, SceneId scene, Transform* parent,
                                            const std::string& sourceName) {
  Builder b(engine_, *this, scene, sourceName);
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
  const json* doc = Document(file);
  GameObject* root = nullptr;
  if (doc) {
    building_.emplace_back(path);
    std::vector<GameObject*> roots = Build(*doc, SceneId{SceneId::kTemplates}, nullptr, std::string(path));
    building_.pop_back();
    if (roots.size() == 1)
      root = roots[0];
    else
      Debug::LogError(fmt::format("Template \"{}\" must have exactly one root object", path));
  }
  templates_.emplace(std::string(path), root);
  return root;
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
