#pragma once
// Spawns the truck chosen in the garage at the position saved at the last payout, when the
// level is created, then removes itself. Also the level's start-up marker EMInitializer.
#include <string>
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
  /// The eight paint colours of the garage, by index, and the child of a truck that is painted.
  std::vector<Color> paintColors = DefaultPaintColors();
  std::string bodyPath = "Chassis/Body";

  void Spawn();
  void SelectVehicle();
  /// What the garage bought for `truck` (number `index`): its ratings set the top speed,
  /// acceleration and braking, its chosen colour the body's paint (docs/vehicle-model.md).
  void ApplyTruckFile(VehicleController& truck, int index) const;
  static std::vector<Color> DefaultPaintColors();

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
