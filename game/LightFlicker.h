#pragma once
// A light whose intensity wavers between 1.5 and 1.85; the phase comes from where the light
// stands, so neighbouring lamps flicker out of step.
#include <cstdint>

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
  [[gnu::noinline]] Light* FindLight();
  [[gnu::noinline]] void TakePhase(Vector3 p);
  [[gnu::noinline]] void UpdateFully();
  void SetIntensity(Light& light, double sinTX, double cosTX, double sinTY, double cosTY) const;
  Ref<Light> light_;
  Transform* self_ = nullptr;
  // sin and cos of the position's phases, kept while the light stays where it is; the time's
  // are shared by all lights of a frame (see LightFlicker.cpp).
  bool phaseValid_ = false;
  float phaseX_ = 0, phaseY_ = 0;
  // The world version of the transform when its position was last matched against the phase's:
  // while it stays, so does the position.
  std::uint32_t phaseVersion_ = 0;
  double sinX_ = 0, cosX_ = 0, sinY_ = 0, cosY_ = 0;
};

}  // namespace tg
