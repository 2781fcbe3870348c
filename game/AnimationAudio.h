#pragma once
// Plays a sound at a point of a map object's animation: the clip carries an event "PlayAudio".
#include "engine/Audio.h"
#include "engine/Component.h"

namespace tg {
using namespace engine;

class AnimationAudio final : public Behaviour {
  ENGINE_TYPE(AnimationAudio, Behaviour)

 public:
  Ref<AudioSource> audioPlayer;

  /// Called by the object's animation event.
  void PlayAudio();

  static void Describe(TypeBuilder<AnimationAudio>& t);
  void Start() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
