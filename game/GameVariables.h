#pragma once
// The level registry: static state through which every level object reaches the HUD, the job
// board, the player's truck and the taken job. One GameVariables behaviour per level scene makes
// itself the live instance; the static fields outlive scene loads.
#include "engine/Component.h"
#include "engine/Routine.h"
#include "game/JobProperty.h"

namespace tg {

class GameVariables final : public Behaviour {
  ENGINE_TYPE(GameVariables, Behaviour)

 public:
  static inline Ref<GameVariables> instance;
  static inline int cash = 0;
  /// Fuel level carried between levels, 0 (empty) to 1 (full).
  static inline float fuelInput = 0;
  static inline int vehicleIndex = 0;
  static inline JobProperty selectedJob;

  void Awake() override;

  static void ReflectStatic(FieldVisitor& v);
  /// Clears every static field (tests and a relaunch in the same process).
  static void ResetStatics();
};

}  // namespace tg
