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
};

}  // namespace tg
