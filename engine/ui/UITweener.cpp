/*
 * Moves a factor between 0 and 1 over time and hands it to the subclass's OnUpdate, which applies
 * the value. Each Update picks a clock, uses up the delay, and gives the remaining time to
 * Advance, which steps the factor and treats its ends by style. Only a Once tween reaches Finish,
 * which disables it and runs the handlers. Play sets direction and enables without touching the
 * factor, so a tween can turn round midway.
 */
#include "engine/ui/UITweener.h"

#include <cmath>

#include "engine/Engine.h"

namespace engine {

ENGINE_DEFINE_TYPE(UITweener)

UITweener* UITweener::current = nullptr;

namespace {
// Frame times are summed in floats: 0.1 s ten times falls just short of a second.
constexpr float kEndTolerance = 1e-5f;
}  // namespace

const EnumInfo& EnumInfoOf(UITweener::Style) {
  static const EnumInfo info{"UITweener.Style", {{0, "Once"}, {1, "Loop"}, {2, "PingPong"}}};
  return info;
}

void UITweener::Play(bool forward) {
  direction_ = forward ? 1 : -1;
  SetEnabled(true);
}

void UITweener::ResetToBeginning() {
  // With the flag cleared, the next Update loads the full delay again.
  delayCounting_ = false;
  factor_ = direction_ < 0 ? 1.f : 0.f;
  Sample(factor_, false);
}

void UITweener::Sample(float factor, bool finished) { OnUpdate(Clamp01(factor), finished); }

void UITweener::OnDisable() { delayCounting_ = false; }

void UITweener::Update() {
  const TimeState& clock = gameObject().engine().time();
  float dt = ignoreTimeScale ? clock.unscaledDeltaTime : clock.deltaTime;
  if (!delayCounting_) {
    delayCounting_ = true;
    delayLeft_ = delay;
  }
  if (delayLeft_ > 0) {
    delayLeft_ -= dt;
    if (delayLeft_ > 0) return;
    // With 0.1 s of delay left and a 0.25 s frame, 0.15 s goes to the movement, so no time is
    // lost.
    dt = -delayLeft_;  // the part of the frame after the delay ended
    delayLeft_ = 0;
  }
  Advance(dt);
}

void UITweener::Advance(float seconds) {
  // Handled apart because the step below divides by duration.
  if (duration <= 0) {
    factor_ = direction_ > 0 ? 1.f : 0.f;
    if (style == Style::Once) {
      Finish();
      return;
    }
    Sample(factor_, false);
    if (style == Style::PingPong) direction_ = -direction_;
    return;
  }
  factor_ += static_cast<float>(direction_) * seconds / duration;
  switch (style) {
    case Style::Once:
      if (direction_ > 0 ? factor_ >= 1 - kEndTolerance : factor_ <= kEndTolerance) {
        Finish();
        return;
      }
      break;
    case Style::Loop:
      // Keeps the overshoot: 1.25 becomes 0.25, and in reverse -0.25 becomes 0.75.
      if (factor_ > 1 || factor_ < 0) factor_ -= std::floor(factor_);
      break;
    case Style::PingPong:
      if (factor_ > 1) {
        // Reflects the overshoot off the end: 1.25 becomes 0.75, now moving back.
        factor_ = 1 - (factor_ - std::floor(factor_));
        direction_ = -1;
      } else if (factor_ < 0) {
        factor_ = -factor_;
        factor_ -= std::floor(factor_);
        direction_ = 1;
      }
      break;
  }
  Sample(factor_, false);
}

void UITweener::Finish() {
  factor_ = direction_ > 0 ? 1.f : 0.f;
  Sample(factor_, true);
  SetEnabled(false);
  // Saved and restored so that a tween finishing inside another's handler leaves the outer one
  // current afterwards.
  UITweener* previous = current;
  current = this;
  onFinished.Execute(&gameObject(), this, "onFinished");
  current = previous;
}

void UITweener::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("duration", duration);
  v.Field("delay", delay);
  v.Field("ignoreTimeScale", ignoreTimeScale);
  v.Field("style", style);
  v.Field("tweenGroup", tweenGroup);
  v.Field("onFinished", onFinished.items);
}

void UITweener::Describe(TypeBuilder<UITweener>& b) {
  b.Method("PlayForward", &UITweener::PlayForward)
      .Method("PlayReverse", &UITweener::PlayReverse)
      .Method("ResetToBeginning", &UITweener::ResetToBeginning);
}

}  // namespace engine
