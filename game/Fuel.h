#pragma once
// The game's fuel rules on the player's truck: the burn by speed band and the odometer, the
// engine start and stop hooks into the HUD, the truck's set-up from the stores, and the fuel
// stations.
#include <cstdint>

#include "engine/Component.h"
#include "engine/vehicle/VehicleController.h"

namespace tg {
using namespace engine;

class PlayerTruck;

/// The game's hooks into every truck's controller (installed by the content layer).
class TruckHooks final : public VehicleHooks {
 public:
  static TruckHooks& Instance();
  void OnControllerStart(VehicleController& truck) override;
  void OnEngineStartRequested(VehicleController& truck) override;
  void OnEngineStopped(VehicleController& truck) override;
  void OnUpdate(VehicleController& truck) override;

  /// Seconds a full tank lasts at `speedKmh`: 5000 up to 10 km/h, 400 up to 50, 300 up to 100,
  /// 200 above.
  static float TankSeconds(float speedKmh);

 private:
  /// The truck's PlayerTruck, as GetComponent finds it; the lookup is kept while the truck lives,
  /// its engine's hierarchy stays as it was and no destroy is pending.
  PlayerTruck* StateOf(VehicleController& truck);
  Ref<VehicleController> stateTruck_;
  PlayerTruck* state_ = nullptr;
  std::uint64_t stateLookedUp_ = 0;
  bool stateLooked_ = false;
};

/// On each truck template: the truck's own set-up when it is created (fuel from the registry,
/// odometer from its save file, cash from the player file) and its odometer.
class PlayerTruck final : public Behaviour {
  ENGINE_TYPE(PlayerTruck, Behaviour)

 public:
  void Awake() override;
  /// Adds the distance moved since the last call to the odometer.
  void UpdateOdometer(VehicleController& truck);

 private:
  Vector3 last_{0, 0, 0};
  bool hasLast_ = false;
};

/// A fuel station's trigger volume.
class TriggerFuel final : public Behaviour {
  ENGINE_TYPE(TriggerFuel, Behaviour)

 public:
  /// The player's truck is in the zone. The trigger's Update rests while it is not: code that
  /// sets it wakes the trigger (OnTriggerEnter does; so does a field set by name).
  bool playerInFuelZone = false;

  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
