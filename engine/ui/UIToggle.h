#pragma once
// An on/off control (a check box); a tap flips it.
#include "engine/Component.h"
#include "engine/ui/EventDelegate.h"

namespace engine {

class UIToggle : public Behaviour {
  ENGINE_TYPE(UIToggle, Behaviour)

 public:
  bool value = false;
  EventDelegateList onChange;  // sender: the toggle's object
  /// The toggle whose onChange is running, otherwise nullptr.
  static UIToggle* current;

  /// Runs onChange (when `notify`) only if the value changes.
  void SetValue(bool v, bool notify = true);
  /// Handles the "OnClick" message: flips the value unless the toggle is disabled or inactive.
  void OnClick();

  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<UIToggle>& b);
};

}  // namespace engine
