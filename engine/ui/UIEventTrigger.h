#pragma once
// Handler lists for the raw touch events of its object: a press going down or up, and a click,
// for controls that act while held (the horn) rather than on a click.
#include "engine/Component.h"
#include "engine/ui/EventDelegate.h"

namespace engine {

class UIEventTrigger final : public Behaviour {
  ENGINE_TYPE(UIEventTrigger, Behaviour)

 public:
  EventDelegateList onPress;    // the touch went down on the object
  EventDelegateList onRelease;  // the touch came up
  EventDelegateList onClick;

  void OnPress(bool pressed);
  void OnClick();

  static void Describe(TypeBuilder<UIEventTrigger>& t);
  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
