#pragma once
// On each truck template: where the level's camera looks from and at for this truck, and how
// the chase view follows it. A spawned truck hands these to the camera controller.
#include "engine/Component.h"

namespace tg {
using namespace engine;

class VehicleViewConfig final : public Behaviour {
  ENGINE_TYPE(VehicleViewConfig, Behaviour)

 public:
  Ref<Transform> lookAtPoint;
  Ref<Transform> driverView;
  Ref<Transform> fixedPosition1;
  Ref<Transform> fixedPosition2;
  float viewDistance = 10;
  float viewHeight = 3.5f;
  float viewDamping = 3;

  /// Points the level's camera controller (enabled or not) at this truck.
  void SetCameraSettings();

  static void Describe(TypeBuilder<VehicleViewConfig>& t);
  void Awake() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
