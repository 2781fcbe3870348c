#pragma once
// Screen coordinates of the UI. A HUD hierarchy is laid out in pixels under an object carrying
// UIRoot, whose position is the centre of the screen; x grows to the right and y upwards, and
// (0, 0) is the bottom-left corner.
#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {

class GameObject;

class UIRoot : public Behaviour {
  ENGINE_TYPE(UIRoot, Behaviour)

 public:
  /// The virtual screen size the layout was authored for.
  int manualWidth = 1280;
  int manualHeight = 720;

  void Reflect(FieldVisitor& v) override;
};

/// Pixel position of `object` on the screen of its nearest UIRoot (the object's own included):
/// its world position minus the root's, plus half the root's size. Without a root the screen is
/// 1280x720 with its centre at the world origin.
Vector2 UIScreenPosition(const GameObject& object);

}  // namespace engine
