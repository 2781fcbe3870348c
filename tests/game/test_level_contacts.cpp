// The level's solid world with its own truck and trailer templates: backing up to the waiting
// trailer stops at its nose where the coupling still works, and the map's buildings and edge stop
// the truck.
#include <gtest/gtest.h>

#include "engine/physics/Physics.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"
#include "game/CControls.h"
#include "game/TrailerManager.h"
#include "game/GameVariables.h"
#include "game/UIManager.h"
#include "game/VehicleCameraController.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

class LevelContactsTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override {
    LaunchLevel(1, 2.5);  // past the kinematic second and the engine start
    truck = GameVariables::carController.get();
    ASSERT_NE(truck, nullptr);
    ASSERT_TRUE(truck->engineRunning);
  }
  VehicleController* truck = nullptr;
};

TEST_F(LevelContactsTest, TheTruckCannotBackThroughTheTrailerItCouplesTo) {
  auto* spawner = On<TrailerManager>("GameManager");
  ASSERT_NE(spawner, nullptr);
  spawner->Spawn(0, 1);  // the start yard's trailer, right behind the truck
  Frames(2);
  GameObject* trailer = Object("Trailer");
  ASSERT_NE(trailer, nullptr);
  const Vector3 parked = trailer->transform().position();

  truck->direction = 1;
  truck->HoldInput(1, 0);  // full reverse, and held
  RunSeconds(6);
  const Vector3 forward = trailer->transform().forward();
  const float behind = glm::dot(truck->transform().position() - parked, forward);
  EXPECT_GT(truck->contactSteps(), 0);
  EXPECT_NEAR(behind, -0.4f, 0.05f) << "the cab stops at the trailer's nose, the chassis under it";
  EXPECT_LT(truck->speed, 1.f);
  EXPECT_EQ(trailer->transform().position(), parked) << "a waiting trailer rests on its brakes";

  // Right there the coupling area reaches the coupling point: the button is up and coupling works.
  truck->HoldInput(-1, 0);
  RunSeconds(0.5);
  UIManager* hud = GameVariables::uiManager.get();
  ASSERT_NE(hud, nullptr);
  EXPECT_TRUE(hud->_tweenConnect->gameObject().activeSelf());
  On<CControls>("GameManager")->Connect();
  EXPECT_EQ(trailer->transform().parent(), &truck->transform());
  EXPECT_TRUE(trailer->GetComponent<TrailerController>()->hitched());

  // Coupled, the truck and its trailer never meet each other: the rig drives off freely.
  const long touched = truck->contactSteps();
  truck->direction = 0;
  truck->HoldInput(1, 0);
  RunSeconds(3);
  EXPECT_EQ(truck->contactSteps(), touched);
  EXPECT_GT(glm::dot(truck->transform().position() - parked, forward), 5.f);
}

TEST_F(LevelContactsTest, BuildingsAndTheMapsEdgeStopTheTruck) {
  for (const char* name : {"Building1", "EdgeNorth"}) {
    GameObject* solid = Object(name);
    ASSERT_NE(solid, nullptr) << name;
    auto* box = solid->GetComponent<BoxCollider>();
    ASSERT_NE(box, nullptr) << name;
    // Thirty metres short of the solid's south face, heading north at it.
    const Bounds b = box->bounds();
    const Vector3 start{b.center.x, 0, b.min().z - 30};
    truck->body()->Teleport(start, Euler(0, 0, 0));
    truck->direction = 0;
    truck->HoldInput(1, 0);
    auto* camera = On<VehicleCameraController>("Main Camera");
    ASSERT_NE(camera, nullptr);
    float shook = 0;
    for (int i = 0; i < 12 * 60; ++i) {
      Frames(1);
      shook = std::max(shook, camera->shake());
    }
    EXPECT_NEAR(truck->transform().position().z + 6.5f, b.min().z, 0.01f) << name;
    EXPECT_GT(shook, 0.1f) << "the chase camera shook with the hit";
    EXPECT_EQ(camera->shake(), 0) << "and is still again";
    EXPECT_EQ(truck->lastContact().obstacle, box) << name;
    truck->HoldInput(-1, 0);
    RunSeconds(1);
  }
}

}  // namespace
}  // namespace tg
