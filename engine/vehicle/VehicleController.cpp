#include "engine/vehicle/VehicleController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "engine/Transform.h"
#include "engine/render/Animation.h"

namespace engine {

ENGINE_DEFINE_TYPE(VehicleController)
ENGINE_DEFINE_TYPE(VehicleDashboard)
ENGINE_DEFINE_TYPE(SteeringInput)
ENGINE_DEFINE_TYPE(TouchDrivingControls)
ENGINE_DEFINE_TYPE(PedalButton)

namespace {

Ref<VehicleController> gPlayer;
VehicleHooks* gHooks = nullptr;

constexpr double kKmhPerMs = 3.6;
constexpr double kPi = 3.14159265358979323846;
// Of the speed into a surface, this much more is lost from the speed along it.
constexpr double kScrape = 0.2;
// Hits flatter than this (the sine of 45 degrees between the heading and the surface) turn the
// truck along the surface; steeper ones stop it.
constexpr double kGlance = 0.7071;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

double MoveTowards(double value, double target, double maxDelta) {
  if (value < target) return std::min(value + maxDelta, target);
  return std::max(value - maxDelta, target);
}

}  // namespace

const EnumInfo& EnumInfoOf(IndicatorState) {
  static const EnumInfo info{"IndicatorState", {{0, "Off"}, {1, "Right"}, {2, "Left"}, {3, "All"}}};
  return info;
}

// Statics ---------------------------------------------------------------------------------------

VehicleController* VehicleController::Player() { return gPlayer.get(); }
void VehicleController::SetPlayer(VehicleController* truck) { gPlayer = Ref<VehicleController>(truck); }
void VehicleController::SetHooks(VehicleHooks* hooks) { gHooks = hooks; }
VehicleHooks* VehicleController::Hooks() { return gHooks; }

void VehicleController::Describe(TypeBuilder<VehicleController>& t) {
  // The method's own signature returns a routine; callers by name start it through this.
  t.Method("ChangingGear", &VehicleController::StartGearChange);
  t.Method("ToggleEngine", &VehicleController::ToggleEngine);
  t.Method("StartEngine", &VehicleController::StartEngine);
  t.Method("StopEngine", &VehicleController::StopEngine);
  t.Method("PlayClunk", &VehicleController::PlayClunk);
  t.Method("SetHorn", &VehicleController::SetHorn);
  t.Method("SetWipers", &VehicleController::SetWipers);
  t.Method("SetInteriorView", &VehicleController::SetInteriorView);
}

// Lifecycle -------------------------------------------------------------------------------------

void VehicleController::Awake() { poseKnown_ = false; }

void VehicleController::Start() {
  if (VehicleHooks* h = Hooks()) h->OnControllerStart(*this);
}

void VehicleController::Update() {
  if (VehicleHooks* h = Hooks()) h->OnUpdate(*this);
  // The engine note: pitch rises with the road speed and a little with the pedal; loudness
  // follows the pedal, from the scene's volume at idle.
  if (AudioSource* note = engineSound.get()) {
    if (engineNoteVolume_ < 0) engineNoteVolume_ = note->volume;
    const float load = std::min(1.f, std::abs(throttle_));
    const float pace = maxSpeed > 0 ? std::min(1.f, speed / maxSpeed) : 0.f;
    note->pitch = 0.8f + 1.4f * pace + 0.15f * load;
    note->volume = engineNoteVolume_ * (0.6f + 0.4f * load);
  }
  // The flasher relay ticks at each change of the lamps (the first at once), on the cab's
  // source for short sounds; the hazard lights have a relay of their own.
  constexpr float kRelayTick = 0.4f;
  if (indicators == IndicatorState::Off || !clunkSound) {
    relayClock_ = kRelayTick;
  } else if ((relayClock_ += Time::deltaTime()) >= kRelayTick) {
    relayClock_ = std::fmod(relayClock_, kRelayTick);
    clunkSound->PlayOneShot(Engine::Current().audio().Clip(indicators == IndicatorState::All ? "hazard" : "indicator"));
  }
}

void VehicleController::OnDisable() {
  // Routines end with the object's deactivation (not with disabling the behaviour alone); a
  // start sequence ended that way would leave engineStarting set for good, and the toggle would
  // never act again.
  if (engineSequence_.done()) engineStarting = false;
}

Rigidbody* VehicleController::body() const { return gameObject().GetComponent<Rigidbody>(); }

// Engine ----------------------------------------------------------------------------------------

void VehicleController::ToggleEngine() {
  if (engineStarting) return;
  if (engineRunning)
    StopEngine();
  else
    StartEngine();
}

void VehicleController::StartEngine() {
  StopCoroutine(engineSequence_);
  engineSequence_ = StartCoroutine(EngineStartSequence());
}

void VehicleController::StopEngine() {
  // A stop in the middle of a start cancels it; the start would otherwise mark the engine
  // running again after the stop.
  if (!engineSequence_.done()) StopCoroutine(engineSequence_);
  engineStarting = false;
  engineSequence_ = StartCoroutine(EngineStopSequence());
}

Routine VehicleController::EngineStartSequence() {
  if (engineOffSound && engineOffSound->isPlaying()) engineOffSound->Stop();
  if (VehicleHooks* h = Hooks()) h->OnEngineStartRequested(*this);
  engineStarting = true;
  engineRunning = false;
  if (starterSound) starterSound->Play();
  co_await WaitForSeconds{1};
  engineRunning = true;
  if (engineSound) engineSound->Play();
  co_await WaitForSeconds{1};
  engineStarting = false;
}

Routine VehicleController::EngineStopSequence() {
  if (starterSound && starterSound->isPlaying()) starterSound->Stop();
  engineRunning = false;
  if (VehicleHooks* h = Hooks()) h->OnEngineStopped(*this);
  if (engineSound) engineSound->Stop();
  if (engineOffSound) engineOffSound->Play();
  co_await WaitForSeconds{1};
}

// Gears, horn, wipers ---------------------------------------------------------------------------

Routine VehicleController::ChangingGear(int gear) {
  co_await WaitForSeconds{gearChangeTime};
  currentGear = gear;
  direction = gear < 0 ? 1 : 0;
}

void VehicleController::StartGearChange(int gear) {
  if (!gearChange_.done()) StopCoroutine(gearChange_);
  gearChange_ = StartCoroutine(ChangingGear(gear));
}

void VehicleController::SetHorn(bool on) {
  if (!hornSound) return;
  if (on) {
    hornSound->loop = true;
    if (!hornSound->isPlaying()) hornSound->Play();
  } else {
    hornSound->Stop();
  }
}

void VehicleController::PlayClunk() {
  if (clunkSound) clunkSound->Play();
}

void VehicleController::SetInteriorView(bool interior) { interiorView = interior; }

void VehicleController::SetWipers(bool on) {
  wipersOn = on;
  if (wiperAnimation) {
    if (on)
      wiperAnimation->Play("wiper");
    else
      wiperAnimation->Stop("wiper");
  }
  if (wiperSound) {
    if (on && !wiperSound->isPlaying())
      wiperSound->Play();
    else if (!on)
      wiperSound->Stop();
  }
}

// Input -----------------------------------------------------------------------------------------

void VehicleController::SetInput(float throttle, float steer) {
  if (held_) return;
  throttle_ = Clamp(throttle, -1, 1);
  steer_ = Clamp(steer, -1, 1);
}

void VehicleController::HoldInput(float throttle, float steer) {
  held_ = true;
  heldThrottle_ = throttle_ = Clamp(throttle, -1, 1);
  heldSteer_ = steer_ = Clamp(steer, -1, 1);
}

void VehicleController::ReleaseHeldInput() {
  held_ = false;
  heldThrottle_ = heldSteer_ = 0;
  throttle_ = steer_ = 0;
}

// Driving model ---------------------------------------------------------------------------------

void VehicleController::FixedUpdate() {
  float throttle = held_ ? heldThrottle_ : throttle_;
  float steer = held_ ? heldSteer_ : steer_;
  // Per-frame input lasts one step: whoever feeds it does so every frame.
  if (!held_) throttle_ = steer_ = 0;

  const double dt = Time::deltaTime();
  const Engine& engine = gameObject().engine();
  if (!bodyLooked_ || bodyLookedUp_ != engine.structureVersion() || engine.destroysPending()) {
    body_ = body();
    bodyLookedUp_ = engine.structureVersion();
    bodyLooked_ = !engine.destroysPending();
  }
  Rigidbody* rb = body_;
  if (!rb || rb->isKinematic || !(dt > 0)) {
    if (rb && rb->isKinematic) {
      velocity_ = 0;
      speed = 0;
    }
    return;
  }
  if (!canControl || !engineRunning) throttle = steer = 0;

  Transform& tr = transform();
  Vector3 position = tr.position();
  Quaternion rotation = tr.rotation();
  if (!poseKnown_ || position != writtenPosition_ || rotation != writtenRotation_) {
    heading_ = Heading(rotation);
    x_ = position.x;
    z_ = position.z;
  }

  steps_.Take(dt);
  const int steps = steps_.count();
  const double h = steps_.length();
  // The engine's modules are set up with it, so the module found once stays.
  if (!physics_) physics_ = PhysicsModule::Of(gameObject().engine());
  PhysicsModule* physics = physics_;
  // The hull is taken at the step's first pose that has something solid near (the transform
  // stays where it is until the end of the step, so it is the same hull at any of them).
  hull_.clear();
  bool hullTaken = false;
  for (int i = 0; i < steps; ++i) {
    Integrate(h, throttle, steer);
    if (!physics || physics->ClearAround(tr, tr, hullSource_, x_, z_)) continue;
    if (!hullTaken) {
      physics->CollectHull(tr, hullSource_, hull_);
      hullTaken = true;
    }
    if (!hull_.empty()) Collide(*physics);
  }

  // The truck holds its heading while it drives straight: the turn is kept for the heading's bits.
  const float heading = static_cast<float>(heading_);
  if (!facingTaken_ || !SameBits(facingFor_, heading)) {
    facing_ = AngleAxis(heading, Vec3::up);
    facingFor_ = heading;
    facingTaken_ = true;
    facingLeft_ = false;
  }
  const Vector3 to{static_cast<float>(x_), position.y, static_cast<float>(z_)};
  // A root's rotation set from the same turn is the same local rotation again, which changes
  // nothing: while the transform still holds what the turn left, only the position is set.
  if (facingLeft_ && !tr.parent() && SameBits(tr.localRotation(), facingLocal_)) {
    tr.SetPosition(to);
  } else {
    tr.SetPositionAndRotation(to, facing_);
    facingLocal_ = tr.localRotation();
    facingLeft_ = !tr.parent();
  }
  writtenPosition_ = tr.position();
  writtenRotation_ = tr.rotation();
  poseKnown_ = true;
  speed = static_cast<float>(std::abs(velocity_) * kKmhPerMs);
  ReportContact();
}

void VehicleController::Collide(PhysicsModule& physics) {
  const HullContact contact = physics.Separate(transform(), hull_, x_, z_, heading_);
  if (!contact.hit) return;
  x_ += contact.push.x;
  z_ += contact.push.z;
  double sine, cosine;
  Turn(sine, cosine);
  // The truck moves along its forward axis only: what is left of its velocity once the part into
  // the surface is gone, taken along that axis again.
  const double facing = sine * contact.normal.x + cosine * contact.normal.z;
  const double into = -velocity_ * facing;
  VehicleImpact impact{0, contact.normal, contact.piece, contact.obstacle};
  if (into > 0) {
    impact.strength = static_cast<float>(into);
    double along;
    if (std::abs(facing) < kGlance) {
      // A glancing hit turns the truck along the surface, and it slides on with what it had
      // along it.
      const double tx = sine - facing * contact.normal.x, tz = cosine - facing * contact.normal.z;
      heading_ = WrapTurn(std::atan2(tx, tz) * 180.0 / kPi + 360.0);
      along = velocity_ * std::sqrt(1.0 - facing * facing);
    } else {
      along = velocity_ * (1.0 - facing * facing);
    }
    const double scrape = kScrape * into;
    along = along > 0 ? std::max(0.0, along - scrape) : std::min(0.0, along + scrape);
    velocity_ = static_cast<float>(along);
  }
  Touch(impact);
}

void VehicleController::Touch(const VehicleImpact& impact) {
  if (!touched_ || impact.strength > stepContact_.strength) stepContact_ = impact;
  touched_ = true;
}

void VehicleController::ReportContact() {
  lastContact_ = touched_ ? stepContact_ : VehicleImpact{};
  if (!touched_) return;
  touched_ = false;
  stepContact_ = {};
  ++contactSteps_;
  if (lastContact_.strength < kImpactThreshold) return;
  // Copied: a subscriber may move the truck again, and the next contact would overwrite it.
  const VehicleImpact impact = lastContact_;
  if (VehicleHooks* h = Hooks()) h->OnImpact(*this, impact);
  impacted.Invoke(*this, impact);
}

void VehicleController::StopRig(const VehicleImpact& impact) {
  VehicleImpact hit = impact;
  // The rig's own speed is what it had into the wall, whatever the caller measured.
  hit.strength = std::max(hit.strength, std::abs(velocity_));
  velocity_ = 0;
  speed = 0;
  Touch(hit);
  ReportContact();
}

void VehicleController::Integrate(double h, float throttle, float steer) {
  // Speeds are taken in the gear's direction: u > 0 moves the way the gear drives.
  const bool reverse = direction == 1;
  const double sign = reverse ? -1.0 : 1.0;
  const double vmax = std::max(0.0, static_cast<double>(reverse ? maxReverseSpeed : maxSpeed)) / kKmhPerMs;
  double u = sign * velocity_;

  if (throttle > 0) {
    if (u < 0) {
      // Rolling against the gear: the pedal brakes first and never pushes through standstill
      // in the same step.
      u = std::min(0.0, u + brakeDeceleration * throttle * h);
    } else if (vmax > 0) {
      double a = acceleration * throttle * (1.0 - u / vmax);
      u = u > vmax ? std::max(vmax, u + a * h) : std::min(vmax, u + a * h);
    } else {
      u = MoveTowards(u, 0, rollingDeceleration * h);
    }
  } else if (throttle < 0) {
    u = MoveTowards(u, 0, brakeDeceleration * -throttle * h);
  } else {
    u = MoveTowards(u, 0, rollingDeceleration * h);
  }
  velocity_ = static_cast<float>(sign * u);

  const double limit = std::abs(maxSteerAngle);
  const double target = std::clamp(static_cast<double>(steer) * maxSteerAngle, -limit, limit);
  steerAngle_ = static_cast<float>(MoveTowards(steerAngle_, target, std::abs(steerSpeed) * h));

  const double v = velocity_;
  if (wheelBase > 0) {
    double yawRate = v / wheelBase * steerSlope();  // rad/s
    heading_ += yawRate * h * 180.0 / kPi;
    heading_ = WrapTurn(heading_);
    if (heading_ < 0) heading_ += 360.0;
  }
  double sine, cosine;
  Turn(sine, cosine);
  x_ += sine * v * h;
  z_ += cosine * v * h;
}

double VehicleController::steerSlope() const {
  // Bits compared, so that 0 and -0 each keep their own tangent.
  if (!SameBits(slopeFor_, steerAngle_)) {
    slope_ = std::tan(steerAngle_ * kPi / 180.0);
    slopeFor_ = steerAngle_;
  }
  return slope_;
}

void VehicleController::Turn(double& sine, double& cosine) {
  if (!SameBits(turnFor_, heading_)) {
    const double rad = heading_ * kPi / 180.0;
    turnSin_ = std::sin(rad);
    turnCos_ = std::cos(rad);
    turnFor_ = heading_;
  }
  sine = turnSin_;
  cosine = turnCos_;
}

void VehicleController::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("canControl", canControl);
  v.Field("engineRunning", engineRunning);
  v.Field("engineStarting", engineStarting);
  v.Field("speed", speed);
  v.Field("fuel", fuel);
  v.Field("odometer", odometer);
  v.Field("lowBeam", lowBeam);
  v.Field("highBeam", highBeam);
  v.Field("indicators", indicators);
  v.Field("wipersOn", wipersOn);
  v.Field("direction", direction);
  v.Field("semiAutomaticGear", semiAutomaticGear);
  v.Field("currentGear", currentGear);
  v.Field("interiorView", interiorView);
  v.Field("maxSpeed", maxSpeed);
  v.Field("maxReverseSpeed", maxReverseSpeed);
  v.Field("acceleration", acceleration);
  v.Field("brakeDeceleration", brakeDeceleration);
  v.Field("rollingDeceleration", rollingDeceleration);
  v.Field("wheelBase", wheelBase);
  v.Field("maxSteerAngle", maxSteerAngle);
  v.Field("steerSpeed", steerSpeed);
  v.Field("gearChangeTime", gearChangeTime);
  v.Field("starterSound", starterSound);
  v.Field("engineOffSound", engineOffSound);
  v.Field("engineSound", engineSound);
  v.Field("hornSound", hornSound);
  v.Field("wiperSound", wiperSound);
  v.Field("clunkSound", clunkSound);
  v.Field("wiperAnimation", wiperAnimation);
}

// Dashboard -------------------------------------------------------------------------------------

VehicleController* VehicleDashboard::vehicle() const { return VehicleController::Player(); }
bool VehicleDashboard::engineRunning() const {
  VehicleController* v = vehicle();
  return v && v->engineRunning;
}
bool VehicleDashboard::engineStarting() const {
  VehicleController* v = vehicle();
  return v && v->engineStarting;
}
float VehicleDashboard::fuel() const {
  VehicleController* v = vehicle();
  return v ? v->fuel : 0.f;
}
float VehicleDashboard::speed() const {
  VehicleController* v = vehicle();
  return v ? v->speed : 0.f;
}

// Touch controls --------------------------------------------------------------------------------

namespace {
bool Pressed(const Ref<GameObject>& button) {
  GameObject* go = button.get();
  if (!go || !go->activeInHierarchy()) return false;
  PedalButton* pedal = go->GetComponent<PedalButton>();
  return pedal && pedal->pressed;
}
}  // namespace

void TouchDrivingControls::Update() {
  // Only the controls of the chosen steering mode are on screen: the wheel, or the arrows when
  // neither the wheel nor tilting steers.
  const bool arrows = !VehicleSettings::useSteeringWheel && !VehicleSettings::useAccelerometer;
  // SetActive leaves an object that is so already alone.
  auto show = [](const Ref<GameObject>& control, bool on) {
    if (GameObject* go = control.get(); go && go->activeSelf() != on) go->SetActive(on);
  };
  show(steeringWheel, VehicleSettings::useSteeringWheel);
  show(leftArrow, arrows);
  show(rightArrow, arrows);

  VehicleController* truck = VehicleController::Player();
  if (!truck || truck->inputHeld()) return;

  // Both pedals at once brake: stopping wins over going.
  float throttle = Pressed(brakePedal) ? -1.f : (Pressed(gasPedal) ? 1.f : 0.f);

  float steer = 0;
  if (VehicleSettings::useSteeringWheel) {
    arrowSteer_ = 0;
    steer = steeringSource ? Clamp(steeringSource->SteeringValue(), -1, 1) : 0.f;
  } else if (VehicleSettings::useAccelerometer) {
    arrowSteer_ = 0;
    steer = Clamp(Input::acceleration().x * tiltSensitivity, -1, 1);
  } else {
    float target = (Pressed(rightArrow) ? 1.f : 0.f) - (Pressed(leftArrow) ? 1.f : 0.f);
    arrowSteer_ = static_cast<float>(MoveTowards(arrowSteer_, target, std::abs(arrowSteerSpeed) * Time::deltaTime()));
    steer = arrowSteer_;
  }
  truck->SetInput(throttle, steer);
}

void TouchDrivingControls::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("gasPedal", gasPedal);
  v.Field("brakePedal", brakePedal);
  v.Field("leftArrow", leftArrow);
  v.Field("rightArrow", rightArrow);
  v.Field("steeringWheel", steeringWheel);
  v.Field("steeringSource", steeringSource);
  v.Field("arrowSteerSpeed", arrowSteerSpeed);
  v.Field("tiltSensitivity", tiltSensitivity);
}

void PedalButton::Describe(TypeBuilder<PedalButton>& t) { t.Method("OnPress", &PedalButton::OnPress); }

void PedalButton::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("pressed", pressed);
}

}  // namespace engine
