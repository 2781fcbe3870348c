#include "game/LightFlicker.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "engine/Transform.h"

namespace tg {

ENGINE_DEFINE_TYPE(LightFlicker)

namespace {
constexpr double kRateX = 15.58213, kRateY = 6.4624;

// sin and cos of the time's phases. Every light of a frame reads the same time, so they are
// worked out once per time value.
struct TimePhases {
  double t = -1;
  double sinX = 0, cosX = 1, sinY = 0, cosY = 1;
};

// Out of line, so that the lights' every-frame path keeps few registers.
[[gnu::noinline]] void TakePhases(TimePhases& phases, double t) {
  phases.t = t;
  phases.sinX = std::sin(t * kRateX);
  phases.cosX = std::cos(t * kRateX);
  phases.sinY = std::sin(t * kRateY);
  phases.cosY = std::cos(t * kRateY);
}

TimePhases phases;

const TimePhases& PhasesAt(double t) {
  if (phases.t != t) TakePhases(phases, t);
  return phases;
}
}  // namespace

float LightFlicker::Intensity(float x, float y, double t) {
  const double wave = std::sin(x + t * kRateX) + std::sin(y + t * kRateY);
  return static_cast<float>((wave * 0.25 + 0.5) * 0.35 + 1.5);
}

Light* LightFlicker::FindLight() {
  // Looked up until found, so a light added after this behaviour is still picked up.
  light_ = gameObject().GetComponent<Light>();
  return light_.get();
}

void LightFlicker::TakePhase(Vector3 p) {
  phaseValid_ = true;
  phaseX_ = p.x;
  phaseY_ = p.y;
  sinX_ = std::sin(static_cast<double>(p.x));
  cosX_ = std::cos(static_cast<double>(p.x));
  sinY_ = std::sin(static_cast<double>(p.y));
  cosY_ = std::cos(static_cast<double>(p.y));
}

inline void LightFlicker::SetIntensity(Light& light, double sinTX, double cosTX, double sinTY, double cosTY) const {
  const double wave = (sinX_ * cosTX + cosX_ * sinTX) + (sinY_ * cosTY + cosY_ * sinTY);
  light.intensity = static_cast<float>((wave * 0.25 + 0.5) * 0.35 + 1.5);
}

void LightFlicker::Update() {
  // A standing light in a frame whose time phases are taken needs no call: the every-frame path
  // keeps no registers of its own. Anything else goes the whole way.
  // A transform that is not stale and has the version it had when its position was matched
  // against the phase's still has that position, to the bit.
  Light* light = light_.get();
  const Transform* self = self_;
  if (!light || !self || self->worldStale() || !phaseValid_ || phases.t != Time::time() ||
      self->worldVersion() != phaseVersion_) {
    UpdateFully();
    return;
  }
  SetIntensity(*light, phases.sinX, phases.cosX, phases.sinY, phases.cosY);
}

void LightFlicker::UpdateFully() {
  Light* light = light_.get();
  if (!light && !(light = FindLight())) return;
  // A component's transform is its object's for good.
  if (!self_) self_ = &transform();
  const Vector3 p = self_->position();
  // Intensity() by the sum of angles: sin(x + a) = sin x cos a + cos x sin a, with the light's
  // and the time's parts each worked out once; the same values to well within a float's
  // precision, for a few multiplications per light and frame instead of two sines.
  if (!phaseValid_ || p.x != phaseX_ || p.y != phaseY_) TakePhase(p);
  phaseVersion_ = self_->worldVersion();
  const TimePhases& at = PhasesAt(Time::time());
  SetIntensity(*light, at.sinX, at.cosX, at.sinY, at.cosY);
}

}  // namespace tg
