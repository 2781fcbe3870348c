#pragma once
// Tweens: a value of the tween's own object moved from a start to an end over a duration.
//
// A tween plays while its behaviour is enabled, so one enabled in a scene file plays forward as
// soon as it starts; give it `"enabled": false` to keep it still until code plays it. The factor
// goes from 0 (start value) to 1 (end value), or back when playing in reverse. A Once tween that
// reaches its end applies the end value, disables itself and then runs onFinished, so a handler
// may start another tween or play this one back.
#include "engine/Component.h"
#include "engine/Reflection.h"
#include "engine/ui/EventDelegate.h"

namespace engine {

class UITweener : public Behaviour {
  ENGINE_TYPE(UITweener, Behaviour)

 public:
  /// Once: stop at the end. Loop: jump back to the start. PingPong: turn back at either end.
  enum class Style { Once, Loop, PingPong };

  float duration = 1;            // seconds; 0 reaches the end in the first frame
  float delay = 0;               // seconds before it moves, counted again each time it starts
  bool ignoreTimeScale = true;   // true: real time, so it runs in a paused game
  Style style = Style::Once;
  int tweenGroup = 0;            // lets a controller pick the tweens of an object to play
  EventDelegateList onFinished;  // sender: the tween's object
  /// The tween whose onFinished is running, otherwise nullptr.
  static UITweener* current;

  float tweenFactor() const { return factor_; }
  /// +1 forward, -1 in reverse.
  int direction() const { return direction_; }
  /// Enabled with its object active, so it advances every frame.
  bool isPlaying() const { return isActiveAndEnabled(); }

  /// Enables the tween and moves the factor from where it is towards 1 (forward) or 0.
  void Play(bool forward);
  void PlayForward() { Play(true); }
  void PlayReverse() { Play(false); }
  /// Back to the start of the current direction (0 forward, 1 in reverse), delay included, and
  /// applies that value.
  void ResetToBeginning();
  /// Applies the value at `factor` without changing the tween's state.
  void Sample(float factor, bool finished);

  void Update() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<UITweener>& b);

 protected:
  /// Sets the tweened value for `factor` in [0, 1].
  virtual void OnUpdate(float factor, bool isFinished) = 0;

 private:
  void Advance(float seconds);
  void Finish();

  float factor_ = 0;
  int direction_ = 1;
  bool delayCounting_ = false;
  float delayLeft_ = 0;
};

const EnumInfo& EnumInfoOf(UITweener::Style);

}  // namespace engine
