#pragma once
// Runs a map object's animation only while some camera sees the object's renderer, so scenery
// out of view costs nothing.
#include "engine/Component.h"
#include "engine/render/Animation.h"

namespace tg {
using namespace engine;

class AnimationOnOff final : public Behaviour {
  ENGINE_TYPE(AnimationOnOff, Behaviour)

 public:
  Ref<Animation> anim;

  void OnBecameVisible() override;
  void OnBecameInvisible() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
