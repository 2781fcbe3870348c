/*
 * Maps world positions to UI pixels relative to the nearest root, without applying any scale or
 * rotation.
 */
#include "engine/ui/UIRoot.h"

#include "engine/GameObject.h"

namespace engine {

ENGINE_DEFINE_TYPE(UIRoot)

void UIRoot::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("manualWidth", manualWidth);
  v.Field("manualHeight", manualHeight);
}

Vector2 UIScreenPosition(const GameObject& object) {
  Vector3 world = object.transform().position();
  Vector3 origin{0, 0, 0};
  Vector2 half{640, 360};
  if (const UIRoot* root = object.GetComponentInParent<UIRoot>()) {
    origin = root->transform().position();
    half = {root->manualWidth * 0.5f, root->manualHeight * 0.5f};
  }
  // With a 1280x720 root at (100, 50), an object at (110, 50) lands on (650, 360).
  return {world.x - origin.x + half.x, world.y - origin.y + half.y};
}

}  // namespace engine
