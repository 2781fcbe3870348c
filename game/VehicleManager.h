#pragma once
// Spawns the truck chosen in the garage at the position saved at the last payout, when the
// level is created, then removes itself. Also the level's start-up marker EMInitializer.
#include <vector>

#include "engine/Component.h"
#include "engine/vehicle/VehicleController.h"

namespace tg {
using namespace engine;

class VehicleCameraController;

class VehicleManager final : public Behaviour {
  ENGINE_TYPE(VehicleManager, Behaviour)

 public:
  Ref<VehicleCameraController> vCC;
  std::vector<Ref<VehicleController>> selectableVehicles;
  int selectedCarIndex = 0;

  void Spawn();
  void SelectVehicle();

  void Awake() override;
  void Reflect(FieldVisitor& v) override;
};

/// Sets the preference "VersionBundle" to 1 (saved at once) when it is not 1 yet.
class EMInitializer final : public Behaviour {
  ENGINE_TYPE(EMInitializer, Behaviour)

 public:
  void Awake() override;
};

}  // namespace tg
