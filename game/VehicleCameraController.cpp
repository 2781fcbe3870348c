/*
 * Places the camera in LateUpdate in one of four ways picked by mode: three views copy the pose of
 * a given point, and the chase view eases after the target in FollowSmoothly. The last shake
 * offset comes off before the pose is worked out and a new one goes on after it, so the smoothing
 * never works from a shaken position. changeCamera changes mode and the interior; LateUpdate then
 * sees that mode differs from m_prevMode and runs ResetCamera. OnEnable finds the mirrors and
 * subscribes to impacts through carScript, so carScript must be set before the camera is enabled.
 */
#include "game/VehicleCameraController.h"

#include <algorithm>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "engine/Transform.h"
#include "engine/ui/Screens.h"

namespace tg {

ENGINE_DEFINE_TYPE(VehicleCameraController)

namespace {

using Mode = VehicleCameraController::Mode;

// While isConnected is set, this height replaces the settings' height, and the raise below is
// added to the point looked at.
constexpr float kConnectedHeight = 10;
constexpr float kConnectedLookRaise = 4;

// The share of the remaining gap to close this frame. A rate of 3 at 0.02 s closes 0.06 of it; a
// long frame of 0.5 s would give 1.5 and is held to 1, so the view lands on its goal instead of
// overshooting it.
float Damping(float rate, float dt) { return std::min(1.f, std::max(0.f, rate * dt)); }

template <class T>
void SetEnabledIfSet(const Ref<T>& ref, bool on) {
  // SetEnabled returns at once for the state the behaviour has; the mirrors keep theirs most
  // frames.
  if (T* b = ref.get(); b && b->enabled() != on) b->SetEnabled(on);
}

template <class T>
void ToggleIfSet(const Ref<T>& ref) {
  if (T* b = ref.get()) b->SetEnabled(!b->enabled());
}

// A missing child and a child without the component both give null, so a truck may lack any of the
// mirrors looked up here.
template <class T>
T* ComponentAt(Transform& root, std::string_view path) {
  Transform* t = root.Find(path);
  return t ? t->gameObject().GetComponent<T>() : nullptr;
}

}  // namespace

// The numbers must match the enumerators' values in the header. A new view needs an entry here as
// well as a case in changeCamera and in LateUpdate.
const EnumInfo& EnumInfoOf(VehicleCameraController::Mode) {
  static const EnumInfo info{"VehicleCameraController.Mode",
                             {{0, "DriverView"}, {1, "SmoothFollow"}, {2, "Fixed1"}, {3, "Fixed2"}}};
  return info;
}

void VehicleCameraController::Describe(TypeBuilder<VehicleCameraController>& t) {
  t.Method("changeCamera", &VehicleCameraController::changeCamera);
  t.Method("changeMirrors", &VehicleCameraController::changeMirrors);
  t.Method("ResetCamera", &VehicleCameraController::ResetCamera);
  t.Method("ResetSmoothFollow", &VehicleCameraController::ResetSmoothFollow);
}

void VehicleCameraController::OnEnable() {
  isConnected = false;
  if (VehicleController* car = carScript.get()) {
    Transform& truck = car->transform();
    mirrorRight = ComponentAt<Camera>(truck, "Chassis/Mirrors/Right Mirror");
    mirrorLeft = ComponentAt<Camera>(truck, "Chassis/Mirrors/Left Mirror");
    mirrorLC1 = ComponentAt<ChangeMat>(truck, "Chassis/Left Mirror1");
    mirrorL2 = truck.Find("Chassis/Left Mirror2");
    mirrorLC2 = mirrorL2 ? mirrorL2->gameObject().GetComponent<ChangeMat>() : nullptr;
  }
  if (mirrorL2 && mirrorLC2) {
    mirrorLC2->StartInitialize();
    mirrorLC2->changeMaterial(false);
  }
  if (mirrorLC1) {
    mirrorLC1->StartInitialize();
    mirrorLC1->changeMaterial(false);
  }
  // All mirrors start off. The left one is switched by LateUpdate to suit the view; the right one
  // and its HUD parts come on in ResetCamera when the view is the cab.
  SetEnabledIfSet(mirrorLeft, false);
  SetEnabledIfSet(mirrorRight, false);
  SetEnabledIfSet(mirrorRightI, false);
  SetEnabledIfSet(mirrorRightT, false);
  m_transform = &transform();
  if (VehicleController* car = carScript.get()) {
    // The subscribed truck is kept apart from carScript, which is public and may point elsewhere
    // by the time OnDisable has to unsubscribe.
    shaken_ = car;
    car->impacted.Subscribe([this](VehicleController&, const VehicleImpact& hit) { Shake(hit.strength); }, this);
  }
  // Must follow the switching off above, which would otherwise undo the right mirror of a cab
  // view.
  ResetCamera();
}

void VehicleCameraController::OnDisable() {
  if (VehicleController* car = shaken_.get()) car->impacted.UnsubscribeOwner(this);
  shaken_.reset();
  // Takes the offset off now, since LateUpdate does it only while the camera is enabled.
  if (Transform* self = m_transform.get()) Unshake(*self);
  shakeLeft_ = 0;
}

void VehicleCameraController::Shake(float strength) {
  // With the default values an impact of 10 gives 0.4 m, and one of 20 would give 0.8 m and is
  // held to 0.6 m. A negative strength counts as zero.
  const float amplitude = std::min(shakeMax, std::max(0.f, strength) * shakePerImpact);
  // A harder hit takes over; a softer one during a shake does not cut it short.
  if (amplitude >= shake()) {
    shakeAmplitude_ = amplitude;
    shakeLeft_ = shakeTime;
  }
}

// Subtracts exactly what ApplyShake added and clears it, so a second call does nothing. Left in
// place, the offset would feed into the chase view's height smoothing, which starts from the
// current position.
void VehicleCameraController::Unshake(Transform& self) {
  if (shakeOffset_ == Vec3::zero) return;
  self.SetPosition(self.position() - shakeOffset_);
  shakeOffset_ = Vec3::zero;
}

void VehicleCameraController::ApplyShake(Transform& self) {
  if (shakeLeft_ <= 0) return;
  // Read before the time is taken off, so the first frame after a hit shakes at full amplitude.
  // shakeLeft_ may end below zero; the last offset is then removed by the next Unshake.
  const float a = shake();
  shakeClock_ += Time::deltaTime();
  shakeLeft_ -= Time::deltaTime();
  // Two incommensurate wobbles: it looks random, and replays the same.
  shakeOffset_ = self.right() * (a * std::sin(shakeClock_ * 71.f)) + self.up() * (a * std::sin(shakeClock_ * 53.f + 1.3f));
  self.SetPosition(self.position() + shakeOffset_);
}

void VehicleCameraController::ResetCamera() {
  const bool cab = mode == Mode::DriverView;
  if (cab) {
    SetEnabledIfSet(mirrorRight, true);
    SetEnabledIfSet(mirrorRightI, true);
    SetEnabledIfSet(mirrorRightT, true);
  }
  if (VehicleController* car = carScript.get()) car->SetInteriorView(cab);
  ResetSmoothFollow();
}

// Restarts the smoothing from the target's present position and heading, with a small forward
// velocity so that the first measured velocity blends into a sensible direction. The camera itself
// is not moved, so a change to the chase view glides over from the old pose.
void VehicleCameraController::ResetSmoothFollow() {
  const Transform* t = target.get();
  if (!t) return;
  m_smoothLastPos = t->position();
  m_smoothVelocity = t->forward() * 2.f;
  m_smoothTargetAngle = Heading(t->rotation());
}

// Steps through the views in a ring. Only the interior is switched here; mirrors and smoothing
// follow when LateUpdate notices the new mode. A press during multi-touch is ignored.
void VehicleCameraController::changeCamera() {
  if (Screens::MultiTouch()) return;
  switch (mode) {
    case Mode::DriverView: mode = Mode::SmoothFollow; break;
    case Mode::SmoothFollow: mode = Mode::Fixed1; break;
    case Mode::Fixed1: mode = Mode::Fixed2; break;
    case Mode::Fixed2: mode = Mode::DriverView; break;
  }
  if (VehicleController* car = carScript.get()) car->SetInteriorView(mode == Mode::DriverView);
}

// Each part flips its own state, so the three stay in step only because OnEnable and ResetCamera
// set them alike.
void VehicleCameraController::changeMirrors() {
  if (Screens::MultiTouch()) return;
  ToggleIfSet(mirrorRightI);
  ToggleIfSet(mirrorRight);
  ToggleIfSet(mirrorRightT);
}

void VehicleCameraController::ShowLeftMirror(bool on) {
  if (ChangeMat* glass = mirrorLC1.get()) glass->changeMaterial(on);
  if (mirrorL2)
    if (ChangeMat* glass = mirrorLC2.get()) glass->changeMaterial(on);
  SetEnabledIfSet(mirrorLeft, on);
}

void VehicleCameraController::LateUpdate() {
  // Comparing with the last mode catches a change from any source, since mode is a public field.
  if (mode != m_prevMode) {
    ResetCamera();
    m_prevMode = mode;
  }
  Transform* self = m_transform.get();
  if (!self) self = &transform();
  // The views below follow from the unshaken pose.
  Unshake(*self);

  switch (mode) {
    case Mode::DriverView:
    case Mode::Fixed1:
    case Mode::Fixed2: {
      const Ref<Transform>& point = mode == Mode::DriverView ? targetDriverViewPosition
                                    : mode == Mode::Fixed1   ? targetFixed1Position
                                                             : targetFixed2Position;
      // A view point that is not set falls back to the target's own pose. With neither, the camera
      // stays where it is and no shake is added this frame.
      const Transform* view = point ? point.get() : target.get();
      if (!view) return;
      ShowLeftMirror(mode == Mode::DriverView);
      self->SetPositionAndRotation(view->position(), view->rotation());
      break;
    }
    case Mode::SmoothFollow:
      if (const Transform* followed = target.get()) {
        ShowLeftMirror(false);
        FollowSmoothly(*self, *followed);
      }
      break;
  }
  ApplyShake(*self);
}

void VehicleCameraController::FollowSmoothly(Transform& self, const Transform& followed) {
  const CameraSmoothFollowSettings& s = smoothFollowSettings;
  const float dt = Time::deltaTime();
  const Vector3 targetPos = followed.position();

  // A stopped game has no frame time to measure a velocity over; the last one stands.
  if (dt > 0) {
    Vector3 velocity = (targetPos - m_smoothLastPos) / dt;
    // Only travel over the ground steers the view; hills and bumps do not count.
    velocity.y = 0;
    // At 1 m/s or slower the direction is too uncertain, so the last angle stands and the view
    // does not swing round a truck that is halting.
    if (glm::length(velocity) > 1) {
      m_smoothVelocity = glm::mix(m_smoothVelocity, velocity, Damping(s.velocityDamping, dt));
      // Taking x before z measures the angle from +z towards +x: a velocity along +z gives 0
      // degrees, one along +x gives 90.
      m_smoothTargetAngle = std::atan2(m_smoothVelocity.x, m_smoothVelocity.z) * kRad2Deg;
    }
  }
  m_smoothLastPos = targetPos;
  // Without followVelocity the view turns with the target's own heading, replacing any angle
  // worked out above.
  if (!s.followVelocity) m_smoothTargetAngle = Heading(followed.rotation());

  const float h = isConnected ? kConnectedHeight : s.height;
  const Quaternion viewRotation = self.rotation();
  // Heading is worked out again only when the rotation differs in its bits. The valid flag covers
  // the first frame, when there is no earlier input to compare with.
  if (!headingValid_ || !SameBits(viewRotation, headingOf_)) {
    headingOf_ = viewRotation;
    heading_ = Heading(viewRotation);
    headingValid_ = true;
  }
  const float heading = LerpAngle(heading_, m_smoothTargetAngle, Damping(s.rotationDamping, dt));
  const Vector3 current = self.position();
  // Height is eased apart from the heading: at a damping of 2 and 0.02 s, 0.04 of the gap to the
  // wanted height is closed.
  const float y = current.y + (targetPos.y + h - current.y) * Damping(s.heightDamping, dt);

  const float distance = isConnected ? s.distanceConnected : s.distance;
  if (!aheadValid_ || !SameBits(heading, aheadFor_)) {
    aheadFor_ = heading;
    ahead_ = AngleAxis(heading, Vec3::up) * Vec3::forward;
    aheadValid_ = true;
  }
  // ahead_ is level, so the distance is measured over the ground; the eased height then replaces
  // the y this leaves.
  Vector3 placed = targetPos - ahead_ * distance;
  placed.y = y;
  self.SetPosition(placed);
  // With the default height of 5 and ratio of 0.5 the view looks 2.5 m above the target, or 6.5 m
  // with a trailer coupled.
  const float lookRaise = s.height * s.viewHeightRatio + (isConnected ? kConnectedLookRaise : 0.f);
  LookAtKept(self, targetPos + Vec3::up * lookRaise);
}

void VehicleCameraController::LookAtKept(Transform& self, Vector3 target) {
  // LookAt's steps: the direction from the position as the pose reads it, nothing to do when it
  // is too short, else the rotation that looks along it. LookRotation gives the same bits for
  // the same direction, and setting a root's rotation changes nothing when it left the very
  // local rotation the transform holds now.
  const Vector3 dir = target - self.PositionForPose();
  if (!lookValid_ || !SameBits(dir, lookDir_)) {
    // Returning before anything is stored keeps the earlier direction and rotation valid as a
    // pair.
    if (glm::length(dir) < 1e-6f) return;
    lookDir_ = dir;
    look_ = LookRotation(dir, Vec3::up);
    lookValid_ = true;
  } else if (lookSetOnRoot_ && !self.parent() && SameBits(self.localRotation(), lookSet_)) {
    return;
  }
  self.SetRotation(look_);
  // Read back rather than copied from look_, because the next frame compares against what the
  // transform really holds.
  lookSet_ = self.localRotation();
  lookSetOnRoot_ = !self.parent();
}

// The running shake and the kept chase results are left out: they are worked out again at run
// time, with their valid flags starting false.
void VehicleCameraController::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("mode", mode);
  v.Field("target", target);
  v.Field("targetDriverViewPosition", targetDriverViewPosition);
  v.Field("targetFixed1Position", targetFixed1Position);
  v.Field("targetFixed2Position", targetFixed2Position);
  v.Field("smoothFollowSettings", smoothFollowSettings);
  v.Field("m_transform", m_transform);
  v.Field("m_prevMode", m_prevMode);
  v.Field("carScript", carScript);
  v.Field("mirrorRight", mirrorRight);
  v.Field("mirrorLeft", mirrorLeft);
  v.Field("mirrorLC1", mirrorLC1);
  v.Field("mirrorLC2", mirrorLC2);
  v.Field("mirrorL2", mirrorL2);
  v.Field("mirrorRightI", mirrorRightI);
  v.Field("mirrorRightT", mirrorRightT);
  v.Field("isConnected", isConnected);
  v.Field("m_smoothLastPos", m_smoothLastPos);
  v.Field("m_smoothVelocity", m_smoothVelocity);
  v.Field("m_smoothTargetAngle", m_smoothTargetAngle);
  v.Field("shakePerImpact", shakePerImpact);
  v.Field("shakeMax", shakeMax);
  v.Field("shakeTime", shakeTime);
}

}  // namespace tg
