// The dashboard buttons with the truck's control switched off, the horn, the gear lever's
// real-time cooldown, and the steering wheel's return and input rounding, on the level's HUD.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Math.h"
#include "engine/Reflection.h"
#include "engine/Time.h"
#include "engine/render/Animation.h"
#include "engine/vehicle/VehicleController.h"
#include "game/DrivingControls.h"
#include "game/GameVariables.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

// Drives the dashboard buttons and the steering wheel of a launched level by calling their
// handlers or setting their fields directly, then running frames and reading the state left
// behind. The button tests look at both the button and the truck, since the two can differ: a
// lever can move while the gear stays. The wheel tests follow one angle through its three results:
// the clamped or returning value, the drawn rotation and the rounded input. Sixty frames make one
// second, so frame counts stand for exact times.
class DrivingControlsTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override {
    LaunchLevel(1, 2.5);
    truck = GameVariables::carController.get();
    ASSERT_NE(truck, nullptr);
    // The start button toggles the engine, so the control-off test proves something only if the
    // engine already runs here.
    ASSERT_TRUE(truck->engineRunning);
  }
  // An ASSERT can only return from a void function, so the check here is an EXPECT that names the
  // button; the named object must exist in the level.
  DashboardButton& Dash(const std::string& name) {
    DashboardButton* b = On<DashboardButton>(name);
    EXPECT_NE(b, nullptr) << name;
    return *b;
  }
  bool HornPlaying() { return truck->hornSound && truck->hornSound->isPlaying(); }
  VehicleController* truck = nullptr;
};

TEST_F(DrivingControlsTest, WithControlOffOnlyWipersAndHornAnswer) {
  truck->canControl = false;
  for (const char* name : {"DashStart", "DashHeadlights", "DashLeftIndicator", "DashRightIndicator", "DashHazard"})
    Dash(name).OnClicked();
  Frames(2);
  EXPECT_TRUE(truck->engineRunning);
  EXPECT_FALSE(truck->engineStarting);
  EXPECT_FALSE(truck->lowBeam);
  EXPECT_FALSE(truck->highBeam);
  EXPECT_EQ(truck->indicators, IndicatorState::Off);

  Dash("DashWipers").OnClicked();
  EXPECT_TRUE(truck->wipersOn);
  Dash("DashHorn").OnClickHorn();
  EXPECT_TRUE(HornPlaying());
  Dash("DashHorn").OffClickHorn();
  EXPECT_FALSE(HornPlaying());

  // The lever moves, the gear does not.
  DashboardButton& gear = Dash("DashGear");
  gear.ToggleGear();
  EXPECT_EQ(gear.gearDirection, 1);
  EXPECT_EQ(gear.selectedGearBar->value, 1);
  // A second is twice the lever's cooldown, so a gear change that was merely delayed would have
  // shown up by now.
  RunSeconds(1);
  EXPECT_EQ(truck->direction, 0);
  EXPECT_EQ(truck->currentGear, 0);
  EXPECT_FALSE(truck->semiAutomaticGear);
}

TEST_F(DrivingControlsTest, SwitchedOffInMidSweepTheWipersFinishTheSweepFirst) {
  Animation* arms = truck->wiperAnimation.get();
  ASSERT_NE(arms, nullptr);
  Dash("DashWipers").OnClicked();
  RunSeconds(1.2 + 0.5);  // a whole sweep and most of the way into the next
  ASSERT_TRUE(arms->IsPlaying("wiper"));
  Dash("DashWipers").OnClicked();
  EXPECT_FALSE(truck->wipersOn);
  // Counted from the switch-on, this check falls at 2.0 s and the next at 2.6 s; the second sweep
  // has to end between them.
  RunSeconds(0.3);
  EXPECT_TRUE(arms->IsPlaying("wiper")) << "stopped in mid-sweep";
  RunSeconds(0.6);
  EXPECT_FALSE(arms->IsPlaying("wiper")) << "the sweep's end stops them";
  // Longer than a whole 1.2 s sweep, so a new sweep starting by itself would be caught.
  RunSeconds(1.5);
  EXPECT_FALSE(arms->IsPlaying("wiper"));
  Dash("DashWipers").OnClicked();
  EXPECT_TRUE(arms->IsPlaying("wiper"));
}

TEST_F(DrivingControlsTest, TheHornSoundsWhileHeld) {
  Dash("DashHorn").OnClickHorn();
  Frames(30);
  EXPECT_TRUE(HornPlaying());
  Dash("DashHorn").OffClickHorn();
  Frames(1);
  EXPECT_FALSE(HornPlaying());
}

TEST_F(DrivingControlsTest, TheGearCooldownRunsInRealTimeEvenWhenTheGameIsStopped) {
  DashboardButton& gear = Dash("DashGear");
  // Frames still run at scale 0 but scaled time stands still, so a cooldown counted in game time
  // would stay at 0.5.
  Time::SetTimeScale(0);
  gear.ToggleGear();
  EXPECT_EQ(gear.gearDirection, 1);
  EXPECT_FLOAT_EQ(gear.gearChangeCooldown, 0.5f);
  Frames(20);  // a third of a second
  // 20 frames leave about 0.17 s of the 0.5 s, so this toggle is ignored and the direction stays
  // 1.
  gear.ToggleGear();
  EXPECT_EQ(gear.gearDirection, 1);
  // 31 frames are 0.517 s, just over the cooldown; the exact zero below shows that it is clamped
  // and does not go negative.
  Frames(11);
  EXPECT_EQ(gear.gearChangeCooldown, 0);
  gear.ToggleGear();
  EXPECT_EQ(gear.gearDirection, 0);
  Time::SetTimeScale(1);
}

TEST_F(DrivingControlsTest, AGearCooldownSetByNameCountsDown) {
  DashboardButton& gear = Dash("DashGear");
  Frames(3);  // no cooldown: the lever has nothing to count
  // Writes the field through reflection, without ToggleGear, so the countdown must notice a value
  // it did not set itself. Any error the reader reports fails the test.
  FieldsFromJson(gear.reflector(), nlohmann::json{{"gearChangeCooldown", 0.25}}, RefCodec{},
                 [](const std::string& e) { ADD_FAILURE() << e; });
  EXPECT_FLOAT_EQ(gear.gearChangeCooldown, 0.25f);
  // 6 frames take 0.1 s off 0.25; the 10 after them take more than the 0.15 left, so the value
  // ends at exactly 0.
  Frames(6);
  EXPECT_NEAR(gear.gearChangeCooldown, 0.15f, 1e-5f);
  Frames(10);
  EXPECT_EQ(gear.gearChangeCooldown, 0);
}

TEST_F(DrivingControlsTest, DisablingTheLeverWithControlOnLeavesSemiAutomatic) {
  DashboardButton& gear = Dash("DashGear");
  // With control on, the toggle also puts the truck into semi-automatic, which it does not do with
  // control off.
  gear.ToggleGear();
  EXPECT_TRUE(truck->semiAutomaticGear);
  gear.SetEnabled(false);
  EXPECT_FALSE(truck->semiAutomaticGear);
}

// These tests read only the wheel, so the launch is shorter than the one that waits for a running
// engine.
class SteeringWheelTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override {
    LaunchLevel(1, 0.5);
    wheel = On<SteeringWheelController>("SteeringWheel");
    ASSERT_NE(wheel, nullptr);
  }
  /// The sprite's turn in degrees, positive to the right (it is drawn at minus the angle).
  float DrawnAngle() {
    // Turns the up vector and measures it clockwise from vertical: a sprite rotated by -15 degrees
    // has its up at (sin 15, cos 15), which gives +15. Results lie within half a turn, so larger
    // wheel angles would wrap.
    const Quaternion q = wheel->wheelRect->localRotation();
    const Vector3 up = q * Vec3::up;
    return std::atan2(up.x, up.y) * kRad2Deg;
  }
  SteeringWheelController* wheel = nullptr;
};

TEST_F(SteeringWheelTest, AReleasedWheelReturnsTenDegreesAFrameAndSnapsWithoutDrawing) {
  // 25 is no multiple of the ten-degree step: it goes 25, 15, 5, and the last 5, smaller than a
  // step, snaps to 0. The input is the angle over the 500-degree lock, so 15 gives 0.03.
  wheel->wheelAngle = 25;
  wheel->isHold = false;
  Frames(1);
  EXPECT_FLOAT_EQ(wheel->wheelAngle, 15);
  EXPECT_FLOAT_EQ(wheel->input, 0.03f);
  EXPECT_NEAR(DrawnAngle(), 15, 1e-3);
  EXPECT_FLOAT_EQ(wheel->col.a, wheel->defaultAlpha);
  Frames(1);
  EXPECT_FLOAT_EQ(wheel->wheelAngle, 5);
  EXPECT_FLOAT_EQ(wheel->input, 0.01f);
  // The snap frame ends early: neither the sprite nor the input follow until the next frame.
  Frames(1);
  EXPECT_EQ(wheel->wheelAngle, 0);
  EXPECT_FLOAT_EQ(wheel->input, 0.01f);
  EXPECT_NEAR(DrawnAngle(), 5, 1e-3);
  Frames(1);
  EXPECT_EQ(wheel->input, 0);
  EXPECT_NEAR(DrawnAngle(), 0, 1e-3);
}

TEST_F(SteeringWheelTest, AHeldWheelStaysAndIsDrawnOpaque) {
  wheel->wheelAngle = 120;
  wheel->isHold = true;
  wheel->touchPos = wheel->wheelCenter;  // the finger on the centre does not turn it
  Frames(3);
  EXPECT_FLOAT_EQ(wheel->wheelAngle, 120);
  EXPECT_FLOAT_EQ(wheel->col.a, wheel->activeAlpha);
  EXPECT_FLOAT_EQ(wheel->input, 0.24f);
  // Turned past the lock, it stops there.
  wheel->wheelAngle = 700;
  // The wheel is still held, so no return step is taken off and the result is the lock itself.
  Frames(1);
  EXPECT_FLOAT_EQ(wheel->wheelAngle, wheel->maxAngle);
  EXPECT_FLOAT_EQ(wheel->input, 1);
}

TEST_F(SteeringWheelTest, InputIsHundredthsOfTheLockWithHalvesToEven) {
  struct Case {
    float angle;
    float input;
  };
  // Five degrees are one hundredth. 7.5 is 1.5 hundredths and 12.5 is 2.5, and both round to the
  // even 2; 17.5 is 3.5 and rounds to 4; 2.5 is 0.5 and rounds to 0.
  const Case cases[] = {{250, 0.5f},   {500, 1},        {-500, -1},     {45, 0.09f},    {0.9f, 0},
                        {3, 0.01f},    {-3, -0.01f},    {2.5f, 0},      {7.5f, 0.02f},  {12.5f, 0.02f},
                        {17.5f, 0.04f}, {-12.5f, -0.02f}, {-7.5f, -0.02f}};
  // The table's inputs hold only for this lock.
  ASSERT_EQ(wheel->maxAngle, 500);
  for (const Case& c : cases) {
    // No frame runs between setting and reading, so the angle is neither returned towards zero nor
    // clamped first.
    wheel->wheelAngle = c.angle;
    EXPECT_FLOAT_EQ(wheel->GetInput(), c.input) << c.angle;
  }
}

}  // namespace
}  // namespace tg
