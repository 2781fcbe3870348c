/*
 * Puts the player's truck into the level: Awake runs Spawn, then enables the camera, then destroys
 * this component. Spawn takes the index settled by SelectVehicle, copies that template at the
 * saved position, applies the garage's file to the copy and publishes it through GameVariables and
 * VehicleController. The camera comes last because its OnEnable looks up mirrors and impacts on
 * the truck it has been given. EMInitializer stands apart and only keeps a preference up to date.
 */
#include "game/VehicleManager.h"

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/render/Render.h"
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
  v.Field("paintColors", paintColors);
  v.Field("bodyPath", bodyPath);
}

// The place in this list is the number a truck's file stores as SelectedColor, so reordering it
// would repaint trucks already saved. Components are scaled from 0-255 to 0-1, so 217 becomes
// about 0.85.
std::vector<Color> VehicleManager::DefaultPaintColors() {
  auto rgb = [](int r, int g, int b) { return Color{r / 255.f, g / 255.f, b / 255.f, 1.f}; };
  return {rgb(255, 255, 255), rgb(217, 149, 29), rgb(42, 122, 189), rgb(189, 42, 42),
          rgb(101, 152, 29),  rgb(157, 86, 155), rgb(128, 128, 128), rgb(50, 50, 50)};
}

// Multiplies the values the truck already has, so it must run once per copy; a second call would
// compound the upgrades. Three speed upgrades make 15 points and a top speed 1.06 times the
// template's, while three power upgrades make the acceleration 1.15 times.
void VehicleManager::ApplyTruckFile(VehicleController& truck, int index) const {
  try {
    SaveFileReader r = SaveFileReader::Open(PlayerFiles::VehicleFile(index));
    // A truck's editor values are its driving at the ratings it is sold with; every upgrade adds
    // 5 to a rating, so the points bought are 5 per upgrade. Unchanged values are left exactly
    // as the template has them.
    const int speedPoints = 5 * r.ReadInt("SpeedUpgrade");
    const int powerPoints = 5 * r.ReadInt("PowerUpgrade");
    const int brakePoints = 5 * r.ReadInt("BrakeUpgrade");
    // All three upgrades are read before the first is applied, so if one of those reads throws,
    // the truck keeps its template's ratings.
    if (speedPoints != 0) truck.maxSpeed *= 1.0f + 0.004f * static_cast<float>(speedPoints);
    if (powerPoints != 0) truck.acceleration *= 1.0f + 0.01f * static_cast<float>(powerPoints);
    if (brakePoints != 0) truck.brakeDeceleration *= 1.0f + 0.01f * static_cast<float>(brakePoints);
    const int color = r.ReadInt("SelectedColor");
    Transform* body = truck.transform().Find(bodyPath);
    MeshRenderer* renderer = body ? body->gameObject().GetComponent<MeshRenderer>() : nullptr;
    // A colour outside the list, or a truck without a painted body at bodyPath, keeps the paint it
    // came with.
    if (renderer && renderer->material && color >= 0 && color < static_cast<int>(paintColors.size()))
      renderer->material->color = paintColors[static_cast<std::size_t>(color)];
  } catch (const SaveFileError& e) {
    Debug::LogError(fmt::format("VehicleManager: the garage's choices for truck {} are not applied: {}", index,
                                e.what()));
  }
}

void VehicleManager::Awake() {
  Engine::Current().UnloadUnusedAssets();
  Spawn();
  if (VehicleCameraController* camera = vCC.get()) camera->SetEnabled(true);
  Destroy(this);
}

// Settles which template to spawn and records it in GameVariables. A saved index of 7 with five
// templates becomes 0; if template 0 is missing too, the bad index stays and Spawn has to check it
// again.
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

  // The saved pose goes through a temporary object, which is destroyed at the end of Spawn.
  TransformData saved = PlayerFiles::ReadPlayer().lastPosition;
  GameObject* marker = Engine::Current().CreateGameObject("LastPosition");
  marker->transform().SetPositionAndRotation(saved.position, saved.rotation);

  GameObject* copy =
      Instantiate(model.gameObject(), marker->transform().position(), marker->transform().rotation());
  auto* truck = copy->GetComponent<VehicleController>();
  // Works on the copy, so the template keeps its own ratings for the next spawn.
  ApplyTruckFile(*truck, selectedCarIndex);
  truck->canControl = true;
  truck->ToggleEngine();
  // A kinematic body is not moved by forces or gravity, so the truck stays at the saved pose;
  // nothing in this method releases it.
  if (Rigidbody* body = truck->body()) body->isKinematic = true;
  copy->name = "Player";

  // Both references are set before the routine below starts, so it can already find the truck.
  GameVariables::carController = truck;
  VehicleController::SetPlayer(truck);
  // Started on the registry and not on this component, which Awake destroys as soon as Spawn
  // returns.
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
