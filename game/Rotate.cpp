#include "game/Rotate.h"

#include "engine/Time.h"
#include "engine/Transform.h"

namespace tg {

ENGINE_DEFINE_TYPE(Rotate)

void Rotate::Update() { transform().Rotate(axis * rate * Time::deltaTime(), Transform::Space::Self); }

void Rotate::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("axis", axis);
  v.Field("rate", rate);
}

}  // namespace tg
