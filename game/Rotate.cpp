#include "game/Rotate.h"

#include <cstring>

#include "engine/Time.h"
#include "engine/Transform.h"

namespace tg {

ENGINE_DEFINE_TYPE(Rotate)

void Rotate::Update() {
  // The same as Transform::Rotate about the object's own axes (glm's product, four lanes at
  // once: the same bits) by axis * rate * deltaTime; the three are compared to the bit, so the
  // step is the very quaternion those angles would get afresh.
  const float dt = Time::deltaTime();
  if (!stepValid_ || !SameBits(dt, stepTime_) || !SameBits(rate, stepRate_) || !SameBits(axis, stepAxis_)) TakeStep(dt);
  // A component's transform is its object's for good.
  if (!self_) self_ = &transform();
  self_->SetLocalRotation(QuaternionProduct(self_->localRotation(), step_));
}

void Rotate::TakeStep(float dt) {
  stepAxis_ = axis;
  stepRate_ = rate;
  stepTime_ = dt;
  step_ = Euler(axis * rate * dt);
  stepValid_ = true;
}

void Rotate::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("axis", axis);
  v.Field("rate", rate);
}

}  // namespace tg
