/*
 * Burns fuel and adds up distance from the controller's update hook, and passes engine starts and
 * stops on to the HUD. PlayerTruck loads the truck's values when it awakes, and the hooks then
 * work on the controller's own fuel and odometer. A station raises inTriggerFuel on the HUD once
 * the truck is slow enough; the hooks read that flag to choose which HUD call to make.
 */
#include "game/Fuel.h"

#include "engine/Engine.h"
#include "engine/Time.h"
#include "engine/physics/Physics.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"

namespace tg {

ENGINE_DEFINE_TYPE(PlayerTruck)
ENGINE_DEFINE_TYPE(TriggerFuel)

TruckHooks& TruckHooks::Instance() {
  static TruckHooks hooks;
  return hooks;
}

float TruckHooks::TankSeconds(float speedKmh) {
  if (speedKmh <= 10) return 5000;
  if (speedKmh <= 50) return 400;
  if (speedKmh <= 100) return 300;
  return 200;
}

void TruckHooks::OnControllerStart(VehicleController& truck) {
  UIManager* hud = GameVariables::uiManager.get();
  // Covers a truck that starts out empty: OnUpdate reports an empty tank only when its own burn
  // reaches zero.
  if (truck.fuel <= 0 && hud && !hud->inTriggerFuel) hud->EmptyFuel();
}

void TruckHooks::OnEngineStartRequested(VehicleController&) {
  UIManager* hud = GameVariables::uiManager.get();
  if (!hud) return;
  if (hud->inTriggerFuel) hud->ChangeFuelTween(true);
  if (hud->inJobs) hud->JobsChange(true);
  // The two flags are tested apart, so both calls above can run; CloseEngine is left for a start
  // outside both zones.
  if (!hud->inTriggerFuel && !hud->inJobs) hud->CloseEngine();
}

void TruckHooks::OnEngineStopped(VehicleController&) {
  UIManager* hud = GameVariables::uiManager.get();
  if (!hud) return;
  if (hud->inTriggerFuel) hud->ChangeFuelTween(false);
  if (hud->inJobs) hud->JobsChange(false);
}

void TruckHooks::OnUpdate(VehicleController& truck) {
  if (truck.fuel <= 0) {
    truck.fuel = 0;
    // An engine still starting is left alone; a later update stops it if the tank is still empty.
    if (truck.engineRunning && !truck.engineStarting) truck.StopEngine();
  } else {
    // A full tank is 1, so a 0.02 s frame at 80 km/h burns 0.02 / 300, about 0.000067.
    if (truck.engineRunning) truck.fuel -= Time::deltaTime() / TankSeconds(truck.speed);
    UIManager* hud = GameVariables::uiManager.get();
    // Only the update whose burn empties the tank gets here; the next one takes the branch above,
    // so EmptyFuel is not repeated every frame.
    if (truck.fuel <= 0 && hud && !hud->inTriggerFuel) hud->EmptyFuel();
  }
  if (PlayerTruck* state = StateOf(truck)) state->UpdateOdometer(truck);
}

PlayerTruck* TruckHooks::StateOf(VehicleController& truck) {
  const Engine& engine = truck.gameObject().engine();
  // The kept pointer is a plain one, so it is reused only while nothing could have removed its
  // target. stateLooked_ is separate from state_ because null is a valid result too.
  if (!stateLooked_ || stateTruck_.get() != &truck || stateLookedUp_ != engine.structureVersion() ||
      engine.destroysPending()) {
    state_ = truck.gameObject().GetComponent<PlayerTruck>();
    if (stateTruck_.get() != &truck) stateTruck_ = &truck;
    stateLookedUp_ = engine.structureVersion();
    // A result found while a destroy is pending is not kept, so the next call looks again.
    stateLooked_ = !engine.destroysPending();
  }
  return state_;
}

void PlayerTruck::Awake() {
  auto* truck = gameObject().GetComponent<VehicleController>();
  if (!truck) return;
  truck->fuel = GameVariables::fuelInput;
  // Each read on its own: reading repairs a damaged file, so one never keeps the other from loading.
  truck->odometer = PlayerFiles::ReadDistance(GameVariables::vehicleIndex);
  GameVariables::cash = PlayerFiles::ReadPlayer().cash;
}

void PlayerTruck::UpdateOdometer(VehicleController& truck) {
  Vector3 now = truck.transform().position();
  // The first call only records the position, so the way from the origin to the spawn point is not
  // counted. Later, a move of 20 units adds 0.02.
  if (hasLast_) truck.odometer += glm::length(now - last_) / 1000.0f;
  last_ = now;
  hasLast_ = true;
}

void TriggerFuel::Reflect(FieldVisitor& v) {
  v.Field("playerInFuelZone", playerInFuelZone);
  // The field set by name may put the truck in the zone.
  Wake();
}

void TriggerFuel::OnTriggerEnter(Collider& other) {
  if (!IsPlayerBody(other)) return;
  playerInFuelZone = true;
  Wake();
}

void TriggerFuel::OnTriggerExit(Collider& other) {
  if (!IsPlayerBody(other)) return;
  playerInFuelZone = false;
  UIManager* hud = GameVariables::uiManager.get();
  if (!hud) return;
  hud->inTriggerFuel = false;
  // Update clears fuelReversePlayed on opening; if it has been set since, the reverse is not
  // played again.
  if (!hud->fuelReversePlayed) hud->PlayFuel(false);
}

void TriggerFuel::Update() {
  if (!playerInFuelZone) {
    // Nothing to do until the truck enters (OnTriggerEnter, or the field set by name).
    Rest(Phase::Update);
    return;
  }
  UIManager* hud = GameVariables::uiManager.get();
  VehicleController* truck = GameVariables::carController.get();
  if (!hud || !truck) return;
  // Entering fast opens nothing until the speed falls to 5 or less; inTriggerFuel then keeps later
  // updates from playing it again.
  if (truck->speed <= 5 && !hud->inTriggerFuel) {
    hud->inTriggerFuel = true;
    hud->fuelReversePlayed = false;
    hud->PlayFuel(true);
  }
}

}  // namespace tg
