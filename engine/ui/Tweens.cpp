/*
 * Each tween computes a value from its two endpoints and the factor it is handed, then writes it
 * straight to the transform or to the widget beside it. Nothing is kept between calls, and the
 * factor isn't clamped here, so one outside [0, 1] overshoots the endpoints.
 */
#include "engine/ui/Tweens.h"

#include "engine/GameObject.h"
#include "engine/ui/UIWidget.h"

namespace engine {

ENGINE_DEFINE_TYPE(TweenPosition)
ENGINE_DEFINE_TYPE(TweenAlpha)
ENGINE_DEFINE_TYPE(TweenScale)
ENGINE_DEFINE_TYPE(TweenColor)

void TweenPosition::OnUpdate(float factor, bool) {
  Vector3 p = from + (to - from) * factor;
  if (worldSpace)
    transform().SetPosition(p);
  else
    transform().SetLocalPosition(p);
}

void TweenPosition::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("from", from);
  v.Field("to", to);
  v.Field("worldSpace", worldSpace);
}

void TweenAlpha::OnUpdate(float factor, bool) {
  // With from 1 and to 0, a factor of 0.25 gives 1 + (0 - 1) * 0.25 = 0.75. An object without a
  // UIWidget is left alone.
  if (auto* widget = gameObject().GetComponent<UIWidget>()) widget->alpha = from + (to - from) * factor;
}

void TweenAlpha::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("from", from);
  v.Field("to", to);
}

void TweenScale::OnUpdate(float factor, bool) { transform().SetLocalScale(from + (to - from) * factor); }

void TweenScale::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("from", from);
  v.Field("to", to);
}

void TweenColor::OnUpdate(float factor, bool) {
  auto* widget = gameObject().GetComponent<UIWidget>();
  if (!widget) return;
  auto mix = [factor](float a, float b) { return a + (b - a) * factor; };
  widget->color = {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

void TweenColor::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("from", from);
  v.Field("to", to);
}

}  // namespace engine
