/*
 * Gates a click on the state of the button and of the objects above it, then runs the onClick
 * handlers with `current` pointing at the button. The check is made afresh on each click, so
 * nothing has to be re-enabled when a panel returns.
 */
#include "engine/ui/UIButton.h"

#include "engine/Transform.h"
#include "engine/ui/UITweener.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIButton)

UIButton* UIButton::current = nullptr;

bool UIButton::canClick() const {
  if (!isEnabled || !isActiveAndEnabled()) return false;
  // A reverse tween counts only while it plays; tweens of other styles don't block.
  for (const Transform* t = &transform(); t; t = t->parent())
    for (const UITweener* tween : t->gameObject().GetComponents<UITweener>())
      if (tween->style == UITweener::Style::Once && tween->isPlaying() && tween->direction() < 0) return false;
  return true;
}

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
