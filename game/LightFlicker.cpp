#include "game/LightFlicker.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "engine/Transform.h"

namespace tg {

ENGINE_DEFINE_TYPE(LightFlicker)

float LightFlicker::Intensity(float x, float y, double t) {
  const double wave = std::sin(x + t * 15.58213) + std::sin(y + t * 6.4624);
  return static_cast<float>((wave * 0.25 + 0.5) * 0.35 + 1.5);
}

void LightFlicker::Update() {
  // Looked up until found, so a light added after this behaviour is still picked up.
  if (!light_) light_ = gameObject().GetComponent<Light>();
  if (!light_) return;
  const Vector3 p = transform().position();
  light_->intensity = Intensity(p.x, p.y, Time::time());
}

}  // namespace tg
