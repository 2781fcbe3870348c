#include "engine/ui/UIWidget.h"

#include "engine/GameObject.h"
#include "engine/ui/UIRoot.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIWidget)

float UIWidget::finalAlpha() const {
  float a = alpha;
  for (const Transform* t = transform().parent(); t; t = t->parent())
    for (const UIWidget* w : t->gameObject().GetComponents<UIWidget>()) a *= w->alpha;
  return a;
}

Vector2 UIWidget::ScreenPosition() const { return UIScreenPosition(gameObject()); }

void UIWidget::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("alpha", alpha);
  v.Field("depth", depth);
  v.Field("color", color);
  v.Field("width", width);
  v.Field("height", height);
}

}  // namespace engine
