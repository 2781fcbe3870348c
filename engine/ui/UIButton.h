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

  /// Clickable: isEnabled, the behaviour enabled, its object active, and not inside a panel that
  /// is leaving (a Once tween playing in reverse on it or above it), so that a button's action
  /// runs once per appearance of its panel.
  bool canClick() const;
  /// Handles the "OnClick" message; ignored unless canClick().
  void OnClick();

  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<UIButton>& b);
};

}  // namespace engine
