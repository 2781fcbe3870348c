/*
 * Start replaces any source set through Reflect with the one on the same object, so PlayAudio,
 * registered by name, plays that source or nothing.
 */
#include "game/AnimationAudio.h"

#include "engine/GameObject.h"

namespace tg {

ENGINE_DEFINE_TYPE(AnimationAudio)

void AnimationAudio::Describe(TypeBuilder<AnimationAudio>& t) {
  t.Method("PlayAudio", &AnimationAudio::PlayAudio);
}

void AnimationAudio::Start() { audioPlayer = gameObject().GetComponent<AudioSource>(); }

void AnimationAudio::PlayAudio() {
  if (audioPlayer) audioPlayer->Play();
}

void AnimationAudio::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("audioPlayer", audioPlayer);
}

}  // namespace tg
