// The launch resets every module's process-wide state, so one launch never sees what the last
// one left behind in the same process, and no caller resets statics by hand.
#include <gtest/gtest.h>

#include "content/Launch.h"
#include "engine/Engine.h"
#include "engine/MainThreadQueue.h"
#include "engine/ProcessState.h"
#include "engine/persist/TempDirectory.h"
#include "engine/render/Render.h"
#include "engine/vehicle/VehicleController.h"
#include "game/Fuel.h"
#include "game/GameVariables.h"

namespace {

// Launches the content twice in one process on the same data directory. Between the launches the
// test changes game variables, engine settings and the vehicle hooks, and queues an action that it
// never lets run. The second launch must bring back the defaults, install the truck hooks again
// and empty the queue.
TEST(Launch, ResetsTheStateTheLastLaunchLeftBehind) {
  engine::persist::TempDirectory data("truckgame-launch");
  auto first = content::Launch(data.path(), 1);
  tg::GameVariables::cash = 5000;
  tg::GameVariables::vehicleIndex = 3;
  tg::GameVariables::fuelInput = 0.5f;
  engine::VehicleSettings::useSteeringWheel = false;
  engine::Graphics::invertCulling = true;
  engine::VehicleController::SetHooks(nullptr);
  bool ran = false;
  engine::MainThreadQueue::Post([&] { ran = true; });
  // The first engine is destroyed before the second launch, without having run a frame, so the
  // posted action is still waiting at this point.
  first.reset();

  auto second = content::Launch(data.path(), 2);
  EXPECT_EQ(tg::GameVariables::cash, 0);
  EXPECT_EQ(tg::GameVariables::vehicleIndex, 0);
  EXPECT_EQ(tg::GameVariables::fuelInput, 0.f);
  EXPECT_TRUE(engine::VehicleSettings::useSteeringWheel);
  EXPECT_FALSE(engine::Graphics::invertCulling);
  EXPECT_EQ(engine::VehicleController::Hooks(), &tg::TruckHooks::Instance());
  EXPECT_EQ(engine::MainThreadQueue::Pending(), 0u);
  // The action would run during a frame, so one frame is run to confirm what the empty queue
  // suggests.
  second->RunFrame(1.f / 60);
  EXPECT_FALSE(ran) << "an action posted for the last engine ran in the next one";
}

// Looks up one registered name each for the engine, the game and the services.
TEST(Launch, EveryModuleRegistersItsState) {
  engine::persist::TempDirectory data("truckgame-launch");
  auto engine = content::Launch(data.path());
  std::vector<std::string> names = engine::ProcessState::Names();
  for (const char* name : {"engine.MainThreadQueue", "game.GameVariables", "services.DontDestroyOnLoad"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
