#pragma once
// The level registry: static state through which every level object reaches the HUD, the job
// board, the player's truck and the taken job. One GameVariables behaviour per level scene makes
// itself the live instance and finds the HUD and the board; the static fields outlive scene
// loads.
#include "engine/Component.h"
#include "engine/Routine.h"
#include "engine/vehicle/VehicleController.h"
#include "game/JobProperty.h"

namespace tg {

class UIManager;
class JobsManager;

class GameVariables final : public Behaviour {
  ENGINE_TYPE(GameVariables, Behaviour)

 public:
  static inline Ref<GameVariables> instance;
  static inline int cash = 0;
  /// Fuel level carried between levels, 0 (empty) to 1 (full).
  static inline float fuelInput = 0;
  static inline int vehicleIndex = 0;
  static inline Ref<UIManager> uiManager;
  static inline Ref<VehicleController> carController;
  static inline Ref<JobsManager> jobsManager;
  static inline JobProperty selectedJob;

  /// One second of game time after the spawn: the truck becomes dynamic and the first
  /// instruction is shown.
  Routine WaitForVehicleLoadIn();

  void Awake() override;
  static void ReflectStatic(FieldVisitor& v);
  /// Clears every static field (tests and a relaunch in the same process).
  static void ResetStatics();
};

}  // namespace tg
