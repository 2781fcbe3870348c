#include "game/VehicleManager.h"

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/persist/Preferences.h"
#include "game/GameVariables.h"
#include "game/VehicleCameraController.h"
#include "menus/PlayerFiles.h"
#include "menus/Saver.h"

namespace tg {

ENGINE_DEFINE_TYPE(VehicleManager)
ENGINE_DEFINE_TYPE(EMInitializer)

void VehicleManager::Reflect(FieldVisitor& v) {
  v.Field("vCC", vCC);
  v.Field("selectableVehicles", selectableVehicles);
  v.Field("selectedCarIndex", selectedCarIndex);
}

void VehicleManager::Awake() {
  Engine::Current().UnloadUnusedAssets();
  Spawn();
  if (VehicleCameraController* camera = vCC.get()) camera->SetEnabled(true);
  Destroy(this);
}

void VehicleManager::SelectVehicle() {
  selectedCarIndex = PlayerFiles::ReadPlayer().selectedVehicle;
  auto usable = [this](int i) {
    return i >= 0 && i < static_cast<int>(selectableVehicles.size()) && selectableVehicles[static_cast<std::size_t>(i)];
  };
  if (!usable(selectedCarIndex) && usable(0)) {
    // A level without a truck cannot be played: the first truck stands in.
    Debug::LogError(fmt::format("VehicleManager: no truck template for the selected vehicle {}; truck 0 is used",
                                selectedCarIndex));
    selectedCarIndex = 0;
  }
  GameVariables::vehicleIndex = selectedCarIndex;
}

void VehicleManager::Spawn() {
  Time::SetTimeScale(1);
  SelectVehicle();
  if (selectedCarIndex < 0 || selectedCarIndex >= static_cast<int>(selectableVehicles.size()) ||
      !selectableVehicles[static_cast<std::size_t>(selectedCarIndex)]) {
    Debug::LogError(fmt::format("VehicleManager: no truck template for the selected vehicle {}", selectedCarIndex));
    return;
  }
  VehicleController& model = *selectableVehicles[static_cast<std::size_t>(selectedCarIndex)];
  // The copy runs its own set-up with control off; control is given once it exists.
  model.canControl = false;

  TransformData saved = PlayerFiles::ReadPlayer().lastPosition;
  GameObject* marker = Engine::Current().CreateGameObject("LastPosition");
  marker->transform().SetPositionAndRotation(saved.position, saved.rotation);

  GameObject* copy =
      Instantiate(model.gameObject(), marker->transform().position(), marker->transform().rotation());
  auto* truck = copy->GetComponent<VehicleController>();
  truck->canControl = true;
  truck->ToggleEngine();
  if (Rigidbody* body = truck->body()) body->isKinematic = true;
  copy->name = "Player";

  GameVariables::carController = truck;
  VehicleController::SetPlayer(truck);
  if (GameVariables* registry = GameVariables::instance.get())
    registry->StartCoroutine(registry->WaitForVehicleLoadIn());
  Destroy(marker);
}

void EMInitializer::Awake() {
  if (Saver::VersionBundle() != 1) {
    Saver::SetVersionBundle(1);
    Preferences::Save();
  }
}

}  // namespace tg
