#include "engine/Engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Audio.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Routines.h"
#include "engine/Scene.h"
#include "engine/persist/Preferences.h"

namespace engine {

namespace {
std::uint64_t NextModulesStamp() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}

// Stands in a slot of a dispatch list whose behaviour left it, until the list is compacted at the
// end of the frame: its callbacks do nothing, so the phase loops call every slot without testing
// it first. Made with the first engine and never deleted.
class EmptySlot final : public Behaviour {
 public:
  void FixedUpdate() override {}
  void Update() override {}
  void LateUpdate() override {}
};

Behaviour* Hole() {
  static Behaviour* const hole = new EmptySlot;
  return hole;
}

// A short list kept on the stack while it holds a few entries (an object's behaviours, a small
// tree), so that building or tearing down a scene does not take a heap block for each object.
template <class T, std::size_t kInline>
class ShortList {
 public:
  ShortList() = default;
  ShortList(const ShortList&) = delete;
  ShortList& operator=(const ShortList&) = delete;
  void push_back(T value) {
    if (!spilled_) {
      if (size_ < kInline) {
        inline_[size_++] = value;
        return;
      }
      more_.assign(inline_, inline_ + size_);
      spilled_ = true;
    }
    more_.push_back(value);
    ++size_;
  }
  void pop_back() {
    --size_;
    if (spilled_) more_.pop_back();
  }
  void clear() {
    size_ = 0;
    spilled_ = false;
    more_.clear();
  }
  bool empty() const { return size_ == 0; }
  T& back() { return data()[size_ - 1]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
  std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }

 private:
  T* data() { return spilled_ ? more_.data() : inline_; }
  T inline_[kInline];
  std::vector<T> more_;
  std::size_t size_ = 0;
  bool spilled_ = false;
};

/// The behaviours of an object as its list holds them now: callbacks may add components, so the
/// deliveries walk this copy.
using Behaviours = ShortList<Behaviour*, 8>;
void CopyBehaviours(const GameObject& go, Behaviours& out) {
  out.clear();
  for (auto& c : go.components())
    if (auto* b = c->AsBehaviour()) out.push_back(b);
}

void LogCallbackError(const Component* where, const char* callback, const char* what) {
  Debug::LogError(fmt::format("Exception in {}.{} ({}): {}", where ? where->GetType().name : std::string("engine"),
                              callback, Engine::Describe(where), what));
}
}  // namespace

std::string Engine::Describe(const Component* where) {
  if (!where) return "engine";
  return fmt::format("{} on \"{}\"", where->GetType().name, where->gameObject().Path());
}

void Engine::LogCurrentException(const Component* where, const char* callback) {
  try {
    throw;
  } catch (const std::exception& e) {
    LogCallbackError(where, callback, e.what());
  } catch (...) {
    LogCallbackError(where, callback, "unknown exception");
  }
}

// Construction ---------------------------------------------------------------------------------

Engine::Engine()
    : routines_(std::make_unique<RoutineScheduler>(*this, time_)),
      scenes_(std::make_unique<SceneSystem>(*this)),
      input_(std::make_unique<InputState>()),
      audio_(std::make_unique<AudioState>()) {
  modulesStamp_ = NextModulesStamp();
  (void)Hole();
  previous_ = current_;
  MakeCurrent(this);
  scenes_->RegisterAssetResolver("clip", [this](std::string_view name) -> Object* {
    return audio_->Clip(std::string(name));
  });
}

Engine::~Engine() {
  Engine* saved = current_;
  MakeCurrent(this);
  Shutdown();
  MakeCurrent(saved == this ? previous_ : saved);
}

void Engine::Shutdown() {
  // Deliver OnDisable and OnDestroy as at a scene unload, so that behaviours detach from static
  // events before their memory goes.
  for (GameObject* root : Roots()) DeleteObjectTree(*root);
  routines_->Clear();
  for (auto& go : objects_) {
    if (!go) continue;
    for (auto& c : go->components_) c->token_->alive = false;
    go->token_->alive = false;
  }
  objects_.clear();
  modulesStamp_ = NextModulesStamp();
  for (auto* list : {&inputModules_, &physicsModules_, &afterUpdateModules_, &endOfFrameModules_}) list->clear();
  modules_.clear();
  modulesStamp_ = NextModulesStamp();
}

void Engine::NoEngineRunning() { throw std::logic_error("no engine is running"); }

void Engine::AddModule(std::unique_ptr<EngineModule> module) {
  // A new module takes part in every phase until its default hook for one has run; added during
  // a phase, it is called in that phase too, as the loops run by index.
  for (auto* list : {&inputModules_, &physicsModules_, &afterUpdateModules_, &endOfFrameModules_})
    list->push_back(module.get());
  modules_.push_back(std::move(module));
  modulesStamp_ = NextModulesStamp();
}

void Engine::DropIdleModules() {
  auto drop = [](std::vector<EngineModule*>& list, unsigned bit) {
    std::erase_if(list, [bit](const EngineModule* m) { return (m->idle_ & bit) != 0; });
  };
  drop(inputModules_, EngineModule::kIdleInput);
  drop(physicsModules_, EngineModule::kIdlePhysics);
  drop(afterUpdateModules_, EngineModule::kIdleAfterUpdate);
  drop(endOfFrameModules_, EngineModule::kIdleEndOfFrame);
}

// Objects --------------------------------------------------------------------------------------

GameObject* Engine::CreateUnderConstruction(std::string name, Transform* parent, SceneId scene) {
  auto owned = std::make_unique<GameObject>(*this, std::move(name));
  GameObject* go = owned.get();
  go->constructing_ = true;
  go->scene_ = parent ? parent->gameObject().scene_ : scene;
  go->index_ = objects_.size();
  objects_.push_back(std::move(owned));
  if (parent) {
    go->transform_->parent_ = parent;
    parent->children_.push_back(go->transform_);
    NoteStructureChange();
  }
  return go;
}

GameObject* Engine::CreateGameObject(std::string name, Transform* parent) {
  GameObject* go = CreateUnderConstruction(std::move(name), parent, scenes_->activeSceneId());
  go->constructing_ = false;
  go->activeInHierarchy_ = !go->isTemplate() && (!parent || parent->gameObject().activeInHierarchy_);
  return go;
}

void Engine::CompleteConstruction(const std::vector<GameObject*>& objects) {
  // Every object's state is settled before the first callback, so that a behaviour's Awake
  // already sees the whole document as active.
  for (GameObject* go : objects) go->constructing_ = false;
  for (GameObject* go : objects) {
    Transform* p = go->transform_->parent_;
    go->activeInHierarchy_ = !go->isTemplate() && go->activeSelf_ && (!p || p->gameObject().activeInHierarchy_);
  }
  for (GameObject* go : objects)
    if (go->activeInHierarchy_ && !go->DestroyRequested()) DeliverActivation(*go);
}

void Engine::AwakeBehaviour(Behaviour& b) {
  if (b.awoken_) return;
  b.awoken_ = true;
  Guard(&b, "Awake", [&] { b.Awake(); });
}

void Engine::ActivateBehaviour(Behaviour& b) {
  AwakeBehaviour(b);
  if (b.enabledCalled_ || !b.isActiveAndEnabled()) return;
  b.enabledCalled_ = true;
  Guard(&b, "OnEnable", [&] { b.OnEnable(); });
  if (!b.enabledCalled_ || !b.isActiveAndEnabled()) return;
  if (!b.started_) {
    if (!b.startQueued_) {
      b.startQueued_ = true;
      if (!b.inStartQueue_) {
        b.inStartQueue_ = true;
        startQueue_.push_back(&b);
      }
    }
  } else {
    AddToLists(b);
  }
}

void Engine::DeactivateBehaviour(Behaviour& b) {
  if (!b.enabledCalled_) return;
  b.enabledCalled_ = false;
  b.startQueued_ = false;
  RemoveFromLists(b);
  Guard(&b, "OnDisable", [&] { b.OnDisable(); });
}

void Engine::DeliverActivation(GameObject& go) {
  Behaviours behaviours;
  CopyBehaviours(go, behaviours);
  for (Behaviour* b : behaviours) {
    if (!go.activeInHierarchy_) return;
    if (b->DestroyRequested()) continue;
    AwakeBehaviour(*b);
    if (b->enabled_) ActivateBehaviour(*b);
  }
}

void Engine::DeliverDeactivation(GameObject& go) {
  Behaviours behaviours;
  CopyBehaviours(go, behaviours);
  for (Behaviour* b : behaviours) StopRoutines(*b);
  for (Behaviour* b : behaviours) {
    if (go.activeInHierarchy_) return;
    DeactivateBehaviour(*b);
  }
}

void Engine::RefreshActivation(GameObject& root) {
  // Settle the whole subtree first, then call back parents before children. A callback may
  // change activation again; each delivery re-checks the object's state, and the behaviour flags
  // make repeated deliveries harmless.
  std::vector<GameObject*> changed;
  std::vector<GameObject*> stack{&root};
  while (!stack.empty()) {
    GameObject* go = stack.back();
    stack.pop_back();
    if (go->constructing_ || go->isTemplate()) continue;
    Transform* p = go->transform_->parent_;
    bool now = go->activeSelf_ && (!p || p->gameObject().activeInHierarchy_);
    if (now != go->activeInHierarchy_) {
      go->activeInHierarchy_ = now;
      changed.push_back(go);
    }
    auto& kids = go->transform_->children_;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&(*it)->gameObject());
  }
  for (GameObject* go : changed) {
    if (go->activeInHierarchy_)
      DeliverActivation(*go);
    else
      DeliverDeactivation(*go);
  }
}

void Engine::OnBehaviourEnabledChanged(Behaviour& b) {
  GameObject& go = b.gameObject();
  if (go.constructing_ || go.isTemplate() || !go.activeInHierarchy_) return;
  if (b.enabled_)
    ActivateBehaviour(b);
  else
    DeactivateBehaviour(b);
}

void Engine::OnBehaviourAdded(Behaviour& b) {
  GameObject& go = b.gameObject();
  if (go.constructing_ || go.isTemplate() || !go.activeInHierarchy_) return;
  AwakeBehaviour(b);
  if (b.enabled_) ActivateBehaviour(b);
}

void Engine::AddToLists(Behaviour& b) {
  uint32_t mask = b.GetType().callbacks;
  DispatchList* lists[3] = {&fixed_, &update_, &late_};
  uint32_t bits[3] = {kCbFixedUpdate, kCbUpdate, kCbLateUpdate};
  for (int i = 0; i < 3; ++i) {
    if (!(mask & bits[i]) || b.slots_[i] != Behaviour::kNoSlot) continue;
    b.slots_[i] = lists[i]->items.size();
    lists[i]->items.push_back(&b);
  }
}

void Engine::RemoveFromLists(Behaviour& b) {
  DispatchList* lists[3] = {&fixed_, &update_, &late_};
  for (int i = 0; i < 3; ++i) {
    if (b.slots_[i] == Behaviour::kNoSlot) continue;
    lists[i]->items[b.slots_[i]] = Hole();
    lists[i]->holes++;
    listsChanged_ = true;
    b.slots_[i] = Behaviour::kNoSlot;
  }
  // Back in a list later, it is called until it rests again.
  b.resting_ = 0;
}

void Engine::RestBehaviour(Behaviour& b, int phase) {
  const unsigned bit = 1u << phase;
  if (b.slots_[phase] == Behaviour::kNoSlot || (b.resting_ & bit)) return;
  b.resting_ |= bit;
  DispatchList* lists[3] = {&fixed_, &update_, &late_};
  lists[phase]->restingChanged = true;
  listsChanged_ = true;
}

void Engine::WakeBehaviour(Behaviour& b) {
  DispatchList* lists[3] = {&fixed_, &update_, &late_};
  for (int i = 0; i < 3; ++i) {
    if (!(b.resting_ & (1u << i))) continue;
    DispatchList& list = *lists[i];
    list.restingChanged = true;
    listsChanged_ = true;
    // The run that passes over its slot (none when it rested in this frame) now ends the calls
    // before it just after it; a phase under way reads the begin after every call.
    const std::size_t slot = b.slots_[i];
    for (std::size_t r = 0; r + 1 < list.resting.size(); ++r) {
      DispatchList::Run& run = list.resting[r];
      if (slot < run.begin) break;
      if (slot < run.end) {
        run.begin = slot + 1;
        break;
      }
    }
  }
  b.resting_ = 0;
}

void Engine::TakeRestingRuns(DispatchList& list, int phase) {
  const unsigned bit = 1u << phase;
  list.resting.clear();
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (!(list.items[i]->resting_ & bit)) continue;
    if (!list.resting.empty() && list.resting.back().end == i)
      list.resting.back().end = i + 1;
    else
      list.resting.push_back({i, i + 1});
  }
  list.resting.push_back({0, 0});
  list.restingChanged = false;
}

void Engine::LeaveStartQueue(Behaviour& b) {
  if (!b.inStartQueue_) return;
  b.inStartQueue_ = false;
  startQueue_.erase(std::remove(startQueue_.begin(), startQueue_.end(), &b), startQueue_.end());
}

void Engine::DontDestroyOnLoad(GameObject& object) {
  Transform* root = object.transform().root();
  std::vector<Transform*> stack{root};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    t->gameObject().scene_ = {SceneId::kDontDestroyOnLoad};
    for (Transform* c : t->children_) stack.push_back(c);
  }
}

void Engine::Destroy(Object* object) {
  if (!object || object->destroyRequested_ || !object->Alive()) return;
  if (auto* go = dynamic_cast<GameObject*>(object); go && go->isTemplate()) {
    Debug::LogError("Destroy: templates cannot be destroyed (\"" + go->name + "\")");
    return;
  }
  if (dynamic_cast<Transform*>(object)) {
    Debug::LogError("Destroy: a transform cannot be removed from its object");
    return;
  }
  object->destroyRequested_ = true;
  destroyQueue_.push_back({object, object->token_});
}

void Engine::DestroyImmediate(Object* object) {
  if (!object || !object->Alive()) return;
  if (auto* go = dynamic_cast<GameObject*>(object)) {
    DeleteObjectTree(*go);
  } else if (auto* c = dynamic_cast<Component*>(object)) {
    DeleteComponent(c->gameObject(), *c, true);
  }
}

void Engine::ProcessDestroys() {
  // OnDestroy may destroy more; keep going until the queue stays empty. Components go before
  // objects, while their owners certainly exist.
  while (!destroyQueue_.empty()) {
    std::vector<PendingDestroy> batch;
    batch.swap(destroyQueue_);
    for (auto& p : batch)
      if (p.token->alive && !dynamic_cast<GameObject*>(p.object)) {
        auto* c = static_cast<Component*>(p.object);
        DeleteComponent(c->gameObject(), *c, true);
      }
    for (auto& p : batch)
      if (p.token->alive)
        if (auto* go = dynamic_cast<GameObject*>(p.object)) DeleteObjectTree(*go);
  }
}

void Engine::DeleteComponent(GameObject& owner, Component& c, bool sendCallbacks) {
  if (auto* b = c.AsBehaviour()) {
    StopRoutines(*b);
    CancelInvokes(*b, {});
    if (sendCallbacks) {
      DeactivateBehaviour(*b);
      if (b->awoken_ && !b->destroyCalled_) {
        b->destroyCalled_ = true;
        Guard(b, "OnDestroy", [&] { b->OnDestroy(); });
      }
    }
    RemoveFromLists(*b);
    LeaveStartQueue(*b);
  }
  for (auto& m : modules_)
    if (!(m->quietHooks_ & EngineModule::kQuietComponent)) m->OnComponentDestroyed(c);
  NoteStructureChange();
  auto& list = owner.components_;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == &c) {
      list.erase(it);  // the destructor marks the life token dead
      break;
    }
}

void Engine::DeleteObjectTree(GameObject& root) {
  using Tree = ShortList<GameObject*, 16>;
  auto collect = [](GameObject& top, Tree& out) {
    out.clear();
    Tree stack;
    stack.push_back(&top);
    while (!stack.empty()) {
      GameObject* go = stack.back();
      stack.pop_back();
      out.push_back(go);
      auto& kids = go->transform_->children_;
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&(*it)->gameObject());
    }
  };
  root.destroyRequested_ = true;
  Tree tree;
  collect(root, tree);
  // Callbacks first, while the whole tree still exists.
  for (GameObject* go : tree) {
    go->destroyRequested_ = true;
    for (auto& c : go->components_) c->destroyRequested_ = true;
  }
  // OnDisable may add components, so walk a copy of each list.
  Behaviours behaviours;
  for (GameObject* go : tree) {
    CopyBehaviours(*go, behaviours);
    for (Behaviour* b : behaviours) {
      StopRoutines(*b);
      CancelInvokes(*b, {});
      DeactivateBehaviour(*b);
    }
  }
  for (GameObject* go : tree) {
    CopyBehaviours(*go, behaviours);
    for (Behaviour* b : behaviours) {
      if (!b->awoken_ || b->destroyCalled_) continue;
      DeactivateBehaviour(*b);  // one added by a callback above still gets OnDisable first
      b->destroyCalled_ = true;
      Guard(b, "OnDestroy", [&] { b->OnDestroy(); });
    }
  }
  // A callback may have moved a child out of the tree; only what is still under the root goes.
  collect(root, tree);
  NoteStructureChange();
  if (Transform* p = root.transform_->parent_) {
    auto& siblings = p->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), root.transform_), siblings.end());
    root.transform_->parent_ = nullptr;
    root.transform_->MarkStale();
  }
  for (GameObject* go : tree) {
    for (auto& m : modules_)
      if (!(m->quietHooks_ & EngineModule::kQuietObject)) m->OnObjectDestroyed(*go);
    for (auto& c : go->components_) {
      for (auto& m : modules_)
        if (!(m->quietHooks_ & EngineModule::kQuietComponent)) m->OnComponentDestroyed(*c);
      if (auto* b = c->AsBehaviour()) {
        RemoveFromLists(*b);
        LeaveStartQueue(*b);
        StopRoutines(*b);
        CancelInvokes(*b, {});
      }
    }
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    GameObject* go = *it;
    objects_[go->index_].reset();
  }
  objectsDirty_ = true;
}

void Engine::CompactObjects() {
  if (!objectsDirty_) return;
  objectsDirty_ = false;
  std::size_t w = 0;
  for (std::size_t r = 0; r < objects_.size(); ++r) {
    if (!objects_[r]) continue;
    if (w != r) objects_[w] = std::move(objects_[r]);
    objects_[w]->index_ = w;
    ++w;
  }
  objects_.resize(w);
}

GameObject* Engine::Find(std::string_view nameOrPath) const {
  if (nameOrPath.find('/') != std::string_view::npos) {
    std::string_view first = nameOrPath.substr(0, nameOrPath.find('/'));
    std::string_view rest = nameOrPath.substr(nameOrPath.find('/') + 1);
    for (auto& go : objects_) {
      if (!go || go->isTemplate() || go->transform_->parent_ || go->name != first || go->DestroyRequested())
        continue;
      if (Transform* t = go->transform_->Find(rest); t && t->gameObject().activeInHierarchy_) return &t->gameObject();
    }
    return nullptr;
  }
  for (auto& go : objects_)
    if (go && go->activeInHierarchy_ && go->name == nameOrPath && !go->DestroyRequested()) return go.get();
  return nullptr;
}

std::vector<GameObject*> Engine::FindAll(std::string_view name, bool includeInactive) const {
  std::vector<GameObject*> out;
  for (auto& go : objects_)
    if (go && !go->isTemplate() && go->name == name && !go->DestroyRequested() &&
        (includeInactive || go->activeInHierarchy_))
      out.push_back(go.get());
  return out;
}

Component* Engine::FindObjectOfType(const TypeInfo& type, bool includeInactive) const {
  for (auto& go : objects_) {
    if (!go || go->isTemplate() || go->DestroyRequested() || (!includeInactive && !go->activeInHierarchy_)) continue;
    for (auto& c : go->components_)
      if (!c->DestroyRequested() && c->GetType().IsA(type)) return c.get();
  }
  return nullptr;
}

std::vector<Component*> Engine::FindObjectsOfType(const TypeInfo& type, bool includeInactive) const {
  std::vector<Component*> out;
  FindObjectsOfType(type, includeInactive, out);
  return out;
}

void Engine::FindObjectsOfType(const TypeInfo& type, bool includeInactive, std::vector<Component*>& out) const {
  out.clear();
  for (auto& go : objects_) {
    if (!go || go->isTemplate() || go->DestroyRequested() || (!includeInactive && !go->activeInHierarchy_)) continue;
    for (auto& c : go->components_)
      if (!c->DestroyRequested() && c->GetType().IsA(type)) out.push_back(c.get());
  }
}

std::vector<GameObject*> Engine::Roots() const {
  std::vector<GameObject*> out;
  for (auto& go : objects_)
    if (go && !go->isTemplate() && !go->transform_->parent_) out.push_back(go.get());
  return out;
}

// Instantiate ----------------------------------------------------------------------------------

GameObject* Engine::Instantiate(const GameObject& original, Transform* parent) {
  // The copy keeps the original's local pose, now relative to `parent`.
  SceneId scene = parent ? parent->gameObject().scene_ : scenes_->activeSceneId();
  std::vector<GameObject*> created;
  GameObject* root = CloneUnderConstruction(original, parent, scene, created);
  root->name = original.name + "(Clone)";
  if (!root->isTemplate()) CompleteConstruction(created);
  return root;
}

GameObject* Engine::Instantiate(const GameObject& original, Vector3 position, Quaternion rotation,
                                Transform* parent) {
  SceneId scene = parent ? parent->gameObject().scene_ : scenes_->activeSceneId();
  std::vector<GameObject*> created;
  GameObject* root = CloneUnderConstruction(original, parent, scene, created);
  root->name = original.name + "(Clone)";
  root->transform_->SetPosition(position);
  root->transform_->SetRotation(rotation);
  if (!root->isTemplate()) CompleteConstruction(created);
  return root;
}

GameObject* Engine::CloneUnderConstruction(const GameObject& original, Transform* parent, SceneId scene,
                                           std::vector<GameObject*>& created) {
  std::unordered_map<const Object*, Object*> map;
  std::vector<std::pair<Component*, Component*>> pairs;
  std::function<GameObject*(const GameObject&, Transform*)> copy = [&](const GameObject& src, Transform* under) {
    GameObject* go = CreateUnderConstruction(src.name, under, scene);
    go->activeSelf_ = src.activeSelf_;
    go->transform_->SetLocalPosition(src.transform_->localPosition_);
    go->transform_->SetLocalRotation(src.transform_->localRotation_);
    go->transform_->SetLocalScale(src.transform_->localScale_);
    map[&src] = go;
    map[src.transform_] = go->transform_;
    created.push_back(go);
    for (auto& c : src.components_) {
      if (c.get() == src.transform_ || c->DestroyRequested()) continue;
      const TypeInfo& type = c->GetType();
      if (!type.create) continue;
      std::unique_ptr<Component> nc = type.create();
      if (auto* sb = c->AsBehaviour()) static_cast<Behaviour*>(nc.get())->enabled_ = sb->enabled_;
      Component* raw = go->AddComponent(std::move(nc));
      map[c.get()] = raw;
      pairs.emplace_back(c.get(), raw);
    }
    for (Transform* child : src.transform_->children_)
      if (!child->gameObject().DestroyRequested()) copy(child->gameObject(), go->transform_);
    return go;
  };
  GameObject* root = copy(original, parent);

  // Field values go through the reflection, as a binary field stream; references into the
  // copied hierarchy are redirected to the copies, references elsewhere are kept. The stream
  // names each target by its place in `targets`, so no address is ever written into it.
  std::vector<Object*> targets;
  BinaryRefCodec binary;
  binary.write = [&](Object* o) -> std::optional<RefCode> {
    targets.push_back(o);
    return RefCode{1, static_cast<std::uint32_t>(targets.size() - 1), -1, {}};
  };
  binary.read = [&](const RefCode& code) -> std::optional<Object*> {
    if (code.object >= targets.size()) return std::nullopt;
    Object* o = targets[code.object];
    auto it = map.find(o);
    return it != map.end() ? it->second : o;
  };
  std::string stream;
  std::optional<RefCodec> codec;  // for what a stream cannot carry (a structure too deep): JSON
  for (auto& [src, dst] : pairs) {
    // Named copies: clang 14 cannot capture a structured binding itself.
    Reflector from = [src = src](FieldVisitor& v) { src->Reflect(v); };
    Reflector to = [dst = dst](FieldVisitor& v) { dst->Reflect(v); };
    stream.clear();
    targets.clear();
    if (FieldsToBinary(from, binary, stream) && FieldsFromBinary(to, stream, binary)) continue;
    if (!codec) {
      codec.emplace();
      codec->write = [](Object* o) -> nlohmann::json {
        if (!o) return nullptr;
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(o));
      };
      codec->read = [&](const nlohmann::json& j) -> Object* {
        if (!j.is_number_unsigned()) return nullptr;
        auto* o = reinterpret_cast<Object*>(static_cast<std::uintptr_t>(j.get<std::uint64_t>()));
        auto it = map.find(o);
        return it != map.end() ? it->second : o;
      };
    }
    nlohmann::json fields = FieldsToJson(from, *codec);
    FieldsFromJson(to, fields, *codec, [&](const std::string& err) {
      Debug::LogError("Instantiate \"" + original.name + "\": " + err);
    });
  }
  return root;
}

// Messages ---------------------------------------------------------------------------------------

bool Engine::CallMethod(Component& component, std::string_view method, const MethodArg& arg) {
  const MethodInfo* m = component.GetType().FindMethod(method);
  if (!m) return false;
  Guard(&component, m->name.c_str(), [&] { m->invoke(component, arg); });
  return true;
}

void Engine::SendMessage(const GameObject& target, std::string_view method, const MethodArg& arg) {
  // By index, without a copy of the list: destroying is deferred, so the list only grows while
  // the handlers run, and the UI sends messages every frame.
  for (std::size_t i = 0; i < target.components_.size(); ++i) {
    Component* c = target.components_[i].get();
    if (c->DestroyRequested()) continue;
    const MethodInfo* m = c->GetType().FindMethod(method);
    if (!m) continue;
    Guard(c, m->name.c_str(), [&] { m->invoke(*c, arg); });
  }
}

// Routines and invokes ----------------------------------------------------------------------------

RoutineHandle Engine::StartRoutine(Behaviour& owner, Routine routine) { return routines_->Start(owner, std::move(routine)); }
void Engine::StopRoutine(const RoutineHandle& handle) { routines_->Stop(handle); }
void Engine::StopRoutines(Behaviour& owner) { routines_->StopAll(owner); }
std::size_t Engine::runningRoutines() const { return routines_->running(); }
void Engine::AddInvoke(Behaviour& owner, std::string_view method, double delay, double rate) {
  routines_->AddInvoke(owner, method, delay, rate);
}
void Engine::CancelInvokes(Behaviour& owner, std::string_view method) { routines_->CancelInvokes(owner, method); }
bool Engine::HasInvoke(const Behaviour& owner, std::string_view method) const {
  return routines_->HasInvoke(owner, method);
}

// Frame ------------------------------------------------------------------------------------------

void Engine::PostAppEvent(AppEvent e) { appEvents_.push_back(e); }

void Engine::DeliverAppEvents() {
  std::vector<AppEvent> events;
  events.swap(appEvents_);
  for (AppEvent e : events) {
    if (e == AppEvent::Pause) Preferences::Save();
    std::vector<Behaviour*> targets;
    for (auto& go : objects_) {
      if (!go || !go->activeInHierarchy_) continue;
      for (auto& c : go->components_)
        if (auto* b = c->AsBehaviour(); b && (b->GetType().callbacks & kCbApplication) && b->enabled_)
          targets.push_back(b);
    }
    for (Behaviour* b : targets) {
      if (!b->isActiveAndEnabled()) continue;
      const bool pause = e == AppEvent::Pause || e == AppEvent::Resume;
      Guard(b, pause ? "OnApplicationPause" : "OnApplicationFocus", [&] {
        switch (e) {
          case AppEvent::Pause: b->OnApplicationPause(true); break;
          case AppEvent::Resume: b->OnApplicationPause(false); break;
          case AppEvent::Blur: b->OnApplicationFocus(false); break;
          case AppEvent::Focus: b->OnApplicationFocus(true); break;
        }
      });
    }
  }
}

void Engine::Quit() {
  std::vector<Behaviour*> targets;
  for (auto& go : objects_) {
    if (!go || !go->activeInHierarchy_) continue;
    for (auto& c : go->components_)
      if (auto* b = c->AsBehaviour(); b && (b->GetType().callbacks & kCbApplication)) targets.push_back(b);
  }
  for (Behaviour* b : targets) {
    Guard(b, "OnApplicationQuit", [&] { b->OnApplicationQuit(); });
  }
  Preferences::Save();
}

void Engine::RunStarts() {
  for (int round = 0; round < 64 && !startQueue_.empty(); ++round) {
    std::vector<Behaviour*> batch;
    batch.swap(startQueue_);
    for (Behaviour* b : batch) b->inStartQueue_ = false;
    for (Behaviour* b : batch) {
      if (!b->startQueued_) continue;
      b->startQueued_ = false;
      if (b->started_ || !b->isActiveAndEnabled()) continue;
      b->started_ = true;
      Guard(b, "Start", [&] { b->Start(); });
      if (b->enabledCalled_ && b->isActiveAndEnabled()) AddToLists(*b);
    }
  }
}

template <auto Method>
void Engine::Dispatch(DispatchList& list, const char* name) {
  // The try block sits outside the loop so the common path costs nothing; on an exception the
  // loop resumes after the behaviour that threw.
  // The slot may be emptied by the callback (it disabled itself) before it throws, so the
  // behaviour is kept aside for the log.
  // Resting behaviours are passed over a run at a time. The runs are not taken again before the
  // end of the frame, every one lies within the first n slots (the list only grows during a
  // frame), and the last one begins at n.
  std::size_t i = 0;
  const std::size_t n = list.items.size();
  DispatchList::Run* run = list.resting.data();
  list.resting.back().begin = n;
  Behaviour* current = nullptr;
  for (;;) {
    try {
      for (;;) {
        // The begin is read after every call: a behaviour that woke moves it. (Tested at the
        // bottom, the loop takes no more instructions a call than one up to a fixed end.)
        if (i < run->begin) {
          do {
            current = list.items[i];
            (current->*Method)();
          } while (++i < run->begin);
        }
        if (i >= n) return;
        i = run->end;
        ++run;
      }
    } catch (...) {
      LogCurrentException(current, name);
      ++i;
    }
  }
}

void Engine::TidyLists() {
  // Emptied slots leave the lists, and the resting runs are taken again where they changed.
  listsChanged_ = false;
  DispatchList* lists[3] = {&fixed_, &update_, &late_};
  for (int which = 0; which < 3; ++which) {
    DispatchList* list = lists[which];
    if (list->holes) {
      std::size_t w = 0;
      Behaviour* const hole = Hole();
      for (Behaviour* b : list->items) {
        if (b == hole) continue;
        b->slots_[which] = w;
        list->items[w++] = b;
      }
      list->items.resize(w);
      list->holes = 0;
      // The runs name slots, which have moved.
      if (list->resting.size() > 1) list->restingChanged = true;
    }
    if (list->restingChanged) TakeRestingRuns(*list, which);
  }
}

void Engine::RunFrame(double realSeconds) {
  Engine* saved = current_;
  MakeCurrent(this);
  if (realSeconds < 0) realSeconds = 0;
  time_.frameCount++;
  time_.unscaledDeltaTime = static_cast<float>(realSeconds);
  time_.deltaTime = static_cast<float>(realSeconds * time_.timeScale);
  time_.unscaledTime += realSeconds;
  time_.time += realSeconds * time_.timeScale;

  // 1. Input.
  input_->BeginFrame();
  MainThreadQueue::Drain();
  // Each of these does nothing with nothing queued: most frames pass them by without a call.
  if (!appEvents_.empty()) DeliverAppEvents();
  for (std::size_t i = 0; i < inputModules_.size(); ++i) inputModules_[i]->OnInput();

  // 2. Physics.
  if (time_.deltaTime > 0) {
    Dispatch<&Behaviour::FixedUpdate>(fixed_, "FixedUpdate");
    for (std::size_t i = 0; i < physicsModules_.size(); ++i) physicsModules_[i]->OnPhysics(time_.deltaTime);
  }

  // 3-6. Start, Update, routines, LateUpdate.
  if (!startQueue_.empty()) RunStarts();
  Dispatch<&Behaviour::Update>(update_, "Update");
  routines_->RunRoutines();
  routines_->RunInvokes();
  Dispatch<&Behaviour::LateUpdate>(late_, "LateUpdate");
  for (std::size_t i = 0; i < afterUpdateModules_.size(); ++i) afterUpdateModules_[i]->OnAfterUpdate();
  audio_->EndFrame(realSeconds);

  // 7. End of frame.
  if (!destroyQueue_.empty()) ProcessDestroys();
  scenes_->EndOfFrame();
  if (!destroyQueue_.empty()) ProcessDestroys();
  for (std::size_t i = 0; i < endOfFrameModules_.size(); ++i) endOfFrameModules_[i]->OnEndOfFrame();
  if (listsChanged_) TidyLists();
  CompactObjects();
  if (idleSeen_ != EngineModule::idleNoted_) {
    idleSeen_ = EngineModule::idleNoted_;
    DropIdleModules();
  }
  MakeCurrent(saved ? saved : this);
}

}  // namespace engine
