/*
 * Becoming visible enables the animation before playing it; becoming invisible stops it before
 * disabling it. An unset anim is skipped.
 */
#include "game/AnimationOnOff.h"

namespace tg {

ENGINE_DEFINE_TYPE(AnimationOnOff)

void AnimationOnOff::OnBecameVisible() {
  if (!anim) return;
  anim->SetEnabled(true);
  anim->Play();
}

void AnimationOnOff::OnBecameInvisible() {
  if (!anim) return;
  anim->Stop();
  anim->SetEnabled(false);
}

void AnimationOnOff::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("anim", anim);
}

}  // namespace tg
