/*
 * Works out a widget's effective alpha and its screen rectangle from its transform chain, on
 * demand and without caching.
 */
#include "engine/ui/UIWidget.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/ui/UIRoot.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIWidget)

float UIWidget::finalAlpha() const {
  float a = alpha;
  // Starts at the parent, so other widgets on the same object do not count. Alpha 0.5 under a
  // parent's 0.5 gives 0.25.
  for (const Transform* t = transform().parent(); t; t = t->parent())
    for (const UIWidget* w : t->gameObject().GetComponents<UIWidget>()) a *= w->alpha;
  return a;
}

Vector2 UIWidget::ScreenPosition() const { return UIScreenPosition(gameObject()); }

bool UIWidget::Covers(Vector2 p) const {
  Vector2 centre = ScreenPosition();
  Vector3 scale = transform().lossyScale();
  // The absolute value keeps a mirrored (negative) scale from giving a negative half-size;
  // rotation is not considered.
  float halfW = std::abs(width * scale.x) * 0.5f;
  float halfH = std::abs(height * scale.y) * 0.5f;
  return std::abs(p.x - centre.x) <= halfW && std::abs(p.y - centre.y) <= halfH;
}

void UIWidget::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("alpha", alpha);
  v.Field("depth", depth);
  v.Field("color", color);
  v.Field("width", width);
  v.Field("height", height);
  v.Field("blocksInput", blocksInput);
}

}  // namespace engine
