#pragma once
// Components and behaviours.
//
// Lifecycle of a behaviour, as the engine drives it:
//   Awake       once, when the behaviour is created on an object that is active in the hierarchy,
//               or at the object's first activation otherwise;
//   OnEnable    after Awake and whenever the behaviour becomes enabled while its object is active
//               in the hierarchy, or its object (or a parent) becomes active while it is enabled;
//   Start       once, before the behaviour's first Update (in the start phase of the next frame);
//   FixedUpdate in the physics phase of every frame in which game time advances;
//   Update, LateUpdate every frame while enabled and active;
//   OnDisable   when it stops being enabled-and-active, and before OnDestroy;
//   OnDestroy   at the end of the frame in which its object or the behaviour was destroyed.
// Routines started by a behaviour stop when its object is deactivated or destroyed.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Object.h"
#include "engine/Reflection.h"
#include "engine/TypeInfo.h"

namespace engine {

class GameObject;
class Transform;
class Collider;
class Behaviour;
class Routine;
class RoutineHandle;
struct RoutineSlot;

class Component : public Object {
  ENGINE_TYPE(Component, Object)

 public:
  GameObject& gameObject() const { return *gameObject_; }
  /// The object's transform, kept beside the object (behaviours ask for it many times a frame).
  Transform& transform() const { return *transform_; }
  /// Fields set in the editor, in their documented order.
  virtual void Reflect(FieldVisitor&) {}
  /// This component as a behaviour, nullptr for any other: what a dynamic_cast gives, without
  /// its cost on the paths that look at every component of a scene being built or destroyed.
  Behaviour* AsBehaviour();
  const Behaviour* AsBehaviour() const;

 private:
  friend class GameObject;
  friend class Engine;
  friend class Behaviour;
  GameObject* gameObject_ = nullptr;
  Transform* transform_ = nullptr;  // gameObject_->transform(), which never changes
  bool isBehaviour_ = false;
};

class Behaviour : public Component {
  ENGINE_TYPE(Behaviour, Component)

 public:
  Behaviour() { isBehaviour_ = true; }
  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);
  /// Enabled and its object active in the hierarchy.
  bool isActiveAndEnabled() const;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter(Collider&) {}
  virtual void OnTriggerExit(Collider&) {}
  virtual void OnBecameVisible() {}
  virtual void OnBecameInvisible() {}
  virtual void OnApplicationFocus(bool) {}
  virtual void OnApplicationPause(bool) {}
  virtual void OnApplicationQuit() {}

  /// Runs the routine at once up to its first wait; it then resumes in the routine phase of the
  /// frames that follow. The returned handle can stop it.
  RoutineHandle StartCoroutine(Routine routine);
  void StopCoroutine(const RoutineHandle& handle);
  void StopAllCoroutines();

  /// Calls the named method (see TypeBuilder::Method) after `delay` seconds of game time.
  void Invoke(std::string_view method, float delay);
  void InvokeRepeating(std::string_view method, float delay, float rate);
  void CancelInvoke(std::string_view method);
  void CancelInvoke();
  bool IsInvoking(std::string_view method) const;

  Reflector reflector() { return [this](FieldVisitor& v) { Reflect(v); }; }

  /// The per-frame phases a behaviour is called in.
  enum class Phase : unsigned char { FixedUpdate = 0, Update = 1, LateUpdate = 2 };

 protected:
  /// Tells the engine that this behaviour's calls of `phase` would do nothing until it calls
  /// Wake(): the phase passes it over from the next frame on, and it keeps its place in the
  /// order. Woken during the phase by a behaviour called before it, it is still called in it. A
  /// behaviour not in the phase's order (disabled, not started) stays as it is.
  void Rest(Phase phase);
  /// Ends every rest: from here on the behaviour is called in each phase as before.
  void Wake() {
    if (resting_) WakeFromRest();
  }

 private:
  friend class Engine;
  friend class GameObject;
  void WakeFromRest();
  unsigned char resting_ = 0;  // a bit per Phase that passes this behaviour over
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t slots_[3] = {kNoSlot, kNoSlot, kNoSlot};  // positions in the fixed, update, late lists
  bool startQueued_ = false;
  bool enabledCalled_ = false;  // OnEnable delivered and OnDisable not yet
  bool destroyCalled_ = false;
  bool inStartQueue_ = false;
  // Its routines and pending invokes, so that stopping them on a destroy finds them without
  // looking through everyone's.
  friend class RoutineScheduler;
  RoutineSlot* routines_ = nullptr;  // first of a circular list in start order
  std::uint32_t invokes_ = 0;
};

inline Behaviour* Component::AsBehaviour() { return isBehaviour_ ? static_cast<Behaviour*>(this) : nullptr; }
inline const Behaviour* Component::AsBehaviour() const {
  return isBehaviour_ ? static_cast<const Behaviour*>(this) : nullptr;
}

namespace detail {
template <class T>
uint32_t CallbackMask() {
  if constexpr (!std::is_base_of_v<Behaviour, T>) {
    return 0;
  } else {
    using B = Behaviour;
    uint32_t mask = 0;
    if constexpr (!std::is_same_v<decltype(&T::Update), void (B::*)()>) mask |= kCbUpdate;
    if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (B::*)()>) mask |= kCbLateUpdate;
    if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (B::*)()>) mask |= kCbFixedUpdate;
    if constexpr (!std::is_same_v<decltype(&T::OnTriggerEnter), void (B::*)(Collider&)> ||
                  !std::is_same_v<decltype(&T::OnTriggerExit), void (B::*)(Collider&)>)
      mask |= kCbTrigger;
    if constexpr (!std::is_same_v<decltype(&T::OnBecameVisible), void (B::*)()> ||
                  !std::is_same_v<decltype(&T::OnBecameInvisible), void (B::*)()>)
      mask |= kCbVisibility;
    if constexpr (!std::is_same_v<decltype(&T::OnApplicationFocus), void (B::*)(bool)> ||
                  !std::is_same_v<decltype(&T::OnApplicationPause), void (B::*)(bool)> ||
                  !std::is_same_v<decltype(&T::OnApplicationQuit), void (B::*)()>)
      mask |= kCbApplication;
    return mask;
  }
}
}  // namespace detail

}  // namespace engine
