#include "content/Content.h"

#include <mutex>

#include "engine/Audio.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/TypeInfo.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UiTypes.h"
#include "game/GameVariables.h"
#include "menus/SaveData.h"
#include "services/DontDestroyOnLoad.h"

namespace content {

void RegisterContent() {
  static std::once_flag once;
  std::call_once(once, [] {
    using engine::Types;
    engine::RegisterUiTypes();
    Types::Add<engine::AudioSource>();
    Types::Add<tg::GameVariables>();
    Types::Add<tg::SaveData>();
    Types::Add<tg::DontDestroyOnLoad>();

    engine::SceneSystem::SetBuildScenes({
        {kMainMenuScene, "MainMenu", "scenes/MainMenu.json"},
        {kGarageScene, "Garage", "scenes/Garage.json"},
        {kLevelScene, "Level", "scenes/Level.json"},
    });
  });
}

void InstallModules(engine::Engine& engine) { engine.AddModule(std::make_unique<engine::UIInput>()); }

void Teleport(engine::GameObject& object, engine::Vector3 position, engine::Quaternion rotation) {
  object.transform().SetPositionAndRotation(position, rotation);
}

bool Drive(engine::Engine&, float, float, std::string& error) {
  error = "no player truck in this scene";
  return false;
}

}  // namespace content
