/*
 * Plays a clip when the message matching `trigger` arrives and the control on the same object
 * would react. OnClick and OnPress only compare the trigger; Play then asks CanPlay before handing
 * the clip to the engine's audio.
 */
#include "engine/ui/UIPlaySound.h"

#include "engine/Engine.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIToggle.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIPlaySound)

const EnumInfo& EnumInfoOf(UIPlaySound::Trigger) {
  // The numbers must follow the order of the enumerators in Trigger.
  static const EnumInfo info{"UIPlaySound.Trigger", {{0, "OnClick"}, {1, "OnPress"}, {2, "OnRelease"}}};
  return info;
}

void UIPlaySound::Describe(TypeBuilder<UIPlaySound>& t) {
  t.Method("OnClick", &UIPlaySound::OnClick).Method("OnPress", &UIPlaySound::OnPress);
}

void UIPlaySound::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("audioClip", audioClip);
  v.Field("trigger", trigger);
  v.Field("volume", volume);
  v.Field("pitch", pitch);
}

bool UIPlaySound::CanPlay() const {
  if (!isActiveAndEnabled()) return false;
  // A button decides alone, even if a toggle is present too; with neither, the sound's own enabled
  // state is enough.
  if (const auto* button = gameObject().GetComponent<UIButton>()) return button->canClick();
  if (const auto* toggle = gameObject().GetComponent<UIToggle>()) return toggle->isActiveAndEnabled();
  return true;
}

void UIPlaySound::OnClick() {
  if (trigger == Trigger::OnClick) Play();
}

void UIPlaySound::OnPress(bool pressed) {
  if (trigger == (pressed ? Trigger::OnPress : Trigger::OnRelease)) Play();
}

void UIPlaySound::Play() {
  if (CanPlay()) Engine::Current().audio().PlayInterfaceSound(audioClip.get(), volume, pitch);
}

}  // namespace engine
