// The truck and its coupled trailer against solid colliders: walls stop or turn them, the speed
// into the surface is lost, impacts are reported, and triggers neither block nor change.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/physics/Physics.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"
#include "tests/engine/support/Probe.h"

namespace contacttest {
namespace {

using engine::BoxCollider;
using engine::Collider;
using engine::Euler;
using engine::GameObject;
using engine::Rigidbody;
using engine::TrailerController;
using engine::Vector3;
using engine::VehicleController;
using engine::VehicleImpact;

class ContactTest : public coretest::EngineTest {
 protected:
  ContactTest() {
    auto module = std::make_unique<engine::PhysicsModule>();
    physics = module.get();
    engine.AddModule(std::move(module));
    // A truck as the level's templates build it: a box the triggers see, and a hull of a cab and
    // a low chassis behind it.
    truckObject = Make("Truck");
    truckBody = truckObject->AddComponent<Rigidbody>();
    truck = truckObject->AddComponent<VehicleController>();
    truck->engineRunning = true;
    truck->maxSpeed = 120;
    truck->acceleration = 12;  // reaches the test speeds quickly
    auto* sensor = truckObject->AddComponent<BoxCollider>();
    sensor->center = {0, 1.6f, 2.5f};
    sensor->size = {2.5f, 3.2f, 8};
    sensor->blocksBodies = false;
    GameObject* hull = Make("Hull", truckObject);
    cab = Box(hull, {0, 1.85f, 3.75f}, {2.5f, 3.1f, 5.5f});
    cab->seenByTriggers = false;
    Box(hull, {0, 0.7f, -0.25f}, {2.5f, 0.8f, 2.5f})->seenByTriggers = false;
    truck->impacted.Subscribe([this](VehicleController&, const VehicleImpact& i) { impacts.push_back(i); });
  }

  BoxCollider* Box(GameObject* go, Vector3 center, Vector3 size) {
    auto* box = go->AddComponent<BoxCollider>();
    box->center = center;
    box->size = size;
    return box;
  }
  /// A wall of `size` standing on the ground at `position`, turned to `heading`.
  BoxCollider* Wall(Vector3 position, Vector3 size, float heading = 0) {
    GameObject* go = Make("Wall");
    go->transform().SetPosition(position);
    go->transform().SetRotation(Euler(0, heading, 0));
    return Box(go, {0, size.y / 2, 0}, size);
  }
  /// A hitched trailer of the level's kind: a body above the chassis and an axle group below.
  TrailerController* CoupleTrailer(float length = 12) {
    GameObject* trailerObject = Make("Trailer", truckObject);
    trailerObject->AddComponent<Rigidbody>();
    trailerObject->AddComponent<engine::ConfigurableJoint>()->connectedBody = truckBody;
    auto* controller = trailerObject->AddComponent<TrailerController>();
    controller->length = length - 2.7f;
    trailerBox = Box(trailerObject, {0, 3.2f, -length / 2 + 0.6f}, {2.5f, 4, length});
    Box(Make("Hull", trailerObject), {0, 0.75f, -length + 2.7f}, {2.5f, 0.9f, 2.4f})->seenByTriggers = false;
    return controller;
  }
  /// Drives away from everything until the speed is reached, then lets the truck roll.
  void Reach(float kmh, bool reverse = false) {
    truck->direction = reverse ? 1 : 0;
    truck->transform().SetPosition({0, 0, -5000});
    truck->HoldInput(1, 0);
    for (int i = 0; i < 1200 && truck->speed < kmh; ++i) Frames(1);
    truck->HoldInput(0, 0);
  }
  void Place(Vector3 position, float heading) {
    truckBody->Teleport(position, Euler(0, heading, 0));
  }
  bool InsideAnything(const Collider& wall) const {
    for (Collider* c : truckObject->GetComponentsInChildren<Collider>())
      if (c->blocksBodies && !c->isTrigger && Collider::Overlap(*c, wall)) return true;
    return false;
  }

  engine::PhysicsModule* physics = nullptr;
  GameObject* truckObject = nullptr;
  Rigidbody* truckBody = nullptr;
  VehicleController* truck = nullptr;
  BoxCollider* cab = nullptr;
  BoxCollider* trailerBox = nullptr;
  std::vector<VehicleImpact> impacts;
};

class HeadOn : public ContactTest, public testing::WithParamInterface<float> {};

TEST_P(HeadOn, TheWallStopsTheTruckOutsideIt) {
  const float kmh = GetParam();
  // The wall's face at z = 0; the cab's front is 6.5 m ahead of the origin.
  BoxCollider* wall = Wall({0, 0, 1}, {20, 4, 2});
  Frames(1);  // the step puts the wall where contacts find it
  Reach(kmh);
  const float before = truck->speed;
  ASSERT_GE(before, kmh);
  Place({0, 0, -10}, 0);
  for (int i = 0; i < 300 && impacts.empty(); ++i) {
    Frames(1);
    ASSERT_FALSE(InsideAnything(*wall));
  }
  ASSERT_EQ(impacts.size(), 1u) << "one hit";
  EXPECT_NEAR(impacts[0].strength, before / 3.6f, before / 3.6f * 0.1f) << "the speed it hit with";
  EXPECT_EQ(impacts[0].obstacle, wall);
  EXPECT_NEAR(impacts[0].normal.z, -1, 1e-4) << "out of the wall, towards the truck";
  EXPECT_EQ(truck->speed, 0);
  const float front = truck->transform().position().z + 6.5f;
  EXPECT_LE(front, 0.f);
  EXPECT_GT(front, -0.01f) << "stopped at the wall, not thrown back";

  // Held against the wall with full throttle it rests: no creep through, no jitter, no new hits.
  truck->HoldInput(1, 0);
  const Vector3 resting = truck->transform().position();
  for (int i = 0; i < 120; ++i) {
    Frames(1);
    ASSERT_FALSE(InsideAnything(*wall));
    EXPECT_NEAR(truck->transform().position().z, resting.z, 2e-3f);
    EXPECT_EQ(truck->transform().position().x, resting.x);
  }
  EXPECT_EQ(impacts.size(), 1u);
  EXPECT_LT(truck->speed, 1.f);
  EXPECT_EQ(truck->transform().position().y, 0) << "nothing lifts or sinks it";
}

INSTANTIATE_TEST_SUITE_P(Speeds, HeadOn, testing::Values(20.f, 60.f, 90.f));

TEST_F(ContactTest, AGlancingHitSlidesAlongTheWall) {
  // A long wall along z at x = 10; the truck heads 30 degrees into it.
  BoxCollider* wall = Wall({11, 0, 0}, {2, 4, 400});
  Frames(1);
  Reach(60);
  const float before = truck->speed;
  Place({2, 0, -100}, 30);
  for (int i = 0; i < 120 && impacts.empty(); ++i) {
    Frames(1);
    ASSERT_FALSE(InsideAnything(*wall));
  }
  ASSERT_EQ(impacts.size(), 1u);
  EXPECT_NEAR(impacts[0].strength, before / 3.6f * 0.5f, before / 3.6f * 0.1f) << "the part into the wall";
  EXPECT_NEAR(impacts[0].normal.x, -1, 1e-4);
  EXPECT_GT(truck->speed, before * 0.7f) << "sliding on with most of the speed along the wall";
  EXPECT_LT(truck->speed, before * 0.9f) << "but less than it had";
  EXPECT_NEAR(engine::DeltaAngle(0, engine::Heading(truck->transform().rotation())), 0, 0.5f)
      << "turned along the wall";
  const float z = truck->transform().position().z;
  for (int i = 0; i < 120; ++i) {
    Frames(1);
    ASSERT_FALSE(InsideAnything(*wall));
  }
  EXPECT_GT(truck->transform().position().z, z + 20) << "it goes on along the wall";
  EXPECT_LT(truck->transform().position().x, 10.f);
}

TEST_F(ContactTest, ReversingTheCoupledTrailerIntoABuildingStopsTheRig) {
  CoupleTrailer(12);
  // The building behind: the trailer's rear is 11.4 m behind the coupling point.
  BoxCollider* building = Wall({0, 0, -40}, {40, 10, 20});
  Frames(1);
  Reach(18, true);
  ASSERT_GE(truck->speed, 18.f);
  Place({0, 0, -10}, 0);
  for (int i = 0; i < 600 && impacts.empty(); ++i) {
    Frames(1);
    ASSERT_FALSE(Collider::Overlap(*trailerBox, *building));
  }
  ASSERT_FALSE(impacts.empty());
  EXPECT_EQ(impacts[0].obstacle, building);
  EXPECT_EQ(truck->speed, 0);
  // Still pushing: the rig stays where it is, the trailer outside the building.
  truck->HoldInput(1, 0);
  const float z = truck->transform().position().z;
  for (int i = 0; i < 120; ++i) {
    Frames(1);
    ASSERT_FALSE(Collider::Overlap(*trailerBox, *building));
  }
  EXPECT_NEAR(truck->transform().position().z, z, 0.01f);
  EXPECT_LT(truck->speed, 1.f);
}

TEST_F(ContactTest, AJackKnifeIntoAWallStopsTheSwingAndTheRig) {
  TrailerController* trailer = CoupleTrailer(12);
  // Reversing folds a trailer that stands at an angle further; a wall stands on that side.
  trailer->transform().SetLocalRotation(engine::AngleAxis(30, engine::Vec3::up));
  BoxCollider* wall = Wall({-9, 0, -20}, {2, 6, 40});
  Frames(1);
  truck->direction = 1;
  truck->HoldInput(1, 0);
  bool stopped = false;
  for (int i = 0; i < 300; ++i) {
    Frames(1);
    ASSERT_FALSE(Collider::Overlap(*trailerBox, *wall)) << "frame " << i;
    stopped = stopped || (!impacts.empty() && truck->speed == 0);
  }
  ASSERT_FALSE(impacts.empty());
  EXPECT_TRUE(stopped);
  EXPECT_EQ(impacts[0].obstacle, wall);
  EXPECT_GT(trailer->articulation(), 30.f);
  EXPECT_LT(trailer->articulation(), 60.f) << "the wall holds it long before the joint's limit";
}

TEST_F(ContactTest, TriggersNeverBlockAndStillSeeTheTruckOnce) {
  GameObject* zoneObject = Make("Zone");
  zoneObject->transform().SetPosition({0, 0, 30});
  auto* zone = Box(zoneObject, {0, 2, 0}, {10, 4, 10});
  zone->isTrigger = true;
  Frames(1);
  Reach(40);
  Place({0, 0, 0}, 0);
  bool inside = false;
  for (int i = 0; i < 300; ++i) {
    Frames(1);
    // Only the truck's box the triggers see makes a pair; the hull's pieces make none.
    EXPECT_LE(physics->pairCount(), 1u);
    inside = inside || physics->pairCount() == 1;
  }
  EXPECT_TRUE(inside);
  EXPECT_TRUE(impacts.empty());
  EXPECT_EQ(truck->contactSteps(), 0);
  EXPECT_GT(truck->transform().position().z, 40) << "driven right through";
}

TEST_F(ContactTest, MarkersAndTheRigsOwnPiecesDoNotBlock) {
  // A solid that is only a marker, and a trailer coupled over the chassis.
  GameObject* marker = Make("Marker");
  marker->transform().SetPosition({0, 0, 40});
  Box(marker, {0, 1, 0}, {4, 2, 4})->blocksBodies = false;
  CoupleTrailer(12);
  Frames(1);
  truck->HoldInput(1, 0);
  for (int i = 0; i < 300; ++i) Frames(1);
  EXPECT_EQ(truck->contactSteps(), 0);
  EXPECT_GT(truck->transform().position().z, 50);
}

TEST_F(ContactTest, WithoutContactThePoseIsTheSameAsWithoutObstacles) {
  // The same drive twice, once with walls that it never touches: bit for bit the same pose.
  auto drive = [this] {
    Place({0, 0, 0}, 0);
    truck->HoldInput(0.8f, 0.3f);
    for (int i = 0; i < 400; ++i) Frames(1);
    truck->HoldInput(0, 0);
    return std::make_pair(truck->transform().position(), truck->transform().rotation());
  };
  Frames(5);
  auto first = drive();
  truck->HoldInput(-1, 0);
  for (int i = 0; i < 300; ++i) Frames(1);
  for (int k = 0; k < 20; ++k) Wall({-300.f + k * 30, 0, 400}, {10, 10, 10});
  auto second = drive();
  EXPECT_EQ(truck->contactSteps(), 0);
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
}

// The truck keeps the list of its hull's colliders between frames: whatever changes under it
// after the list was taken must still decide what blocks.
enum class HullChange { None, PieceAdded, HullDestroyed, HullMovedOut, HullDeactivated };

class HullChanges : public ContactTest, public testing::WithParamInterface<HullChange> {};

TEST_P(HullChanges, TheWallMeetsTheHullAsItIsNow) {
  Wall({0, 0, 1}, {20, 4, 2});  // its face at z = 0
  Reach(30);                     // many steps with the hull as built
  GameObject* hull = &truckObject->transform().Find("Hull")->gameObject();
  float frontOfRig = 6.5f;  // the cab's front, ahead of the truck's origin
  switch (GetParam()) {
    case HullChange::None:
      break;
    case HullChange::PieceAdded:
      Box(Make("Nose", truckObject), {0, 1, 12}, {1, 1, 4});
      frontOfRig = 14;
      break;
    case HullChange::HullDestroyed:
      engine.Destroy(hull);
      frontOfRig = 0;
      break;
    case HullChange::HullMovedOut:
      hull->transform().SetParent(nullptr);
      hull->transform().SetPosition({500, 0, 500});
      frontOfRig = 0;
      break;
    case HullChange::HullDeactivated:
      hull->SetActive(false);
      frontOfRig = 0;
      break;
  }
  Place({0, 0, -30}, 0);
  for (int i = 0; i < 400 && impacts.empty(); ++i) Frames(1);
  const float z = truck->transform().position().z;
  if (frontOfRig == 0) {
    EXPECT_TRUE(impacts.empty());
    EXPECT_GT(z, 5) << "nothing of the rig blocks any more";
  } else {
    ASSERT_EQ(impacts.size(), 1u);
    EXPECT_NEAR(z, -frontOfRig, 0.6f) << "stopped where its front meets the wall";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HullChanges,
                         testing::Values(HullChange::None, HullChange::PieceAdded, HullChange::HullDestroyed,
                                         HullChange::HullMovedOut, HullChange::HullDeactivated));

}  // namespace
}  // namespace contacttest
