// The truck's fuel rules: the burn by speed band, running dry, and the HUD's fuel panel texts and
// faces in the level.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Reflection.h"
#include "engine/Time.h"
#include "engine/vehicle/VehicleController.h"
#include "game/Fuel.h"
#include "game/GameVariables.h"
#include "game/UIManager.h"
#include "support/GameFixture.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

// Checks the fuel rules in three stages: the speed-band table alone, the burn on a bare truck
// stepped frame by frame, and the HUD panel in a launched level. Fuel is a fraction of a 200-litre
// tank, and a band's figure is the seconds a full tank lasts, so each frame burns the frame time
// divided by that figure. Running dry takes two frames, one to empty the tank and one to stop the
// engine, and the panel tests depend on that order.
constexpr double kFrame = 1.0 / 60.0;

TEST(FuelBands, SecondsAFullTankLasts) {
  struct Case {
    float kmh;
    float seconds;
  };
  // Each band includes its upper limit: exactly 10 km/h still gives 5000 s, and 10.01 already
  // gives 400.
  const Case cases[] = {{0, 5000},    {10, 5000},  {10.01f, 400}, {30, 400},  {50, 400},
                        {50.01f, 300}, {100, 300}, {100.01f, 200}, {180, 200}};
  for (const Case& c : cases) EXPECT_EQ(TruckHooks::TankSeconds(c.kmh), c.seconds) << c.kmh << " km/h";
}

/// A truck without a body or a HUD: its speed stays where the test puts it.
class FuelBurnTest : public testing_support::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    truck = eng().CreateGameObject("Player")->AddComponent<VehicleController>();
    truck->engineRunning = true;
    truck->fuel = 1;
    eng().RunFrame(kFrame);
  }
  void RunSeconds(double seconds) {
    // Adding a half rounds to the nearest whole frame, so a quotient just under 90 for 1.5 s does
    // not lose one.
    for (long i = 0, n = static_cast<long>(seconds / kFrame + 0.5); i < n; ++i) eng().RunFrame(kFrame);
  }
  VehicleController* truck = nullptr;
};

TEST_F(FuelBurnTest, UseOverTimeFollowsTheSpeedBand) {
  struct Case {
    float kmh;
    double seconds;
    float used;
  };
  // Idling 100 s uses 2 % (4 litres); 60 km/h for 30 s uses 10 % (20 litres).
  const Case cases[] = {{0, 100, 0.02f}, {10, 100, 0.02f}, {25, 20, 0.05f},
                        {60, 30, 0.1f},  {100, 15, 0.05f}, {120, 20, 0.1f}};
  for (const Case& c : cases) {
    truck->fuel = 1;
    truck->speed = c.kmh;
    RunSeconds(c.seconds);
    // The tolerance, a tenth of a litre, leaves room for float error summed over as many as 6000
    // frames.
    EXPECT_NEAR(1 - truck->fuel, c.used, 5e-4) << c.kmh << " km/h for " << c.seconds << " s";
  }
}

TEST_F(FuelBurnTest, NothingBurnsWithTheEngineOffOrTheGameStopped) {
  truck->engineRunning = false;
  truck->fuel = 1;
  // Even at the idle rate, 10 s would use 10 / 5000 = 0.002, so the exact comparison would show
  // any burn.
  RunSeconds(10);
  EXPECT_EQ(truck->fuel, 1);
  truck->engineRunning = true;
  Time::SetTimeScale(0);
  RunSeconds(10);
  EXPECT_EQ(truck->fuel, 1);
  Time::SetTimeScale(1);
}

TEST_F(FuelBurnTest, ARunningEngineDiesTheFrameAfterTheTankRunsDry) {
  truck->speed = 60;
  // One frame at 60 km/h burns 1 / 60 / 300, about 0.000056, more than is left. The fuel may
  // therefore be below zero after the first frame; the second sets it to 0 and stops the engine.
  truck->fuel = 0.00001f;
  eng().RunFrame(kFrame);
  EXPECT_LE(truck->fuel, 0);
  EXPECT_TRUE(truck->engineRunning);
  eng().RunFrame(kFrame);
  EXPECT_EQ(truck->fuel, 0);
  EXPECT_FALSE(truck->engineRunning);
}

TEST_F(FuelBurnTest, AStartingEngineOnAnEmptyTankDiesWhenItsStartIsOver) {
  truck->engineRunning = false;
  truck->fuel = 0;
  truck->ToggleEngine();
  // During the start the engine counts as both running and starting, and the empty tank does not
  // stop it yet. The start ends between 1.5 and 2.1 s.
  RunSeconds(1.5);
  EXPECT_TRUE(truck->engineRunning);
  EXPECT_TRUE(truck->engineStarting);
  RunSeconds(0.6);
  EXPECT_FALSE(truck->engineRunning);
  EXPECT_EQ(truck->fuel, 0);
}

class FuelPanelTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override {
    LaunchLevel(1, 2.5);
    hud = GameVariables::uiManager.get();
    truck = GameVariables::carController.get();
    ASSERT_NE(hud, nullptr);
    ASSERT_NE(truck, nullptr);
  }
  bool PanelActive() { return hud->_tweenFuel->gameObject().activeSelf(); }
  UIManager* hud = nullptr;
  VehicleController* truck = nullptr;
};

TEST_F(FuelPanelTest, MissingFuelInWholeLitres) {
  struct Case {
    float fuel;
    const char* text;
  };
  // The text is (1 - fuel) * 200 in whole litres: 0.123 leaves 175.4 and shows 175, 0.9981 leaves
  // 0.38 and shows 0.
  const Case cases[] = {{0, "200 Lt"}, {1, "0 Lt"}, {0.5f, "100 Lt"}, {0.123f, "175 Lt"}, {0.98f, "4 Lt"},
                        {0.9981f, "0 Lt"}};
  for (const Case& c : cases) {
    // The text is read without running a frame, so the zero case does not set off the running-dry
    // handling.
    truck->fuel = c.fuel;
    EXPECT_EQ(hud->MissingFuelText(), c.text) << c.fuel;
  }
}

TEST_F(FuelPanelTest, RunningDryOnTheRoadOpensThePanelWithTheRefuelButton) {
  ASSERT_TRUE(truck->engineRunning);
  // Less than one idle frame burns (about 0.0000033), so the tank empties in the first frame
  // whatever the speed.
  truck->fuel = 0.000001f;
  Frames(2);
  EXPECT_TRUE(hud->isEmpty);
  EXPECT_TRUE(PanelActive());
  EXPECT_TRUE(hud->_buttonFuelTake->activeSelf());
  EXPECT_FALSE(hud->_buttonFuelTOff->activeSelf());
  EXPECT_EQ(hud->_txtFuel->text, "200 Lt");
  EXPECT_FALSE(truck->engineRunning);
}

TEST_F(FuelPanelTest, AStationWhoseZoneIsSetByNameAnswersTheStandingTruck) {
  TriggerFuel* station = On<TriggerFuel>("FuelStation1");
  ASSERT_NE(station, nullptr);
  Frames(3);  // the truck is elsewhere: the station has nothing to do
  EXPECT_FALSE(hud->inTriggerFuel);
  // Only the station's own flag is set; its next frame must pass this on to the HUD and open the
  // panel.
  FieldsFromJson(station->reflector(), nlohmann::json{{"playerInFuelZone", true}}, RefCodec{},
                 [](const std::string& e) { ADD_FAILURE() << e; });
  Frames(1);
  EXPECT_TRUE(hud->inTriggerFuel);
  EXPECT_TRUE(PanelActive());
}

TEST_F(FuelPanelTest, RunningDryInsideAStationsPanelDoesNotOpenItAgain) {
  // The flag is set without opening the panel, so a panel seen below could only come from running
  // dry. The engine must still stop.
  hud->inTriggerFuel = true;
  truck->fuel = 0.000001f;
  Frames(2);
  EXPECT_FALSE(hud->isEmpty);
  EXPECT_FALSE(PanelActive());
  EXPECT_FALSE(truck->engineRunning);
}

TEST_F(FuelPanelTest, TheEngineSwitchesThePanelsFaces) {
  hud->inTriggerFuel = true;
  hud->PlayFuel(true);
  EXPECT_TRUE(PanelActive());
  EXPECT_TRUE(hud->_buttonFuelTOff->activeSelf());
  EXPECT_FALSE(hud->_buttonFuelTake->activeSelf());
  EXPECT_EQ(hud->_txtFuel->text, "PLEASE TURN OFF ENGINE!");
  // The engine is running, so this switches it off; one frame later the open panel has changed its
  // face without another PlayFuel.
  truck->ToggleEngine();
  Frames(1);
  EXPECT_TRUE(hud->_buttonFuelTake->activeSelf());
  EXPECT_FALSE(hud->_buttonFuelTOff->activeSelf());
  // The test does not set the fuel level, so the expected text comes from the same method rather
  // than a fixed number.
  EXPECT_EQ(hud->_txtFuel->text, hud->MissingFuelText());
  // Refuelling: full tank, panel closing, engine starting, nothing charged.
  const int cash = GameVariables::cash;
  hud->TakeFuel();
  EXPECT_EQ(truck->fuel, 1);
  EXPECT_TRUE(hud->fuelReversePlayed);
  EXPECT_TRUE(truck->engineStarting);
  EXPECT_EQ(GameVariables::cash, cash);
  // The closing is flagged at once, but the panel's object is checked only after a second, which
  // gives the tween time to finish.
  RunSeconds(1);
  EXPECT_FALSE(PanelActive());
}

}  // namespace
}  // namespace tg
