/*
 * Flips a stored flag on each click while active and enabled, and runs onChange only on a real
 * change.
 */
#include "engine/ui/UIToggle.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIToggle)

UIToggle* UIToggle::current = nullptr;

void UIToggle::SetValue(bool v, bool notify) {
  if (v == value) return;
  value = v;
  if (!notify) return;
  // Saved and restored so that a handler may change another toggle without losing this one as
  // `current`.
  UIToggle* previous = current;
  current = this;
  onChange.Execute(&gameObject(), this, "onChange");
  current = previous;
}

void UIToggle::OnClick() {
  if (isActiveAndEnabled()) SetValue(!value);
}

void UIToggle::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("value", value);
  v.Field("onChange", onChange.items);
}

void UIToggle::Describe(TypeBuilder<UIToggle>& b) { b.Method("OnClick", &UIToggle::OnClick); }

}  // namespace engine
