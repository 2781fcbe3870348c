#pragma once
// A pressable control: a tap on its object (the "OnClick" message) runs onClick.
#include "engine/Component.h"
#include "engine/ui/EventDelegate.h"

namespace engine {

class UIButton : public Behaviour {
  ENGINE_TYPE(UIButton, Behaviour)

 public:
  bool isEnabled = true;
  EventDelegateList onClick;  // sender: the button's object
  /// The button whose onClick is running, otherwise nullptr.
  static UIButton* current;

  /// Clickable: isEnabled, the behaviour enabled and its object active.
  bool canClick() const { return isEnabled && isActiveAndEnabled(); }
  /// Handles the "OnClick" message; ignored unless canClick().
  void OnClick();

  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<UIButton>& b);
};

}  // namespace engine
