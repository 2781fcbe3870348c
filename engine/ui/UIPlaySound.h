#pragma once
// The toolkit's control sound: plays a clip when its object is clicked, pressed or released,
// wherever the control there reacts, so a scene gives its buttons their sound as data.
#include "engine/Audio.h"
#include "engine/Component.h"

namespace engine {

class UIPlaySound final : public Behaviour {
  ENGINE_TYPE(UIPlaySound, Behaviour)

 public:
  enum class Trigger { OnClick, OnPress, OnRelease };

  Ref<AudioClip> audioClip;
  Trigger trigger = Trigger::OnClick;
  float volume = 1;
  float pitch = 1;

  void OnClick();
  void OnPress(bool pressed);

  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<UIPlaySound>& t);

 private:
  /// Active and enabled, and a button or check box on the object would take the touch.
  bool CanPlay() const;
  void Play();
};

const EnumInfo& EnumInfoOf(UIPlaySound::Trigger);

}  // namespace engine
