#pragma once
// A value in [0, 1] shown as a filled bar; a slider is a progress bar the player can drag.
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/ui/EventDelegate.h"

namespace engine {

class UIProgressBar : public Behaviour {
  ENGINE_TYPE(UIProgressBar, Behaviour)

 public:
  /// In [0, 1]; change it through SetValue so that it stays in range and onChange runs. A value
  /// read from a scene file is brought into range on Awake.
  float value = 0;
  /// 0 or 1: continuous; n > 1: the value snaps to one of n evenly spaced steps, 0 and 1 included.
  int numberOfSteps = 0;
  EventDelegateList onChange;  // sender: the bar's object
  /// The bar whose onChange is running, otherwise nullptr.
  static UIProgressBar* current;

  /// Clamps and snaps `v`; runs onChange (when `notify`) only if the stored value changed.
  void SetValue(float v, bool notify = true);
  /// `v` as SetValue would store it.
  float Normalized(float v) const;

  void Awake() override;
  void Reflect(FieldVisitor& v) override;
};

class UISlider : public UIProgressBar {
  ENGINE_TYPE(UISlider, UIProgressBar)

 public:
  /// A finger on the slider puts its thumb where it touches: pressing and dragging set the value
  /// from the touch's position across the widget's width (as onChange-notifying SetValue).
  void OnPress(bool pressed);
  void OnDrag(Vector2 delta);
  static void Describe(TypeBuilder<UISlider>& t);

 private:
  void SetFromTouch();
};

}  // namespace engine
