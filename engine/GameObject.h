#pragma once
// Scene objects: a name, an active flag, a transform and a list of components.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BlockPool.h"
#include "engine/Component.h"
#include "engine/Transform.h"

namespace engine {

class Engine;

/// Scene membership of an object. Templates are objects loaded from template files: they are
/// never active and never receive callbacks; Instantiate makes live copies of them.
struct SceneId {
  int value = 0;
  static constexpr int kTemplates = -2;
  static constexpr int kDontDestroyOnLoad = -1;
  friend bool operator==(SceneId, SceneId) = default;
};

class GameObject final : public Object {
  ENGINE_TYPE(GameObject, Object)

 public:
  explicit GameObject(Engine& engine, std::string name);
  ~GameObject() override;

  std::string name;

  Transform& transform() const { return *transform_; }
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  /// Activation changes are delivered at once, parents before children.
  void SetActive(bool active);
  bool isTemplate() const { return scene_.value == SceneId::kTemplates; }
  SceneId scene() const { return scene_; }
  Engine& engine() const { return *engine_; }
  /// "Root/Child/This".
  std::string Path() const;

  template <class T> T* AddComponent() { return static_cast<T*>(AddComponent(T::StaticType())); }
  /// Adds a component of a registered type; Awake and OnEnable run at once if the object is
  /// active in the hierarchy.
  Component* AddComponent(const TypeInfo& type);
  Component* AddComponent(std::unique_ptr<Component> component);

  template <class T> T* GetComponent() const { return static_cast<T*>(GetComponent(T::StaticType())); }
  Component* GetComponent(const TypeInfo& type) const;
  template <class T> std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (!c->DestroyRequested() && c->GetType().IsA(T::StaticType())) out.push_back(static_cast<T*>(c.get()));
    return out;
  }
  /// This object and its descendants, depth first.
  template <class T> T* GetComponentInChildren(bool includeInactive = false) const {
    return static_cast<T*>(GetComponentInChildren(T::StaticType(), includeInactive));
  }
  Component* GetComponentInChildren(const TypeInfo& type, bool includeInactive) const;
  template <class T> std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    CollectInChildren(T::StaticType(), includeInactive, [&](Component* c) { out.push_back(static_cast<T*>(c)); });
    return out;
  }
  template <class T> T* GetComponentInParent() const {
    for (const Transform* t = &transform(); t; t = t->parent())
      if (auto* c = t->gameObject().GetComponent<T>()) return c;
    return nullptr;
  }
  /// The list's blocks come from the object pool, as the object's own does (see BlockPool.h).
  using ComponentList = std::vector<std::unique_ptr<Component>, detail::BlockAllocator<std::unique_ptr<Component>>>;
  const ComponentList& components() const { return components_; }

  /// Calls the named method on every behaviour of this object that has one.
  void SendMessage(std::string_view method, const MethodArg& arg = {}) const;

 private:
  friend class Engine;
  friend class Transform;
  void CollectInChildren(const TypeInfo& type, bool includeInactive,
                         const std::function<void(Component*)>& out) const;

  Engine* engine_;
  Transform* transform_ = nullptr;
  ComponentList components_;
  SceneId scene_;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool constructing_ = false;  // built by a loader; callbacks wait until it completes
  std::size_t index_ = 0;      // position in the engine's object list
};

}  // namespace engine
