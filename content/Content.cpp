/*
 * Prepares the process and each new engine for the game. RegisterContent makes the component types
 * and the scene list known once per process, while InstallModules gives each engine its own
 * modules and clip lengths. Registration has to come before a scene is built, since scene files
 * name their components by type. Teleport and Drive act on a running scene from outside, one by
 * moving an object, the other by holding the player truck's input.
 */
#include "content/Content.h"

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Audio.h"
#include "engine/EngineTypes.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/ProcessState.h"
#include "engine/Scene.h"
#include "engine/net/WebRequest.h"
#include "engine/physics/Physics.h"
#include "engine/render/Render.h"
#include "engine/ui/UIInput.h"
#include "engine/vehicle/VehicleController.h"
#include "crosspromo/CrossPromoTypes.h"
#include "ads/AdsTypes.h"
#include "content/AdvertHooks.h"
#include "game/GameTypes.h"
#include "menus/MenusTypes.h"
#include "services/ServicesTypes.h"
#include "sdk/ads/SimulatedNetwork.h"
#include "sdk/native/ToastOverlay.h"

namespace content {

void RegisterContent() {
  static std::once_flag once;
  // Later launches in the same process skip all of this. The advert hooks are handed over as a
  // function here, not run.
  std::call_once(once, [] {
    engine::RegisterEngineTypes();
    tg::RegisterGameTypes();
    tg::RegisterMenusTypes();
    tg::RegisterServicesTypes();
    tg::RegisterCrossPromoTypes();
    tg::RegisterAdsTypes();
    engine::ProcessState::Register("content.AdvertHooks", ConnectAdvertHooks);
    engine::Types::Add<sdk::ToastOverlay>();

    engine::SceneSystem::SetBuildScenes({
        {kMainMenuScene, "MainMenu", "scenes/MainMenu.json"},
        {kGarageScene, "Garage", "scenes/Garage.json"},
        {kLevelScene, "Level", "scenes/Level.json"},
    });
  });
}

namespace {
// Clip lengths, from the packaged audio table.
void LoadClipLengths(engine::Engine& engine) {
  std::filesystem::path file = engine::Application::dataPath() / "audio" / "clips.json";
  std::ifstream in(file);
  // Parsing does not throw: malformed text gives a discarded value, which is tested below, and
  // comments in the table are accepted. On failure the launch goes on without these lengths.
  nlohmann::json clips = nlohmann::json::parse(in, nullptr, false, true);
  if (!in || clips.is_discarded() || !clips.is_object()) {
    engine::Debug::LogError("Audio clip table " + file.string() + " cannot be read");
    return;
  }
  for (auto& [name, seconds] : clips.items())
    if (seconds.is_number()) engine.audio().SetClipLength(name, seconds.get<float>());
}
}  // namespace

void InstallModules(engine::Engine& engine) {
  engine.AddModule(std::make_unique<engine::UIInput>());
  engine.AddModule(std::make_unique<engine::PhysicsModule>());
  engine.AddModule(std::make_unique<engine::RenderModule>());
  engine.AddModule(std::make_unique<engine::WebRequests>());
  engine.AddModule(std::make_unique<sdk::ads::NetworkModule>());
  LoadClipLengths(engine);
}

void Teleport(engine::GameObject& object, engine::Vector3 position, engine::Quaternion rotation) {
  // An object with a body is moved through the body and not through its transform, so the physics
  // side is told of the jump.
  if (auto* body = object.GetComponent<engine::Rigidbody>())
    body->Teleport(position, rotation);
  else
    object.transform().SetPositionAndRotation(position, rotation);
}

bool Drive(engine::Engine&, float throttle, float steer, std::string& error) {
  // The truck comes from a static lookup, so the engine argument plays no part.
  engine::VehicleController* truck = engine::VehicleController::Player();
  if (!truck) {
    error = "no player truck in this scene";
    return false;
  }
  truck->HoldInput(throttle, steer);
  return true;
}

}  // namespace content
