/*
 * Builds scene objects around a Transform that the constructor creates and the component list owns
 * as its first entry. Activity and component changes are stored here first, then handed to the
 * engine, unless the object is still being constructed or is a template. Lookups pass over
 * components whose destruction was requested and match types through IsA.
 */
#include "engine/GameObject.h"

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

ENGINE_DEFINE_TYPE(GameObject)

GameObject::GameObject(Engine& engine, std::string objectName) : name(std::move(objectName)), engine_(&engine) {
  auto t = std::make_unique<Transform>();
  t->gameObject_ = this;
  t->transform_ = t.get();
  transform_ = t.get();
  // Room for the transform and the few components most objects get, in one allocation.
  components_.reserve(4);
  // The move transfers ownership only, so the raw transform_ pointer taken above stays valid.
  components_.push_back(std::move(t));
}

GameObject::~GameObject() = default;

void GameObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  if (!constructing_ && !isTemplate()) engine_->RefreshActivation(*this);
}

std::string GameObject::Path() const {
  std::string path = name;
  for (const Transform* t = transform_->parent(); t; t = t->parent()) path = t->gameObject().name + "/" + path;
  return path;
}

Component* GameObject::AddComponent(const TypeInfo& type) {
  if (!type.create) {
    Debug::LogError("AddComponent: type " + type.name + " cannot be created");
    return nullptr;
  }
  return AddComponent(type.create());
}

// The component must not be null, as it is dereferenced at once. Its back pointers are set before
// the engine hears of it, so callbacks can already use them.
Component* GameObject::AddComponent(std::unique_ptr<Component> component) {
  Component* c = component.get();
  c->gameObject_ = this;
  c->transform_ = transform_;
  components_.push_back(std::move(component));
  engine_->NoteStructureChange();
  if (!constructing_ && !isTemplate() && activeInHierarchy_) {
    if (auto* b = c->AsBehaviour()) engine_->OnBehaviourAdded(*b);
  }
  return c;
}

Component* GameObject::GetComponent(const TypeInfo& type) const {
  for (auto& c : components_)
    if (!c->DestroyRequested() && c->GetType().IsA(type)) return c.get();
  return nullptr;
}

Component* GameObject::GetComponentInChildren(const TypeInfo& type, bool includeInactive) const {
  Component* found = nullptr;
  // The walk does not stop at the first match; later ones are visited and ignored.
  CollectInChildren(type, includeInactive, [&](Component* c) {
    if (!found) found = c;
  });
  return found;
}

void GameObject::CollectInChildren(const TypeInfo& type, bool includeInactive,
                                   const std::function<void(Component*)>& out) const {
  // An inactive object hides its whole subtree. Templates are exempt because they are never active
  // and would otherwise yield nothing.
  if (!includeInactive && !activeInHierarchy_ && !isTemplate()) return;
  for (auto& c : components_)
    if (!c->DestroyRequested() && c->GetType().IsA(type)) out(c.get());
  for (Transform* child : transform_->children())
    child->gameObject().CollectInChildren(type, includeInactive, out);
}

void GameObject::SendMessage(std::string_view method, const MethodArg& arg) const {
  engine_->SendMessage(*this, method, arg);
}

}  // namespace engine
