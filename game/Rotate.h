#pragma once
// Turns a map object steadily about its own axes (fans, signs, wind wheels).
#include "engine/Component.h"

namespace tg {
using namespace engine;

class Rotate final : public Behaviour {
  ENGINE_TYPE(Rotate, Behaviour)

 public:
  Vector3 axis{0, 0, 0};
  float rate = 0;  // degrees per second along `axis`

  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  // The turn of the last frame: with a steady frame time every frame turns by the same angles,
  // so their quaternion is taken once instead of three sines and cosines a frame. It is kept for
  // the axis, rate and frame time it was taken from, which give the angles.
  // Out of line, so that the every-frame path keeps few registers.
  [[gnu::noinline]] void TakeStep(float dt);
  Vector3 stepAxis_{0, 0, 0};
  float stepRate_ = 0, stepTime_ = 0;
  Quaternion step_{1, 0, 0, 0};
  bool stepValid_ = false;
  Transform* self_ = nullptr;
};

}  // namespace tg
