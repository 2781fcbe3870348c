#pragma once
// The game's content: has every module register the component types that scene files name (one
// call per module), sets the build list of scenes and loads the audio clips. The launch
// (content/Launch.h) uses it.
#include <string>

#include "engine/Math.h"
#include "engine/ui/Screens.h"

namespace engine {
class Engine;
class GameObject;
}  // namespace engine

namespace content {

/// Once per process; later calls do nothing.
void RegisterContent();
/// Adds the engine modules the game needs (UI input, physics, ...) to a new engine.
void InstallModules(engine::Engine& engine);

/// Places an object (and the body it carries) at a world pose, as the driver's teleport does.
void Teleport(engine::GameObject& object, engine::Vector3 position, engine::Quaternion rotation);
/// Holds the player truck's throttle and steering (-1 to 1). False, with a reason, when the
/// running scene has no player truck.
bool Drive(engine::Engine& engine, float throttle, float steer, std::string& error);

/// Build indices of the three scenes.
inline constexpr int kMainMenuScene = engine::Screens::kMainMenu;
inline constexpr int kGarageScene = engine::Screens::kGarage;
inline constexpr int kLevelScene = engine::Screens::kLevel;

}  // namespace content
