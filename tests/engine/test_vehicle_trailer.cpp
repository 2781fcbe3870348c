// The trailer controller's articulation behind a driving truck, and the wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/physics/Physics.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"
#include "tests/engine/support/Probe.h"

namespace trailertest {
namespace {

using engine::AngleAxis;
using engine::GameObject;
using engine::Rigidbody;
using engine::TrailerController;
using engine::Transform;
namespace Vec3 = engine::Vec3;
using engine::Vector3;
using engine::VehicleController;

// Tests how a trailer swings behind a truck, and how wheels turn, by running whole frames and
// reading the results. The fixture builds one rig that the towing tests share: the trailer is a
// child of the truck and carries a joint connected to the truck's body. A test sets an angle or
// holds an input, lets simulated seconds pass and compares the trailer's articulation with a
// limit, a formula or its earlier value. The last two tests leave the rig alone and move wheels by
// hand to check their spin.
class TrailerTest : public coretest::EngineTest {
 protected:
  TrailerTest() {
    engine.AddModule(std::make_unique<engine::PhysicsModule>());
    GameObject* truckObject = Make("Truck");
    truckBody = truckObject->AddComponent<Rigidbody>();
    truck = truckObject->AddComponent<VehicleController>();
    truck->engineRunning = true;

    // Parenting the trailer to the truck makes its local rotation the angle between the two, which
    // is what SetArticulation writes.
    GameObject* trailerObject = Make("Trailer", truckObject);
    trailerObject->AddComponent<Rigidbody>();
    joint = trailerObject->AddComponent<engine::ConfigurableJoint>();
    joint->connectedBody = truckBody;
    trailer = trailerObject->AddComponent<TrailerController>();
    for (int i = 0; i < 2; ++i) {
      auto* wheel = Make("Wheel", trailerObject)->AddComponent<engine::WheelCollider>();
      trailer->wheelColliders.push_back(wheel);
    }
    // The rig is stepped once here, so every test starts from components that have already been
    // through a frame.
    Frames(1);
  }

  // Counts 60 frames to a second, so Seconds(2) runs 120. Rounding keeps a product just below a
  // whole number from losing a frame.
  void Seconds(double s) { Frames(static_cast<int>(std::lround(s * 60))); }
  void SetArticulation(float degrees) { trailer->transform().SetLocalRotation(AngleAxis(degrees, Vec3::up)); }
  /// The steady angle of a trailer behind a truck turning on a constant front-wheel angle.
  double SteadyAngle(float steer) const {
    // The truck circles with radius wheelBase / tan(delta), and the trailer settles where the sine
    // of its angle is length over that radius. With length twice the wheel base and tan(delta) =
    // 0.2 the sine is 0.4, giving about -23.6 degrees. Steer must stay small enough to keep the
    // sine within 1, or asin returns NaN.
    double delta = steer * truck->maxSteerAngle * engine::kDeg2Rad;
    return -std::asin(trailer->length / truck->wheelBase * std::tan(delta)) * engine::kRad2Deg;
  }

  Rigidbody* truckBody;
  VehicleController* truck;
  engine::ConfigurableJoint* joint;
  TrailerController* trailer;
};

TEST_F(TrailerTest, StraightTowingLinesTheTrailerUp) {
  ASSERT_TRUE(trailer->hitched());
  SetArticulation(20);
  truck->HoldInput(1, 0);
  float last = trailer->articulation();
  for (int second = 0; second < 20; ++second) {
    Seconds(1);
    // Each reading becomes the bound for the next, so the angle may only shrink from 20; together
    // with the check against 0 this rules out any swing to the other side.
    EXPECT_LE(trailer->articulation(), last) << "second " << second;
    EXPECT_GE(trailer->articulation(), 0) << "it does not swing past straight";
    last = trailer->articulation();
  }
  EXPECT_LT(trailer->articulation(), 0.1f);
  // Compared exactly: towing may turn the trailer but must not shift it in the truck's space.
  EXPECT_EQ(trailer->transform().localPosition(), Vector3(0, 0, 0)) << "it stays on the coupling point";
}

TEST_F(TrailerTest, StandingStillKeepsTheAngle) {
  SetArticulation(-15);
  Seconds(3);
  EXPECT_NEAR(trailer->articulation(), -15, 1e-3);
}

TEST_F(TrailerTest, SteadyTurnGivesASteadyAngleOfTheRightSign) {
  struct Case {
    const char* name;
    float steer;
  } cases[] = {{"right", 0.3f}, {"left", -0.3f}, {"gentle right", 0.12f}};
  for (const auto& c : cases) {
    // The cases share one rig, so each starts from a straight trailer and ends with five seconds
    // of negative throttle on straight wheels.
    SetArticulation(0);
    truck->HoldInput(0.4f, c.steer);
    Seconds(40);
    const float settled = trailer->articulation();
    // One more second separates an angle that has settled from one that merely passes the expected
    // value at the right moment.
    Seconds(1);
    EXPECT_NEAR(trailer->articulation(), settled, 0.05) << c.name << ": steady";
    EXPECT_NEAR(settled, SteadyAngle(c.steer), 0.5) << c.name;
    // The product is negative for either direction: steer 0.3 needs a negative angle, steer -0.3 a
    // positive one.
    EXPECT_LT(settled * c.steer, 0) << c.name << ": the trailer cuts inside the turn, behind the truck";
    truck->HoldInput(-1, 0);
    Seconds(5);
  }
}

TEST_F(TrailerTest, TheJointLimitClampsTheAngle) {
  joint->angularYLimit = 40;
  truck->HoldInput(0.4f, 1);  // too tight a turn for any steady angle
  Seconds(30);
  EXPECT_FLOAT_EQ(trailer->articulation(), -40);

  truck->HoldInput(-1, 0);
  Seconds(5);
  // Reversing straight needs a start off zero, because a perfectly straight trailer has nothing to
  // fold it. A positive start grows to +40, so the two halves of the test cover both ends of the
  // limit.
  SetArticulation(5);
  truck->direction = 1;
  truck->HoldInput(0.5f, 0);  // reversing straight folds the trailer up
  Seconds(30);
  EXPECT_FLOAT_EQ(trailer->articulation(), 40);
}

TEST_F(TrailerTest, UnhitchedTrailerStaysAsItIsAndRestsItsWheels) {
  joint->connectedBody = nullptr;
  // Read before any frame runs: hitched() must follow the joint's connected body at once, while
  // the wheels are only checked after frames have passed.
  EXPECT_FALSE(trailer->hitched());
  SetArticulation(10);
  truck->HoldInput(1, 0.5f);
  Seconds(2);
  EXPECT_NEAR(trailer->articulation(), 10, 1e-3);
  for (auto& wheel : trailer->wheelColliders) EXPECT_FALSE(wheel->enabled());

  joint->connectedBody = truckBody;
  // A single frame has to switch the wheels back on and move the angle; the truck's throttle and
  // steering are still held from before.
  Frames(1);
  EXPECT_TRUE(trailer->hitched());
  for (auto& wheel : trailer->wheelColliders) EXPECT_TRUE(wheel->enabled());
  EXPECT_NE(trailer->articulation(), 10.f) << "hitched, it follows the truck again";
}

TEST_F(TrailerTest, WithoutAJointTheTrailerIsNotHitched) {
  engine.Destroy(joint);
  // The frame lets the destruction take effect before hitched() is asked. The fixture's joint
  // pointer must not be used afterwards.
  Frames(1);
  EXPECT_FALSE(trailer->hitched());
}

TEST_F(TrailerTest, TheTrailerFollowsItsJointAndTruckAsTheHierarchyChanges) {
  truck->HoldInput(0.6f, 0.8f);
  Seconds(2);
  EXPECT_LT(trailer->articulation(), -1.f) << "it swings behind the turning truck";
  // Destroyed in the middle of towing, the joint no longer holds the trailer: it keeps its angle.
  engine.Destroy(joint);
  Frames(1);
  const float kept = trailer->articulation();
  Seconds(1);
  // Exact equality, although the truck keeps turning on its held input: without a joint nothing
  // may write the angle.
  EXPECT_EQ(trailer->articulation(), kept);

  // A new joint, and a second truck that tows it: the trailer follows the one it is under.
  GameObject* other = Make("Other");
  auto* otherBody = other->AddComponent<Rigidbody>();
  auto* otherTruck = other->AddComponent<VehicleController>();
  otherTruck->engineRunning = true;
  auto* again = trailer->gameObject().AddComponent<engine::ConfigurableJoint>();
  again->connectedBody = otherBody;
  // Passing false keeps the local pose, so the negative angle carries over to the second truck and
  // then shrinks towards zero without crossing it.
  trailer->transform().SetParent(&other->transform(), false);
  truck->HoldInput(0, 0);
  otherTruck->HoldInput(1, 0);
  Seconds(10);
  EXPECT_GT(trailer->articulation(), -0.5f) << "towed straight by the second truck, it lines up";
  EXPECT_LT(trailer->articulation(), 0.f);
}

TEST_F(TrailerTest, WheelsSpinWithTheDistanceTravelled) {
  GameObject* go = Make("Wheel");
  auto* wheel = go->AddComponent<engine::WheelBehaviour>();
  wheel->radius = 0.5f;
  // Runs before the wheel is moved, so the distance is measured from the origin.
  Frames(1);
  const float circumference = 2 * 3.14159265f * wheel->radius;
  go->transform().SetPosition({0, 0, circumference});
  Frames(1);
  EXPECT_NEAR(wheel->spin, 360, 1e-3);
  // From one circumference back to a quarter is three quarters of a turn backwards: 360 - 270 =
  // 90. Spin is a signed running sum, not wrapped at 360.
  go->transform().SetPosition({0, 0, circumference / 4});
  Frames(1);
  EXPECT_NEAR(wheel->spin, 90, 1e-3) << "rolling back turns it back";
  go->transform().SetPosition({5, 0, circumference / 4});
  Frames(1);
  EXPECT_NEAR(wheel->spin, 90, 1e-3) << "sliding sideways does not turn it";
}

// The wheels of an axle share their parent's and their own turn: each must still roll by its own
// world forward direction, to the bit, as its rig drives, turns and is re-parented, and as a
// wheel is turned on its own.
TEST_F(TrailerTest, WheelsRollAlongTheirOwnWorldForwardToTheBit) {
  GameObject* rig = Make("Rig");
  GameObject* axle = Make("Axle", rig);
  axle->transform().SetLocalPosition({0.3f, 0.5f, -6});
  axle->transform().SetLocalRotation(AngleAxis(4, Vec3::up));
  struct Rolled {
    engine::WheelBehaviour* wheel;
    Vector3 last;
    float spin;
  };
  std::vector<Rolled> wheels;
  const float sides[] = {-1.2f, 1.2f, -1.3f, 1.3f};
  for (float side : sides) {
    GameObject* go = Make("Wheel", axle);
    go->transform().SetLocalPosition({side, 0, side > 0 ? 0.2f : -0.2f});
    auto* wheel = go->AddComponent<engine::WheelBehaviour>();
    wheel->radius = 0.45f;
    wheels.push_back({wheel, {}, 0});
  }
  wheels[3].wheel->transform().SetLocalRotation(AngleAxis(-7, Vec3::up));
  GameObject* other = Make("Other");
  other->transform().SetPosition({40, 0, 3});
  Frames(1);
  // The reference sums start from the wheels' own state after the first frame, so later
  // differences come only from the rolling.
  for (Rolled& r : wheels) {
    r.last = r.wheel->transform().position();
    r.spin = r.wheel->spin;
  }
  for (int frame = 0; frame < 240; ++frame) {
    Transform& t = rig->transform();
    const float heading = 0.7f * static_cast<float>(frame);
    // The step has a sideways part as well, so using the travelled distance instead of its forward
    // part would show.
    t.SetPositionAndRotation(t.position() + AngleAxis(heading, Vec3::up) * Vector3(0.1f, 0, 0.35f),
                             AngleAxis(heading, Vec3::up));
    if (frame == 80) axle->transform().SetLocalRotation(AngleAxis(-9, Vec3::up));
    if (frame == 120) axle->transform().SetParent(&other->transform(), true);
    if (frame > 120)
      other->transform().SetPositionAndRotation(other->transform().position() + Vector3(0.05f, 0, -0.2f),
                                                AngleAxis(-heading, Vec3::up));
    if (frame == 160) wheels[1].wheel->transform().SetLocalRotation(AngleAxis(12, Vec3::right));
    Frames(1);
    for (Rolled& r : wheels) {
      const Transform& w = r.wheel->transform();
      const Vector3 now = w.position();
      const float rolled = glm::dot(now - r.last, w.forward());
      r.last = now;
      // The division runs in double and is narrowed to float before the addition. Another order or
      // precision can round differently and fail the bitwise comparison. Rolling 0.35 with radius
      // 0.45 adds about 44.6 degrees.
      r.spin += static_cast<float>(rolled / (2 * 3.14159265358979323846 * r.wheel->radius) * 360.0);
      ASSERT_EQ(std::memcmp(&r.spin, &r.wheel->spin, sizeof r.spin), 0) << "frame " << frame;
    }
  }
  // Guards against an empty pass, where nothing moved and both sums stayed at their start.
  EXPECT_GT(std::abs(wheels[0].spin), 100.f) << "the wheels rolled";
}

}  // namespace
}  // namespace trailertest
