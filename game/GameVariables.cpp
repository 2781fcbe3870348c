/*
 * Connects a level to the static registry when the behaviour awakes, finding the HUD and job board
 * by object name. A routine later releases the truck and shows the first instruction, working
 * through those same static references.
 */
#include "game/GameVariables.h"

#include "engine/Engine.h"
#include "engine/persist/Preferences.h"
#include "game/JobsManager.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"

namespace tg {

ENGINE_DEFINE_TYPE(GameVariables)

void GameVariables::Awake() {
  // A second behaviour awaking while the first lives does not replace it, but still does the
  // lookups below.
  if (!instance) instance = this;
  Engine& engine = Engine::Current();
  // A failed lookup leaves the previous reference in place; it does not clear it.
  if (GameObject* root = engine.Find("UIRoot"))
    if (auto* hud = root->GetComponent<UIManager>()) uiManager = hud;
  if (GameObject* manager = engine.Find("GameManager"))
    if (auto* board = manager->GetComponent<JobsManager>()) jobsManager = board;
}

Routine GameVariables::WaitForVehicleLoadIn() {
  co_await WaitForSeconds(1);
  // Truck and HUD are fetched after the wait, so each is taken as it stands then, and a missing
  // one skips only its own step.
  if (VehicleController* truck = carController.get())
    if (Rigidbody* body = truck->body()) body->isKinematic = false;
  if (UIManager* hud = uiManager.get()) {
    std::string text = Preferences::GetInt(PlayerFiles::kDoneFirstMissionKey) == 1
                           ? "DRIVE INTO THE NEARBY GREEN MARKER\nTO GET A DELIVERY JOB"
                           : "DRIVE FORWARD INTO THE GREEN MARKER\nTO GET A DELIVERY JOB";
    // A repair of the saved data is told once, with the first instruction.
    if (PlayerFiles::TakeRepairNotice()) text = std::string(PlayerFiles::kRepairNotice) + "\n" + text;
    hud->ShowMessage(text);
  }
}

void GameVariables::ReflectStatic(FieldVisitor& v) {
  v.Field("instance", instance);
  v.Field("cash", cash);
  v.Field("fuelInput", fuelInput);
  v.Field("vehicleIndex", vehicleIndex);
  v.Field("uiManager", uiManager);
  v.Field("carController", carController);
  v.Field("jobsManager", jobsManager);
  v.Field("selectedJob", selectedJob);
}

void GameVariables::ResetStatics() {
  instance.reset();
  cash = 0;
  fuelInput = 0;
  vehicleIndex = 0;
  uiManager.reset();
  carController.reset();
  jobsManager.reset();
  // A default job is not all zeros: its cargoCondition is 100.
  selectedJob = {};
}

}  // namespace tg
