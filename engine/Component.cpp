#include "engine/Component.h"

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"

namespace engine {

ENGINE_DEFINE_TYPE(Component)
ENGINE_DEFINE_TYPE(Behaviour)

void Behaviour::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  gameObject().engine().OnBehaviourEnabledChanged(*this);
}

void Behaviour::Rest(Phase phase) { gameObject().engine().RestBehaviour(*this, static_cast<int>(phase)); }

void Behaviour::WakeFromRest() { gameObject().engine().WakeBehaviour(*this); }

bool Behaviour::isActiveAndEnabled() const {
  // An object being destroyed stays active until the end of the frame, so that its callbacks
  // stay balanced (one woken in that frame still gets OnEnable before OnDisable and OnDestroy).
  return enabled_ && gameObject().activeInHierarchy() && !DestroyRequested();
}

RoutineHandle Behaviour::StartCoroutine(Routine routine) {
  return gameObject().engine().StartRoutine(*this, std::move(routine));
}

void Behaviour::StopCoroutine(const RoutineHandle& handle) { gameObject().engine().StopRoutine(handle); }

void Behaviour::StopAllCoroutines() { gameObject().engine().StopRoutines(*this); }

void Behaviour::Invoke(std::string_view method, float delay) {
  gameObject().engine().AddInvoke(*this, method, delay, -1);
}

void Behaviour::InvokeRepeating(std::string_view method, float delay, float rate) {
  gameObject().engine().AddInvoke(*this, method, delay, rate);
}

void Behaviour::CancelInvoke(std::string_view method) { gameObject().engine().CancelInvokes(*this, method); }

void Behaviour::CancelInvoke() { gameObject().engine().CancelInvokes(*this, {}); }

bool Behaviour::IsInvoking(std::string_view method) const { return gameObject().engine().HasInvoke(*this, method); }

}  // namespace engine
