#pragma once
// The vehicle package's truck controller: engine with its start and stop sequences, lights,
// indicators, gears, wipers, horn, interior view and sounds, and a deterministic driving model
// (a kinematic bicycle model on the ground plane) that moves the truck's transform in the physics
// phase while its rigid body is dynamic. The model lives inside this class so that a physics
// engine could replace it without touching callers.
//
// The world is solid for the truck and its coupled trailer: every sub-step, the physics module
// places the rig's blocking colliders at the new pose and pushes them out of what they meet. The
// push slides the truck along the surface, and the speed it had into the surface is lost (head on,
// all of it), a part of it again as scraping; a glancing hit also turns the truck along the
// surface. Each step's strongest contact is reported as an impact.
//
// The game adds its own rules (fuel, odometer, HUD hooks) through VehicleHooks.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/Events.h"
#include "engine/Routine.h"
#include "engine/physics/Physics.h"

namespace engine {

class Animation;
class VehicleController;

/// A contact of a truck's rig with the world.
struct VehicleImpact {
  float strength = 0;         // m/s: the speed the rig had into the surface (0 for a resting touch)
  Vector3 normal{0, 0, 0};    // out of the surface, on the ground plane
  Collider* piece = nullptr;  // the rig's collider that met it
  Collider* obstacle = nullptr;
};

enum class IndicatorState { Off = 0, Right = 1, Left = 2, All = 3 };
const EnumInfo& EnumInfoOf(IndicatorState);

/// The game's additions to every truck. Installed once with VehicleController::SetHooks; without
/// hooks the controller runs alone (a truck outside a level).
class VehicleHooks {
 public:
  virtual ~VehicleHooks() = default;
  /// In the controller's Start, before its first frame.
  virtual void OnControllerStart(VehicleController&) {}
  /// At the start of the engine-start sequence, after the engine-off sound was stopped and
  /// before the starter runs.
  virtual void OnEngineStartRequested(VehicleController&) {}
  /// In the engine-stop sequence, after the engine was marked not running, before the
  /// engine-off sound.
  virtual void OnEngineStopped(VehicleController&) {}
  /// Every frame, first thing in the controller's Update.
  virtual void OnUpdate(VehicleController&) {}
  /// After a physics step in which the rig hit something (see VehicleController::impacted): the
  /// place for the game's feedback, such as a vibration.
  virtual void OnImpact(VehicleController&, const VehicleImpact&) {}
};

/// A frame cut into steps of the driving model, each at most 1/60 s, so that a slow device drives
/// the same line as a fast one (a frame of 1/60 s, which arrives in float a hair longer, stays
/// one step); the truck's model and its trailer's cut alike. Kept for the frame length it was
/// worked out for: most frames are as long as the last.
class ModelSteps {
 public:
  void Take(double dt) {
    if (taken_ && SameBits(dt, for_)) return;
    count_ = std::max(1, static_cast<int>(std::ceil(dt / kMaxStep - 1e-3)));
    length_ = dt / count_;
    for_ = dt;
    taken_ = true;
  }
  int count() const { return count_; }
  double length() const { return length_; }

 private:
  static constexpr double kMaxStep = 1.0 / 60.0;
  double for_ = 0, length_ = 0;
  int count_ = 1;
  bool taken_ = false;
};

class VehicleController : public Behaviour {
  ENGINE_TYPE(VehicleController, Behaviour)

 public:
  // State the game reads (reflected under these names).
  bool canControl = true;
  bool engineRunning = false;
  bool engineStarting = false;
  float speed = 0;     // km/h, never negative
  float fuel = 1;      // 0 (empty) to 1 (full)
  float odometer = 0;  // km
  bool lowBeam = false;
  bool highBeam = false;
  IndicatorState indicators = IndicatorState::Off;
  bool wipersOn = false;
  int direction = 0;   // 0 forward, 1 reverse
  bool semiAutomaticGear = false;
  int currentGear = 0;  // -1 reverse, 0 first, ...
  bool interiorView = false;

  // Driving model (editor values).
  float maxSpeed = 90;          // km/h in forward gears
  float maxReverseSpeed = 20;   // km/h
  float acceleration = 2.5f;    // m/s² at standstill, falling towards top speed
  float brakeDeceleration = 7;  // m/s²
  float rollingDeceleration = 0.6f;  // m/s² with no pedal
  float wheelBase = 4.2f;       // m, front axle to the origin (the rear axle and coupling point)
  float maxSteerAngle = 35;     // degrees at the front wheels
  float steerSpeed = 90;        // degrees per second the front wheels turn
  float gearChangeTime = 0.3f;  // seconds the gear-change routine takes

  // Sounds and the wiper animation (editor values).
  Ref<AudioSource> starterSound, engineOffSound, engineSound, hornSound, wiperSound, clunkSound;
  Ref<Animation> wiperAnimation;

  /// The truck the player drives, once the game has spawned it (read by the package's lights,
  /// touch controls, trailer controller and dashboard reader at their set-up).
  static VehicleController* Player();
  static void SetPlayer(VehicleController* truck);
  static void SetHooks(VehicleHooks* hooks);
  static VehicleHooks* Hooks();

  /// Running and not starting: stop; neither running nor starting: start; starting: nothing.
  void ToggleEngine();
  /// Start and stop sequences as the toggle runs them (routines of this controller).
  void StartEngine();
  void StopEngine();

  /// Pedal and steering input for this frame, each -1 to 1: throttle above 0 drives in the gear's
  /// direction, below 0 brakes; steer above 0 turns right. Ignored while control is disabled or
  /// the engine is not running (the truck then rolls out).
  void SetInput(float throttle, float steer);
  /// Holds throttle and steering until changed, in place of the touch controls (the automation
  /// driver and the autopilot drive with it).
  void HoldInput(float throttle, float steer);
  void ReleaseHeldInput();
  bool inputHeld() const { return held_; }
  float throttleInput() const { return throttle_; }
  float steerInput() const { return steer_; }
  /// Signed speed along the truck's forward axis, m/s.
  float forwardSpeed() const { return velocity_; }
  /// Current front-wheel angle in degrees.
  float steerAngle() const { return steerAngle_; }
  /// tan of the front-wheel angle: the yaw rate per metre travelled, times the wheel base.
  double steerSlope() const;

  /// The gear-change routine: after gearChangeTime, currentGear = gear and direction follows
  /// (1 for gear -1, else 0). Callable by name as "ChangingGear" with an int.
  Routine ChangingGear(int gear);
  void StartGearChange(int gear);

  void SetHorn(bool on);
  void PlayClunk();
  /// Cab interior and interior engine sounds on or off.
  void SetInteriorView(bool interior);
  void SetWipers(bool on);

  Rigidbody* body() const;

  /// Impacts at least this strong (m/s into the surface) are raised; below it the rig rests on
  /// or scrapes along what it touches.
  static constexpr float kImpactThreshold = 0.5f;
  /// Raised after a step in which the rig hit something at least kImpactThreshold hard, with the
  /// strongest contact of the step; the hooks' OnImpact is called first. Subscribers attach
  /// while enabled (the chase camera shakes with it).
  StaticEvent<VehicleController&, const VehicleImpact&> impacted;
  /// The strongest contact of the last step (strength 0 and no obstacle without one).
  const VehicleImpact& lastContact() const { return lastContact_; }
  /// Steps in which the rig touched something, resting contacts included, since creation.
  long contactSteps() const { return contactSteps_; }
  /// The rig met the world beyond what the truck's own step saw (the coupled trailer swinging
  /// into a wall): the truck stops, and the contact is reported as the truck's.
  void StopRig(const VehicleImpact& impact);

  static void Describe(TypeBuilder<VehicleController>& t);
  void Awake() override;
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  /// A start sequence cut short by deactivation leaves the engine not starting, so that the
  /// toggle works again once the truck is back.
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  Routine EngineStartSequence();
  Routine EngineStopSequence();
  /// One integration step of the driving model over `h` seconds.
  void Integrate(double h, float throttle, float steer);
  /// Frees the rig from what the step's pose put it into, and takes the speed into the surface.
  void Collide(PhysicsModule& physics);
  /// Keeps the step's strongest contact and reports it.
  void Touch(const VehicleImpact& impact);
  void ReportContact();

  float throttle_ = 0, steer_ = 0;
  float engineNoteVolume_ = -1;  // the scene's volume for the engine note, taken at first use
  float relayClock_ = 0.4f;      // seconds since the flasher relay last ticked
  float heldThrottle_ = 0, heldSteer_ = 0;
  bool held_ = false;
  float velocity_ = 0;  // m/s along forward
  float steerAngle_ = 0;
  RoutineHandle engineSequence_, gearChange_;
  // The ground-plane pose is kept here in double between steps, so that it does not pick up the
  // rounding of the transform every step; it is read back when something else moved the truck.
  double heading_ = 0;  // degrees
  double x_ = 0, z_ = 0;
  Vector3 writtenPosition_{0, 0, 0};
  Quaternion writtenRotation_{1, 0, 0, 0};
  bool poseKnown_ = false;
  // The wheel angle's tangent and the heading's sine and cosine, kept with the bits they were
  // taken for: the wheels hold their angle and the truck its heading for long stretches.
  mutable float slopeFor_ = 0;
  mutable double slope_ = 0;
  double turnFor_ = 0, turnSin_ = 0, turnCos_ = 1;
  // The turn written to the transform, with the heading (in float) it was taken for.
  Quaternion facing_{1, 0, 0, 0};
  float facingFor_ = 0;
  bool facingTaken_ = false;
  // The local rotation that setting the turn on the transform (a root) left, while the turn is
  // the same.
  Quaternion facingLocal_{1, 0, 0, 0};
  bool facingLeft_ = false;
  void Turn(double& sine, double& cosine);
  ModelSteps steps_;
  HullSource hullSource_;
  std::vector<HullPiece> hull_;  // the rig's blocking pieces, taken at the start of each step
  PhysicsModule* physics_ = nullptr;
  // The rigid body as last looked up, kept while the engine's hierarchy stays as it was and no
  // destroy is pending.
  Rigidbody* body_ = nullptr;
  std::uint64_t bodyLookedUp_ = 0;
  bool bodyLooked_ = false;
  VehicleImpact stepContact_, lastContact_;
  bool touched_ = false;
  long contactSteps_ = 0;
};

/// The package's dashboard reader on the HUD: the player truck's engine state and fuel level.
class VehicleDashboard final : public Behaviour {
  ENGINE_TYPE(VehicleDashboard, Behaviour)

 public:
  bool engineRunning() const;
  bool engineStarting() const;
  float fuel() const;
  float speed() const;
  VehicleController* vehicle() const;
};

/// Package-wide settings of the touch controls.
struct VehicleSettings {
  static inline bool useSteeringWheel = true;
  static inline bool useAccelerometer = false;
};

/// A source of steering input in [-1, 1] (the game's on-screen steering wheel).
class SteeringInput : public Behaviour {
  ENGINE_TYPE(SteeringInput, Behaviour)

 public:
  virtual float SteeringValue() const = 0;
};

/// The touch driving controls: gas and brake pedals, left and right arrows, the steering wheel
/// and tilt. Every frame it feeds the player truck's input, unless that input is held.
/// Bound in the scene: the pedal and arrow objects send OnPress to their own PedalButton.
class TouchDrivingControls final : public Behaviour {
  ENGINE_TYPE(TouchDrivingControls, Behaviour)

 public:
  Ref<GameObject> gasPedal, brakePedal, leftArrow, rightArrow, steeringWheel;
  Ref<SteeringInput> steeringSource;
  float arrowSteerSpeed = 2;  // input units per second the arrows move the steering
  float tiltSensitivity = 1.5f;

  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  float arrowSteer_ = 0;
};

/// A pedal or arrow: pressed while a touch holds it.
class PedalButton final : public Behaviour {
  ENGINE_TYPE(PedalButton, Behaviour)

 public:
  bool pressed = false;
  void OnPress(bool isPressed) { pressed = isPressed; }
  void OnDisable() override { pressed = false; }
  static void Describe(TypeBuilder<PedalButton>& t);
  void Reflect(FieldVisitor& v) override;
};

}  // namespace engine
