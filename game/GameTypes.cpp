/*
 * Adds the scenery, camera and in-level behaviours to the type registry, then registers a
 * process-state callback that prepares the game's static state.
 */
#include "game/GameTypes.h"

#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"
#include "game/CControls.h"
#include "game/DrivingControls.h"
#include "game/Fuel.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/PathDraw.h"
#include "game/SaveDataTemp.h"
#include "game/SceneryTypes.h"
#include "game/TrailerManager.h"
#include "game/UIManager.h"
#include "game/VehicleManager.h"

namespace tg {

void RegisterGameTypes() {
  RegisterSceneryAndCameraTypes();
  Types::Add<GameVariables>();
  Types::Add<VehicleManager>();
  Types::Add<EMInitializer>();
  Types::Add<TrailerManager>();
  Types::Add<JobsManager>();
  Types::Add<TriggerJobs>();
  Types::Add<UIManager>();
  Types::Add<CControls>();
  Types::Add<TriggerConnect>();
  Types::Add<TriggerDeconnect>();
  Types::Add<TriggerDeconnectInfo>();
  Types::Add<TriggerLeaveEarly>();
  Types::Add<PlayerTruck>();
  Types::Add<TriggerFuel>();
  Types::Add<PathDraw>();
  Types::Add<SaveDataTemp>();
  Types::Add<DashboardButton>();
  Types::Add<SteeringWheelController>();
  Types::Add<WiperControl>();

  // The game's fuel, odometer and HUD rules ride on every truck.
  engine::ProcessState::Register("game.GameVariables", [] {
    // Static fields outlive scene loads, so without this reset the values of an earlier run in the
    // same process would remain.
    GameVariables::ResetStatics();
    // The hooks object is a function-local static, so the pointer handed over stays valid after
    // this callback returns.
    VehicleController::SetHooks(&TruckHooks::Instance());
  });
}

}  // namespace tg
