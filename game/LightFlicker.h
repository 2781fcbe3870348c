#pragma once
// A light whose intensity wavers between 1.5 and 1.85; the phase comes from where the light
// stands, so neighbouring lamps flicker out of step.
#include "engine/Component.h"
#include "engine/render/Render.h"

namespace tg {
using namespace engine;

class LightFlicker final : public Behaviour {
  ENGINE_TYPE(LightFlicker, Behaviour)

 public:
  /// The intensity at world position (x, y) and `t` seconds of game time.
  static float Intensity(float x, float y, double t);

  void Update() override;

 private:
  Ref<Light> light_;
};

}  // namespace tg
