#include "game/Rotate.h"

#include <cstring>

#include "engine/Time.h"
#include "engine/Transform.h"

namespace tg {

ENGINE_DEFINE_TYPE(Rotate)

void Rotate::Update() {
  // The same as Transform::Rotate about the object's own axes (glm's product, four lanes at
  // once: the same bits); the angles are compared to the bit, so a signed zero or a NaN gets the
  // quaternion it would get afresh.
  const Vector3 angles = axis * rate * Time::deltaTime();
  if (!stepValid_ || !SameBits(angles, stepAngles_)) TakeStep(angles);
  // A component's transform is its object's for good.
  if (!self_) self_ = &transform();
  self_->SetLocalRotation(QuaternionProduct(self_->localRotation(), step_));
}

void Rotate::TakeStep(Vector3 angles) {
  stepAngles_ = angles;
  step_ = Euler(angles);
  stepValid_ = true;
}

void Rotate::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("axis", axis);
  v.Field("rate", rate);
}

}  // namespace tg
