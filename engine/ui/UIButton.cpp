#include "engine/ui/UIButton.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIButton)

UIButton* UIButton::current = nullptr;

void UIButton::OnClick() {
  if (!canClick()) return;
  // Restored rather than cleared: a handler may click another button from inside this one.
  UIButton* previous = current;
  current = this;
  onClick.Execute(&gameObject(), this, "onClick");
  current = previous;
}

void UIButton::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("isEnabled", isEnabled);
  v.Field("onClick", onClick.items);
}

void UIButton::Describe(TypeBuilder<UIButton>& b) { b.Method("OnClick", &UIButton::OnClick); }

}  // namespace engine
