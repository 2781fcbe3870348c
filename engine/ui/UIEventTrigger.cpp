/*
 * Forwards press, release and click messages to handler lists, provided the behaviour is active
 * and enabled at that moment. Describe registers the methods under their message names, and
 * Reflect exposes each list's items.
 */
#include "engine/ui/UIEventTrigger.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIEventTrigger)

void UIEventTrigger::Describe(TypeBuilder<UIEventTrigger>& t) {
  t.Method("OnPress", &UIEventTrigger::OnPress).Method("OnClick", &UIEventTrigger::OnClick);
}

void UIEventTrigger::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("onPress", onPress.items);
  v.Field("onRelease", onRelease.items);
  v.Field("onClick", onClick.items);
}

void UIEventTrigger::OnPress(bool pressed) {
  if (!isActiveAndEnabled()) return;
  (pressed ? onPress : onRelease).Execute(&gameObject(), this, pressed ? "onPress" : "onRelease");
}

void UIEventTrigger::OnClick() {
  if (isActiveAndEnabled()) onClick.Execute(&gameObject(), this, "onClick");
}

}  // namespace engine
