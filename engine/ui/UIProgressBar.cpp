/*
 * Keeps a bar's value normalized and reports changes to it. Touches on a slider become a fraction
 * of its width and go through SetValue, so they are clamped, snapped and compared like any other
 * change.
 */
#include "engine/ui/UIProgressBar.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UIWidget.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIProgressBar)
ENGINE_DEFINE_TYPE(UISlider)

UIProgressBar* UIProgressBar::current = nullptr;

float UIProgressBar::Normalized(float v) const {
  // A stored NaN would compare unequal to everything, so each later SetValue would count as a
  // change.
  if (std::isnan(v)) v = 0;
  v = Clamp01(v);
  if (numberOfSteps > 1) {
    float last = static_cast<float>(numberOfSteps - 1);
    // With 5 steps, last is 4: 0.6 becomes round(2.4) / 4 = 0.5.
    v = std::round(v * last) / last;
  }
  return v;
}

void UIProgressBar::SetValue(float v, bool notify) {
  float next = Normalized(v);
  if (next == value) return;
  value = next;
  if (!notify) return;
  UIProgressBar* previous = current;
  current = this;
  onChange.Execute(&gameObject(), this, "onChange");
  current = previous;
}

// Assigned directly, so loading runs no onChange.
void UIProgressBar::Awake() { value = Normalized(value); }

void UIProgressBar::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("value", value);
  v.Field("numberOfSteps", numberOfSteps);
  v.Field("onChange", onChange.items);
}

void UISlider::Describe(TypeBuilder<UISlider>& t) {
  t.Method("OnPress", &UISlider::OnPress).Method("OnDrag", &UISlider::OnDrag);
}

void UISlider::OnPress(bool pressed) {
  if (pressed) SetFromTouch();
}

void UISlider::OnDrag(Vector2) { SetFromTouch(); }

void UISlider::SetFromTouch() {
  const UIWidget* w = gameObject().GetComponent<UIWidget>();
  const float width = w && w->width > 0 ? static_cast<float>(w->width) : 100.f;
  const float left = UIScreenPosition(gameObject()).x - width * 0.5f;
  // For a width of 200 centred at x 640, left is 540, and a touch at 590 gives 0.25.
  SetValue((UIInput::currentTouchPosition().x - left) / width);
}

}  // namespace engine
