// The truck controller: engine sequences, hooks, the driving model, gears, sounds, the dashboard
// reader and the touch driving controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "engine/physics/Physics.h"
#include "engine/render/Animation.h"
#include "engine/vehicle/VehicleController.h"
#include "tests/engine/support/Probe.h"

namespace vehicletest {
namespace {

using engine::AudioSource;
using engine::GameObject;
using engine::Rigidbody;
using engine::Vector3;
using engine::VehicleController;
using Entries = std::vector<std::string>;

constexpr double kFrame = 1.0 / 60;

/// Records every hook with the state the contract promises at that moment.
class RecordingHooks final : public engine::VehicleHooks {
 public:
  Entries calls;
  bool skipUpdates = true;
  void OnControllerStart(VehicleController&) override { calls.push_back("ControllerStart"); }
  // The flags are written into the entry because they change as the sequence goes on and could not
  // be checked afterwards. A bare StartRequested therefore proves that engineStarting was still
  // false and the engine-off sound silent when the hook ran.
  void OnEngineStartRequested(VehicleController& v) override {
    bool offPlaying = v.engineOffSound && v.engineOffSound->isPlaying();
    calls.push_back(std::string("StartRequested") + (v.engineStarting ? " starting" : "") +
                    (offPlaying ? " off-sound" : ""));
  }
  void OnEngineStopped(VehicleController& v) override {
    bool offPlaying = v.engineOffSound && v.engineOffSound->isPlaying();
    calls.push_back(std::string("Stopped") + (v.engineRunning ? " running" : "") + (offPlaying ? " off-sound" : ""));
  }
  void OnUpdate(VehicleController&) override {
    if (!skipUpdates) calls.push_back("Update");
  }
};

// Puts one truck with a body into the engine and registers the recording hooks. Hooks and player
// are static on VehicleController and would outlast the test, so the destructor clears both while
// the hooks member still exists; the next test must not meet pointers into this one.
class VehicleTest : public coretest::EngineTest {
 protected:
  VehicleTest() {
    engine.AddModule(std::make_unique<engine::PhysicsModule>());
    truckObject = Make("Truck");
    rigidbody = truckObject->AddComponent<Rigidbody>();
    truck = truckObject->AddComponent<VehicleController>();
    VehicleController::SetHooks(&hooks);
  }
  ~VehicleTest() override {
    VehicleController::SetHooks(nullptr);
    VehicleController::SetPlayer(nullptr);
  }

  // Rounds to whole frames, since a quotient such as 2 / (1 / 60) may come out just below 120 and
  // a plain cast would then lose a frame.
  void Seconds(double seconds, double frame = kFrame) { Frames(static_cast<int>(std::lround(seconds / frame)), frame); }
  /// The engine running without its start sequence, for driving.
  void Running() {
    truck->engineRunning = true;
    Frames(1);
  }
  AudioSource* Sound(const std::string& clip) {
    auto* source = Make(clip)->AddComponent<AudioSource>();
    source->clip = engine.audio().Clip(clip);
    return source;
  }
  void WithSounds() {
    truck->starterSound = Sound("starter");
    truck->engineSound = Sound("engine");
    truck->engineOffSound = Sound("engine-off");
  }
  Vector3 position() const { return truckObject->transform().position(); }
  float heading() const { return engine::Heading(truckObject->transform().rotation()); }

  RecordingHooks hooks;
  GameObject* truckObject;
  Rigidbody* rigidbody;
  VehicleController* truck;
};

// Engine ------------------------------------------------------------------------------------------

TEST_F(VehicleTest, EngineToggleFollowsTheStartAndStopTimings) {
  // Counted in frames of 1/60 s from the toggle: at 59 only engineStarting is set, at 60
  // engineRunning joins it, at 119 both still hold, at 120 engineStarting drops. The engine thus
  // runs for a second while it still counts as starting, and the toggle has to look at
  // engineStarting first, or the one at frame 60 would switch the engine off.
  Frames(1);
  truck->ToggleEngine();
  EXPECT_TRUE(truck->engineStarting);
  EXPECT_FALSE(truck->engineRunning);

  Frames(59);
  EXPECT_FALSE(truck->engineRunning) << "the starter turns for a full second";
  truck->ToggleEngine();
  EXPECT_TRUE(truck->engineStarting) << "a toggle while starting does nothing";
  Frames(1);
  EXPECT_TRUE(truck->engineRunning);
  EXPECT_TRUE(truck->engineStarting);

  truck->ToggleEngine();
  EXPECT_TRUE(truck->engineRunning) << "still starting: the toggle does nothing";
  Frames(59);
  EXPECT_TRUE(truck->engineStarting);
  Frames(1);
  EXPECT_FALSE(truck->engineStarting) << "starting ends two seconds after the toggle";
  EXPECT_TRUE(truck->engineRunning);

  truck->ToggleEngine();
  EXPECT_FALSE(truck->engineRunning) << "stopping takes effect at once";
  EXPECT_FALSE(truck->engineStarting);
  truck->ToggleEngine();
  EXPECT_TRUE(truck->engineStarting) << "a stopped engine starts again";
}

TEST_F(VehicleTest, HooksAreCalledInOrderWithTheStateOfTheSequence) {
  WithSounds();
  Frames(1);
  EXPECT_EQ(hooks.calls, Entries{"ControllerStart"});
  hooks.calls.clear();
  hooks.skipUpdates = false;

  truck->StartEngine();
  Seconds(2);
  truck->StopEngine();
  Frames(1);
  // The list should read StartRequested, 120 updates for the two seconds, Stopped, and the update
  // of the frame after it. That puts Stopped second from the end and makes 121 updates.
  ASSERT_GE(hooks.calls.size(), 3u);
  EXPECT_EQ(hooks.calls[0], "StartRequested") << "before the starter: not yet starting";
  EXPECT_EQ(hooks.calls[1], "Update");
  EXPECT_EQ(hooks.calls[hooks.calls.size() - 2], "Stopped") << "engine off, engine-off sound not yet playing";
  EXPECT_EQ(hooks.calls.back(), "Update");
  EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), "Update"), 121) << "one per frame";

  hooks.calls.clear();
  hooks.skipUpdates = true;
  // Without this the next check would mean little: a silent sound gives a bare StartRequested
  // anyway.
  ASSERT_TRUE(truck->engineOffSound->isPlaying());
  truck->StartEngine();
  EXPECT_EQ(hooks.calls, Entries{"StartRequested"}) << "the engine-off sound was stopped before the hook";
}

TEST_F(VehicleTest, SoundsOfTheStartAndStopSequences) {
  WithSounds();
  Frames(1);
  truck->StartEngine();
  EXPECT_TRUE(truck->starterSound->isPlaying());
  EXPECT_FALSE(truck->engineSound->isPlaying());
  Seconds(1);
  EXPECT_TRUE(truck->engineSound->isPlaying());

  // Stopped one second in, with the start sequence only half done, so StopEngine has to leave both
  // sounds of the start silent before its own is heard.
  truck->StopEngine();
  EXPECT_FALSE(truck->starterSound->isPlaying());
  EXPECT_FALSE(truck->engineSound->isPlaying());
  EXPECT_TRUE(truck->engineOffSound->isPlaying());

  truck->StartEngine();
  EXPECT_FALSE(truck->engineOffSound->isPlaying());
  EXPECT_TRUE(truck->starterSound->isPlaying());
}

TEST_F(VehicleTest, SequencesRunWithoutSoundsOrHooks) {
  VehicleController::SetHooks(nullptr);
  Frames(1);
  truck->ToggleEngine();
  Seconds(2);
  EXPECT_TRUE(truck->engineRunning);
  EXPECT_FALSE(truck->engineStarting);
  truck->ToggleEngine();
  EXPECT_FALSE(truck->engineRunning);
}

TEST_F(VehicleTest, StoppingDuringTheStartCancelsIt) {
  Frames(1);
  truck->StartEngine();
  Seconds(0.5);
  // The start would set engineRunning at one second and finish at two. The three seconds that
  // follow pass both moments, so a sequence left waiting would switch the engine on and be seen.
  truck->StopEngine();
  Seconds(3);
  EXPECT_FALSE(truck->engineRunning);
  EXPECT_FALSE(truck->engineStarting);
}

TEST_F(VehicleTest, DeactivationDuringTheStartLeavesTheToggleWorking) {
  Frames(1);
  truck->ToggleEngine();
  Seconds(0.5);
  // Deactivating the object ends its routines, so nothing is left to clear engineStarting later.
  // The flag must drop at once, because a toggle is ignored while it is set and the truck could
  // not be started again.
  truckObject->SetActive(false);
  EXPECT_FALSE(truck->engineStarting);
  EXPECT_FALSE(truck->engineRunning);
  truckObject->SetActive(true);
  truck->ToggleEngine();
  EXPECT_TRUE(truck->engineStarting);
  Seconds(2);
  EXPECT_TRUE(truck->engineRunning);

  truck->SetEnabled(false);  // disabling alone does not end the routines
  // The first toggle stops the running engine, the second begins a new start. It completes after
  // 0.5 + 1.5 = 2 s although the component stays disabled.
  truck->ToggleEngine();
  truck->ToggleEngine();
  Seconds(0.5);
  EXPECT_TRUE(truck->engineStarting);
  Seconds(1.5);
  EXPECT_FALSE(truck->engineStarting);
  EXPECT_TRUE(truck->engineRunning);
}

// Driving model -----------------------------------------------------------------------------------

TEST_F(VehicleTest, FullThrottleReachesTopSpeedInTheExpectedTime) {
  Running();
  truck->HoldInput(1, 0);
  double reached80 = -1;
  float fastest = 0;
  for (int frame = 1; frame <= 60 * 60; ++frame) {
    Frames(1);
    fastest = std::max(fastest, truck->speed);
    if (reached80 < 0 && truck->speed >= 80) reached80 = frame * kFrame;
  }
  // By the formula above, 80 of 90 is reached after ln 9 times vmax/a, so 22 s makes vmax/a about
  // 10 s. After the 60 s driven here the gap left is e^-6, roughly a quarter of a percent, well
  // inside the 3 percent allowed.
  EXPECT_NEAR(truck->speed, 90, 90 * 0.03);
  EXPECT_LE(fastest, 90.f) << "never above the top speed";
  // acceleration·(1 − v/vmax) gives v = vmax(1 − e^(−a·t/vmax)): 80 of 90 km/h after ~22 s.
  EXPECT_NEAR(reached80, 22, 1.5);
  EXPECT_NEAR(truck->forwardSpeed() * 3.6f, truck->speed, 1e-3);
  EXPECT_NEAR(position().x, 0, 1e-4) << "straight on";
  EXPECT_GT(position().z, 1000);
  EXPECT_NEAR(rigidbody->velocity().z, truck->forwardSpeed(), 0.01) << "the physics step sees the motion";
}

TEST_F(VehicleTest, BrakingStopsWithoutReversing) {
  Running();
  truck->HoldInput(1, 0);
  Seconds(10);
  const float v0 = truck->forwardSpeed();
  ASSERT_GT(v0, 10);
  truck->HoldInput(-1, 0);
  double stoppedAt = -1;
  for (int frame = 1; frame <= 5 * 60; ++frame) {
    Frames(1);
    // The brake may take the speed to zero but not past it. The step that would cross zero has to
    // end on exactly 0, which the equality test on the next line relies on.
    ASSERT_GE(truck->forwardSpeed(), 0) << "frame " << frame;
    if (stoppedAt < 0 && truck->forwardSpeed() == 0) stoppedAt = frame * kFrame;
  }
  EXPECT_NEAR(stoppedAt, v0 / truck->brakeDeceleration, 2 * kFrame);
  const Vector3 parked = position();
  Seconds(2);
  EXPECT_EQ(position(), parked) << "braking at standstill holds the truck";
  EXPECT_EQ(truck->speed, 0);
}

TEST_F(VehicleTest, WithoutPedalTheTruckRollsOut) {
  Running();
  truck->HoldInput(1, 0);
  Seconds(5);
  const float v0 = truck->forwardSpeed();
  truck->HoldInput(0, 0);
  Seconds(2);
  // Rolling takes off the same amount each second, unlike the throttle, whose push fades with
  // speed. The wait below is two seconds longer than the rest of the roll needs, and the speed
  // must stay at exactly 0 rather than turn negative.
  EXPECT_NEAR(truck->forwardSpeed(), v0 - 2 * truck->rollingDeceleration, 1e-3);
  Seconds(v0 / truck->rollingDeceleration);
  EXPECT_EQ(truck->forwardSpeed(), 0);
}

TEST_F(VehicleTest, ReverseGearDrivesBackwardsUpToItsTopSpeed) {
  Running();
  // Gear -1 is reverse and sets direction to 1. The ASSERT makes sure the change is over before
  // the long drive begins.
  truck->StartGearChange(-1);
  Seconds(0.5);
  ASSERT_EQ(truck->direction, 1);
  truck->HoldInput(1, 0);
  float fastest = 0;
  for (int frame = 0; frame < 60 * 60; ++frame) {
    Frames(1);
    fastest = std::max(fastest, truck->speed);
  }
  // forwardSpeed() carries the sign of the motion, negative here, while speed is its size in km/h.
  // That is why the limit below is compared without a sign.
  EXPECT_LT(truck->forwardSpeed(), 0);
  EXPECT_LT(position().z, -100);
  EXPECT_LE(fastest, truck->maxReverseSpeed);
  EXPECT_NEAR(truck->speed, truck->maxReverseSpeed, truck->maxReverseSpeed * 0.03);

  truck->HoldInput(-1, 0);
  Seconds(3);
  EXPECT_EQ(truck->forwardSpeed(), 0) << "the brake stops a reversing truck too, and does not drive it forward";
}

TEST_F(VehicleTest, ThrottleAgainstTheRollingDirectionBrakesFirst) {
  Running();
  truck->direction = 1;
  truck->HoldInput(1, 0);
  Seconds(10);
  const float back = truck->forwardSpeed();
  ASSERT_LT(back, -4);
  // The throttle stays at 1. While the truck still rolls backwards it acts as the brake, so zero
  // comes after -back / brakeDeceleration seconds; from there the same input pushes it forward.
  truck->direction = 0;
  double zeroAt = -1;
  for (int frame = 1; frame <= 3 * 60; ++frame) {
    Frames(1);
    if (zeroAt < 0 && truck->forwardSpeed() >= 0) zeroAt = frame * kFrame;
  }
  EXPECT_NEAR(zeroAt, -back / truck->brakeDeceleration, 2 * kFrame) << "braked at the brake's rate";
  EXPECT_GT(truck->forwardSpeed(), 0) << "then it drives forward";
}

// side is a factor as well as a label: heading and sideways offset times side must be positive, so
// one check serves both right and left.
struct SteerCase {
  const char* name;
  float steer;
  int side;  // +1 right, -1 left, 0 straight
};

TEST_F(VehicleTest, PositiveSteerTurnsRight) {
  const SteerCase cases[] = {{"right", 1, 1}, {"half right", 0.5f, 1}, {"left", -1, -1}, {"straight", 0, 0}};
  for (const auto& c : cases) {
    // The cases share one truck. A case ends with the brake held and the wheels straight for three
    // seconds, so the teleport only has to undo place and heading. Steering left over from before
    // would spoil the straight case, which expects exactly 0.
    truck->HoldInput(0, 0);
    Running();
    rigidbody->Teleport({0, 1.5f, 0}, engine::Identity());
    truck->HoldInput(0.5f, c.steer);
    Seconds(2);
    // Brings the heading into a signed range around zero, so that a left turn reads as a negative
    // angle.
    float signedHeading = engine::DeltaAngle(0, heading());
    if (c.side == 0) {
      EXPECT_EQ(signedHeading, 0) << c.name;
      EXPECT_EQ(position().x, 0) << c.name;
    } else {
      EXPECT_GT(signedHeading * c.side, 1) << c.name;
      EXPECT_GT(position().x * c.side, 0) << c.name;
      EXPECT_EQ(truck->steerAngle(), c.steer * truck->maxSteerAngle) << c.name;
    }
    EXPECT_EQ(position().y, 1.5f) << c.name << ": the height stays";
    truck->HoldInput(-1, 0);
    Seconds(3);
  }
}

TEST_F(VehicleTest, FrontWheelsTurnAtTheirSteeringSpeed) {
  Running();
  truck->HoldInput(0, 1);
  Seconds(0.2);
  // The angle moves toward its target by steerSpeed degrees a second, even while the truck stands.
  // After 1.2 s it has to rest on maxSteerAngle exactly, and from there full left input brings it
  // back at the same rate instead of jumping across.
  EXPECT_NEAR(truck->steerAngle(), 0.2 * truck->steerSpeed, 1e-3);
  Seconds(1);
  EXPECT_EQ(truck->steerAngle(), truck->maxSteerAngle);
  truck->HoldInput(0, -1);
  Seconds(0.5);
  EXPECT_NEAR(truck->steerAngle(), truck->maxSteerAngle - 0.5 * truck->steerSpeed, 1e-3);
}

TEST_F(VehicleTest, TheWheelAnglesTangentFollowsEveryAngle) {
  // Swept both ways, held, and back through zero: the tangent the model turns by is the one of
  // the angle the wheels are at, to the bit.
  Running();
  const float inputs[] = {1, 1, 0.25f, -1, -1, 0, 0.5f, -0.5f, 0};
  for (float steer : inputs) {
    truck->HoldInput(0.3f, steer);
    for (int frame = 0; frame < 40; ++frame) {
      Frames(1);
      // steerSlope() and steerAngle() must agree after each frame. Comparing the bytes is stricter
      // than ==, which takes 0 and -0 as equal.
      const double kept = truck->steerSlope();
      // The order of the operations matters for the last bit: multiplying by a pi / 180 worked out
      // beforehand may round differently.
      const double fresh = std::tan(truck->steerAngle() * 3.14159265358979323846 / 180.0);
      ASSERT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0) << "steer " << steer << ", frame " << frame;
    }
  }
}

TEST_F(VehicleTest, TurningCircleMatchesTheWheelBaseAndSteerAngle) {
  truck->maxSpeed = 15;
  Running();
  // The wheels reach full lock before the throttle opens. Turning them while driving would begin
  // with a wider curve, and the centre worked out below would be wrong.
  truck->HoldInput(0, 1);
  Seconds(1);  // wheels fully turned while standing
  truck->HoldInput(0.3f, 1);
  // For a vehicle turning without slip, the rear axle's radius is the wheel base over the tangent
  // of the front wheel angle. position() is taken as that rear axle point.
  const double radius = truck->wheelBase / std::tan(truck->maxSteerAngle * engine::kDeg2Rad);
  // The centre of the circle lies to the right of the rear axle.
  Vector3 centre = position() + truckObject->transform().right() * static_cast<float>(radius);
  float turned = 0, lastHeading = heading();
  int frames = 0;
  // The limit of two minutes ends the loop if the truck does not turn; the check after it then
  // fails.
  while (turned < 720 && frames < 60 * 120) {
    Frames(1);
    ++frames;
    // The heading wraps at a full turn, so the total is summed from the small steps between
    // frames. A step to the right is positive.
    turned += engine::DeltaAngle(lastHeading, heading());
    lastHeading = heading();
    Vector3 d = position() - centre;
    ASSERT_NEAR(std::sqrt(d.x * d.x + d.z * d.z), radius, 0.05) << "after " << turned << "°";
  }
  EXPECT_GE(turned, 720) << "two full turns";
  EXPECT_LE(truck->speed, 15);
}

/// One run of a fixed drive: accelerating, weaving, braking, with the frame lengths given.
struct Pose {
  Vector3 position;
  engine::Quaternion rotation;
  float speed;
};

// Builds its own engine for each run, so two runs share no objects or leftover motion. The pose is
// returned by value, since the truck goes with the engine at the end.
Pose Drive(const std::vector<double>& frames) {
  engine::Engine eng;
  eng.AddModule(std::make_unique<engine::PhysicsModule>());
  GameObject* go = eng.CreateGameObject("Truck");
  go->AddComponent<Rigidbody>();
  auto* truck = go->AddComponent<VehicleController>();
  truck->engineRunning = true;
  eng.RunFrame(0);  // Start, so that the first timed frame already drives
  double t = 0;
  for (double dt : frames) {
    // The input is a function of game time, so runs with other frame lengths see the same one;
    // its switches fall on frame boundaries of every length compared.
    const double at = t + 1e-9;
    // t is a sum of rounded frame lengths and may reach 12 as slightly less; without the
    // nanosecond added above, one run could switch a frame later than another. The plan is full
    // throttle to 12 s, rolling to 16 s, then half braking, with steering changes at 3, 6, 10 and
    // 15 s.
    float throttle = at < 12 ? 1.f : (at < 16 ? 0.f : -0.5f);
    float steer = at < 3 ? 0.f : (at < 6 ? 0.4f : (at < 10 ? -0.5f : (at < 15 ? 0.2f : 1.f)));
    truck->HoldInput(throttle, steer);
    eng.RunFrame(dt);
    t += dt;
  }
  return {go->transform().position(), go->transform().rotation(), truck->speed};
}

std::vector<double> Uniform(double frame, double seconds) {
  return std::vector<double>(static_cast<std::size_t>(std::lround(seconds / frame)), frame);
}

TEST(VehicleModel, SameInputsAndFramesGiveTheSamePose) {
  std::vector<double> frames;
  // Mixes frames of 1/25, 1/90 and 1/60 s, about 22 s in all, so the drive gets through each phase
  // of the plan. The poses must then match exactly, not just closely.
  for (int i = 0; i < 1200; ++i) frames.push_back((i % 7 == 0) ? 1.0 / 25 : (i % 3 == 0 ? 1.0 / 90 : 1.0 / 60));
  Pose a = Drive(frames), b = Drive(frames);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(a.speed, b.speed);
  // Two trucks that stayed at the origin would match as well.
  EXPECT_GT(glm::length(a.position), 50) << "the drive went somewhere";
}

TEST(VehicleModel, FrameLengthChangesTheLineOnlySlightly) {
  // The reference runs at 120 frames a second, and the other lengths are 2, 4 and 6 times as long.
  // Since the input switches at the same moments in all four runs, what differs is the size of the
  // model's steps.
  Pose fine = Drive(Uniform(1.0 / 120, 20));
  for (double frame : {1.0 / 60, 1.0 / 30, 1.0 / 20}) {
    Pose coarse = Drive(Uniform(frame, 20));
    Vector3 d = coarse.position - fine.position;
    EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), 0.25) << "frame 1/" << std::lround(1 / frame);
    EXPECT_NEAR(engine::DeltaAngle(engine::Heading(coarse.rotation), engine::Heading(fine.rotation)), 0, 0.5);
    EXPECT_NEAR(coarse.speed, fine.speed, 0.1);
  }
}

struct IgnoredThrottleCase {
  const char* name;
  bool canControl;
  bool engineRunning;
};

TEST_F(VehicleTest, ThrottleAndSteeringIgnoredWithoutControlOrEngine) {
  const IgnoredThrottleCase cases[] = {{"no control", false, true}, {"engine off", true, false}, {"neither", false, false}};
  for (const auto& c : cases) {
    rigidbody->Teleport({0, 0, 0}, engine::Identity());
    truck->canControl = true;
    truck->engineRunning = true;
    // Both flags are set again first, so that the truck can gain speed before the case takes one
    // or both away. The wheels are straight here and must still be straight after a second of full
    // steer input.
    truck->HoldInput(1, 0);
    Seconds(4);
    const float v0 = truck->forwardSpeed();
    truck->canControl = c.canControl;
    truck->engineRunning = c.engineRunning;
    truck->HoldInput(1, 1);
    Seconds(1);
    EXPECT_NEAR(truck->forwardSpeed(), v0 - truck->rollingDeceleration, 1e-3) << c.name << ": rolls out";
    EXPECT_EQ(truck->steerAngle(), 0) << c.name;
    // Also leaves the truck standing for the next case.
    Seconds(20);
    EXPECT_EQ(truck->forwardSpeed(), 0) << c.name;
  }
}

TEST_F(VehicleTest, KinematicOrMissingBodyKeepsTheTruckWhereItIs) {
  Running();
  // With a kinematic body the truck stays put and its speed reads 0 instead of building up unseen.
  // The input remains held, so it takes effect once the body is dynamic again.
  rigidbody->isKinematic = true;
  truck->HoldInput(1, 1);
  Seconds(2);
  EXPECT_EQ(position(), Vector3(0, 0, 0));
  EXPECT_EQ(truck->speed, 0);

  rigidbody->isKinematic = false;
  Seconds(1);
  EXPECT_GT(position().z, 0) << "dynamic again, it drives";

  engine.Destroy(rigidbody);
  // Gives the removal a frame to take effect; from then on there is no body, and the transform
  // must be left alone.
  Frames(1);
  const Vector3 at = position();
  Seconds(1);
  EXPECT_EQ(position(), at);
}

TEST_F(VehicleTest, SetInputLastsOneStepHeldInputLastsUntilReleased) {
  Running();
  truck->SetInput(1, 0);
  // The value can be read until the next step uses it up, and then falls back to 0, so a caller
  // that stops feeding the truck does not leave the throttle open.
  EXPECT_EQ(truck->throttleInput(), 1);
  Frames(1);
  const float afterOne = truck->forwardSpeed();
  EXPECT_GT(afterOne, 0);
  EXPECT_EQ(truck->throttleInput(), 0) << "consumed";
  Frames(1);
  EXPECT_LT(truck->forwardSpeed(), afterOne) << "nothing fed this frame: rolling";

  truck->HoldInput(1, 0.5f);
  EXPECT_TRUE(truck->inputHeld());
  // Has no effect while input is held, so a held drive is not disturbed by controls that keep
  // feeding.
  truck->SetInput(-1, -1);
  Seconds(1);
  EXPECT_EQ(truck->throttleInput(), 1) << "held input wins over per-frame input";
  EXPECT_EQ(truck->steerInput(), 0.5f);
  EXPECT_GT(truck->forwardSpeed(), 2);

  truck->ReleaseHeldInput();
  EXPECT_FALSE(truck->inputHeld());
  const float v = truck->forwardSpeed();
  Frames(1);
  EXPECT_LT(truck->forwardSpeed(), v);
}

// Gears, horn, wipers, state --------------------------------------------------------------------

TEST_F(VehicleTest, GearChangeTakesItsTimeAndSetsTheDirection) {
  Frames(1);
  truck->gearChangeTime = 0.5f;
  truck->StartGearChange(-1);
  // 0.5 s are 30 frames: after 29 gear and direction are untouched, and the 30th sets both
  // together. Reverse gives direction 1, a forward gear 0.
  Frames(29);
  EXPECT_EQ(truck->currentGear, 0);
  EXPECT_EQ(truck->direction, 0);
  Frames(1);
  EXPECT_EQ(truck->currentGear, -1);
  EXPECT_EQ(truck->direction, 1);

  // The method can also be reached by its name, here as a direct call and below as a message to
  // the object. The ASSERT shows that the name was found.
  ASSERT_TRUE(engine.CallMethod(*truck, "ChangingGear", 2));
  Seconds(0.25);
  engine.SendMessage(*truckObject, "ChangingGear", 1);  // restarts the change
  // This ends 0.65 s after the first call and 0.4 s after the second. Had the first change kept
  // running, gear 2 would have come at 0.5 s; with the time starting anew, gear 1 comes 0.5 s
  // after the message.
  Seconds(0.4);
  EXPECT_EQ(truck->currentGear, -1) << "the restarted change is not over yet";
  Seconds(0.1);
  EXPECT_EQ(truck->currentGear, 1);
  EXPECT_EQ(truck->direction, 0);
  Seconds(1);
  EXPECT_EQ(truck->currentGear, 1) << "the replaced change never lands";
}

TEST_F(VehicleTest, HornClunkWipersAndInteriorView) {
  truck->hornSound = Sound("horn");
  truck->clunkSound = Sound("clunk");
  truck->wiperSound = Sound("wiper");
  auto* anim = truckObject->AddComponent<engine::Animation>();
  anim->clips.push_back({"wiper", 1, true, {}});
  truck->wiperAnimation = anim;
  Frames(1);

  truck->SetHorn(true);
  EXPECT_TRUE(truck->hornSound->isPlaying());
  EXPECT_TRUE(truck->hornSound->loop);
  Seconds(3);
  EXPECT_TRUE(truck->hornSound->isPlaying()) << "held, it keeps sounding";
  truck->SetHorn(false);
  EXPECT_FALSE(truck->hornSound->isPlaying());

  truck->PlayClunk();
  EXPECT_EQ(truck->clunkSound->playCount(), 1);

  truck->SetWipers(true);
  EXPECT_TRUE(truck->wipersOn);
  EXPECT_TRUE(anim->IsPlaying("wiper"));
  EXPECT_TRUE(truck->wiperSound->isPlaying());
  truck->SetWipers(false);
  EXPECT_FALSE(truck->wipersOn);
  EXPECT_FALSE(anim->isPlaying());
  EXPECT_FALSE(truck->wiperSound->isPlaying());

  truck->SetInteriorView(true);
  EXPECT_TRUE(truck->interiorView);

  // This controller is given no sources and no animation, so the calls must cope with having
  // nothing to play.
  auto* bare = Make("Bare")->AddComponent<VehicleController>();
  bare->SetHorn(true);
  bare->PlayClunk();
  bare->SetWipers(true);
  EXPECT_TRUE(bare->wipersOn) << "without sounds or animation the state still changes";
}

// Takes down the names of the fields an object reports and leaves the values alone. Plain fields
// arrive through the overload for their type, enums and references through calls of their own, so
// each kind needs its override here to be recorded.
class FieldNames final : public engine::FieldVisitor {
 public:
  Entries names;
  void Visit(std::string_view n, bool&) override { names.emplace_back(n); }
  void Visit(std::string_view n, int&) override { names.emplace_back(n); }
  void Visit(std::string_view n, float&) override { names.emplace_back(n); }
  void VisitEnum(std::string_view n, engine::EnumField&) override { names.emplace_back(n); }
  void VisitRef(std::string_view n, engine::RefField&) override { names.emplace_back(n); }
};

TEST_F(VehicleTest, StateIsReflectedUnderItsNames) {
  FieldNames v;
  truck->Reflect(v);
  // Checks presence only, so an added field does not break the test while a renamed one does.
  for (const char* name :
       {"canControl", "engineRunning", "engineStarting", "speed", "fuel", "odometer", "lowBeam", "highBeam",
        "indicators", "wipersOn", "direction", "semiAutomaticGear", "currentGear", "interiorView", "maxSpeed",
        "maxReverseSpeed", "acceleration", "brakeDeceleration", "rollingDeceleration", "wheelBase", "maxSteerAngle",
        "steerSpeed", "gearChangeTime", "starterSound", "engineOffSound", "engineSound", "hornSound", "wiperSound",
        "clunkSound", "wiperAnimation"})
    EXPECT_NE(std::find(v.names.begin(), v.names.end(), name), v.names.end()) << name;

  // The value passed only selects the enum's table by its type. The numbers are fixed as well as
  // the names: Right is 1 and Left 2, so a change of order would fail.
  const engine::EnumInfo& info = engine::EnumInfoOf(engine::IndicatorState{});
  EXPECT_EQ(info.NameOf(0), "Off");
  EXPECT_EQ(info.NameOf(1), "Right");
  EXPECT_EQ(info.NameOf(2), "Left");
  EXPECT_EQ(info.NameOf(3), "All");
  EXPECT_EQ(info.ValueOf("All"), 3);
}

// The dashboard is not handed a truck; it finds the one set by SetPlayer, even when that happens
// after its creation. Without a player its getters fall back to null, false and 0.
TEST_F(VehicleTest, DashboardReadsThePlayerTruckAndIsSafeWithoutOne) {
  auto* dash = Make("Hud")->AddComponent<engine::VehicleDashboard>();
  EXPECT_EQ(dash->vehicle(), nullptr);
  EXPECT_FALSE(dash->engineRunning());
  EXPECT_FALSE(dash->engineStarting());
  EXPECT_EQ(dash->fuel(), 0);
  EXPECT_EQ(dash->speed(), 0);

  VehicleController::SetPlayer(truck);
  truck->fuel = 0.25f;
  Frames(1);
  truck->StartEngine();
  EXPECT_EQ(dash->vehicle(), truck);
  EXPECT_TRUE(dash->engineStarting());
  EXPECT_EQ(dash->fuel(), 0.25f);
  Seconds(1);
  EXPECT_TRUE(dash->engineRunning());

  // The player pointer is static and outlives the truck. It has to read null once the truck is
  // gone, or the dashboard would reach into a destroyed object.
  engine.Destroy(truckObject);
  Frames(1);
  EXPECT_EQ(VehicleController::Player(), nullptr) << "a destroyed truck is no player";
  EXPECT_FALSE(dash->engineRunning());
}

// Touch controls ----------------------------------------------------------------------------------

class FixedWheel final : public engine::SteeringInput {
  ENGINE_TYPE(FixedWheel, engine::SteeringInput)

 public:
  float value = 0;
  float SteeringValue() const override { return value; }
};
ENGINE_DEFINE_TYPE(FixedWheel)

class TouchControlsTest : public VehicleTest {
 protected:
  TouchControlsTest() {
    // These settings are static and shared by the tests in the program, so their values are saved
    // before a test changes them and put back in the destructor.
    savedWheel_ = engine::VehicleSettings::useSteeringWheel;
    savedTilt_ = engine::VehicleSettings::useAccelerometer;
    GameObject* ui = Make("Controls");
    controls = ui->AddComponent<engine::TouchDrivingControls>();
    controls->gasPedal = Button("Gas", ui);
    controls->brakePedal = Button("Brake", ui);
    controls->leftArrow = Button("Left", ui);
    controls->rightArrow = Button("Right", ui);
    wheel = Make("Wheel", ui)->AddComponent<FixedWheel>();
    controls->steeringWheel = &wheel->gameObject();
    // The controls take the wheel as an object and as the component that yields the value.
    // Clearing this second one alone is enough to end the steering, as SteeringWheelMode shows.
    controls->steeringSource = wheel;
    VehicleController::SetPlayer(truck);
  }
  ~TouchControlsTest() override {
    engine::VehicleSettings::useSteeringWheel = savedWheel_;
    engine::VehicleSettings::useAccelerometer = savedTilt_;
  }
  GameObject* Button(const char* name, GameObject* parent) {
    GameObject* go = Make(name, parent);
    go->AddComponent<engine::PedalButton>();
    return go;
  }
  // Sends the message instead of writing pressed, so PedalButton's own handling is part of the
  // test.
  void Press(const engine::Ref<GameObject>& button, bool down) { engine.SendMessage(*button, "OnPress", down); }
  // The wheel flag comes first: true means the wheel whatever tilt says, false with tilt means
  // tilt, and both false mean the arrows.
  void Mode(bool steeringWheel, bool tilt) {
    engine::VehicleSettings::useSteeringWheel = steeringWheel;
    engine::VehicleSettings::useAccelerometer = tilt;
  }

  engine::TouchDrivingControls* controls;
  FixedWheel* wheel;

 private:
  bool savedWheel_, savedTilt_;
};

TEST_F(TouchControlsTest, PedalsFeedTheThrottleEveryFrame) {
  Mode(true, false);
  struct Case {
    bool gas, brake;
    float throttle;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, -1}, {true, true, -1}};
  // With both pedals down the brake wins: the result is -1, not the sum 0.
  for (const auto& c : cases) {
    Press(controls->gasPedal, c.gas);
    Press(controls->brakePedal, c.brake);
    Frames(1);
    EXPECT_EQ(truck->throttleInput(), c.throttle) << "gas " << c.gas << " brake " << c.brake;
  }
  // The last case left the gas pressed, so there is something to release.
  controls->gasPedal->SetActive(false);
  EXPECT_FALSE(controls->gasPedal->GetComponent<engine::PedalButton>()->pressed) << "a hidden pedal is released";
}

TEST_F(TouchControlsTest, SteeringWheelMode) {
  Mode(true, true);  // the wheel wins over tilt
  // This tilt alone would steer fully right while the wheel points left, so a wrong source or a
  // mix of both would show in the sign or the size.
  engine.input().acceleration = {0.9f, 0, 0};
  wheel->value = -0.4f;
  Frames(1);
  EXPECT_EQ(truck->steerInput(), -0.4f);
  controls->steeringSource = nullptr;
  Frames(1);
  EXPECT_EQ(truck->steerInput(), 0) << "no wheel, no steering";
}

TEST_F(TouchControlsTest, TiltMode) {
  Mode(false, true);
  struct Case {
    float tilt, steer;
  } cases[] = {{0.2f, 0.3f}, {-0.4f, -0.6f}, {0.9f, 1}, {-2, -1}, {0, 0}};
  // Tilt is multiplied by 1.5 and then limited to the range from -1 to 1: 0.2 gives 0.3 and -0.4
  // gives -0.6, while 0.9 would give 1.35 and ends at 1.
  for (const auto& c : cases) {
    engine.input().acceleration = {c.tilt, 0, -1};
    Frames(1);
    EXPECT_NEAR(truck->steerInput(), c.steer, 1e-6) << "tilt " << c.tilt;
  }
}

// The arrows set a target of 1, -1 or 0, and the steering moves there at two units a second. From
// 0.5, half a second of left ends at 0.5 - 1 = -0.5. With both arrows down the target is 0,
// reached after another 0.25 s.
TEST_F(TouchControlsTest, ArrowModeEasesTheSteeringInAndOut) {
  Mode(false, false);
  Press(controls->rightArrow, true);
  Seconds(0.25);
  EXPECT_NEAR(truck->steerInput(), 0.5f, 1e-4) << "two units per second";
  Seconds(1);
  EXPECT_EQ(truck->steerInput(), 1);
  Press(controls->rightArrow, false);
  Seconds(0.25);
  EXPECT_NEAR(truck->steerInput(), 0.5f, 1e-4) << "released, it eases back";
  Press(controls->leftArrow, true);
  Seconds(0.5);
  EXPECT_NEAR(truck->steerInput(), -0.5f, 1e-4);
  Press(controls->rightArrow, true);
  Seconds(1);
  EXPECT_NEAR(truck->steerInput(), 0, 1e-4) << "both arrows cancel";
}

TEST_F(TouchControlsTest, HeldInputOrNoTruckLeavesTheControlsIdle) {
  Mode(true, false);
  wheel->value = 1;
  Press(controls->gasPedal, true);
  // Held input and the controls now disagree on both axes, so the values show which of them the
  // truck follows.
  truck->HoldInput(-0.5f, 0.25f);
  Frames(3);
  EXPECT_EQ(truck->throttleInput(), -0.5f);
  EXPECT_EQ(truck->steerInput(), 0.25f);

  // Both calls come before the next frame, so the controls find no player to feed although the gas
  // is still pressed.
  truck->ReleaseHeldInput();
  VehicleController::SetPlayer(nullptr);
  Frames(1);
  EXPECT_EQ(truck->throttleInput(), 0) << "the controls feed only the player truck";
}

// Follows the whole path: a press and a wheel value become input for the player truck, and the
// running engine turns that into motion. After five seconds of braking the speed must be exactly
// 0, with no drift into reverse.
TEST_F(TouchControlsTest, TouchControlsDriveThePlayerTruck) {
  Mode(true, false);
  Running();
  Press(controls->gasPedal, true);
  wheel->value = 0.5f;
  Seconds(5);
  EXPECT_GT(truck->speed, 20);
  EXPECT_GT(position().x, 0) << "steered right";
  Press(controls->gasPedal, false);
  Press(controls->brakePedal, true);
  Seconds(5);
  EXPECT_EQ(truck->speed, 0);
}

}  // namespace
}  // namespace vehicletest
