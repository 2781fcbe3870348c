#pragma once
// Base of everything the UI draws: a rectangle in pixels with a colour, an alpha that fades its
// children too, and a depth that orders widgets drawn on top of each other. A widget that blocks
// input swallows touches that begin on its rectangle for every widget of a lower depth beneath
// it (overlays, wait screens, pop-ups).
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
  /// Touches on this widget's rectangle do not reach widgets of lower depth (see UIInput).
  bool blocksInput = false;

  /// Own alpha times the alpha of every widget on the parent objects, up to the root.
  float finalAlpha() const;
  /// See UIScreenPosition.
  Vector2 ScreenPosition() const;
  /// Whether the screen point lies on the widget's rectangle (its size times its world scale,
  /// centred on its screen position).
  bool Covers(Vector2 screenPoint) const;

  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
