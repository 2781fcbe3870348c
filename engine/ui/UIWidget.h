#pragma once
// Base of everything the UI draws: a rectangle in pixels with a colour, an alpha that fades its
// children too, and a depth that orders widgets drawn on top of each other.
#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {

class UIWidget : public Behaviour {
  ENGINE_TYPE(UIWidget, Behaviour)

 public:
  float alpha = 1;
  int depth = 0;  // higher draws on top
  Color color;
  int width = 100;
  int height = 100;

  /// Own alpha times the alpha of every widget on the parent objects, up to the root.
  float finalAlpha() const;
  /// See UIScreenPosition.
  Vector2 ScreenPosition() const;

  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
