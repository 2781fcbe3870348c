#include "engine/vehicle/TrailerController.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "engine/Transform.h"
#include "engine/vehicle/VehicleController.h"

namespace engine {

ENGINE_DEFINE_TYPE(WheelCollider)
ENGINE_DEFINE_TYPE(WheelBehaviour)
ENGINE_DEFINE_TYPE(TrailerController)

namespace {
constexpr double kPi = 3.14159265358979323846;

// A wheel's world rotation is its parent's times its own local one, as the transform takes it
// (the same product, to the bit); the wheels of an axle share both, so the forward direction is
// worked out once for all of them, and none needs its own world rotation derived.
struct Facing {
  Quaternion parent{1, 0, 0, 0}, local{1, 0, 0, 0};
  Vector3 forward{0, 0, 1};
  bool taken = false;
};

// Out of line: the check below then compares the rotations where they are, without taking them
// apart for the product.
[[gnu::noinline]] void TakeFacing(Facing& kept, const Transform& parent, const Transform& wheel) {
  const Quaternion above = parent.rotation(), local = wheel.localRotation();
  kept.parent = above;
  kept.local = local;
  kept.forward = (above * local) * Vec3::forward;
  kept.taken = true;
}

Vector3 ForwardOf(const Transform& wheel) {
  const Transform* parent = wheel.parent();
  if (!parent) return wheel.forward();
  static Facing kept;
  if (!kept.taken || !SameBits(kept.parent, parent->rotation()) || !SameBits(kept.local, wheel.localRotation()))
    TakeFacing(kept, *parent, wheel);
  return kept.forward;
}
}  // namespace

void WheelCollider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("radius", radius);
}

void WheelBehaviour::OnEnable() { last_ = transform().position(); }

void WheelBehaviour::Update() {
  // A component's transform is its object's for good.
  if (!self_) self_ = &transform();
  // Only the position: a wheel's matrices are derived when something else needs them.
  Vector3 now = self_->PositionOnly();
  // Only travel along the wheel's rolling direction turns it; sliding sideways does not.
  float rolled = glm::dot(now - last_, ForwardOf(*self_));
  last_ = now;
  if (radius > 0) spin += static_cast<float>(rolled / (2 * kPi * radius) * 360.0);
}

void WheelBehaviour::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("radius", radius);
  v.Field("spin", spin);
}

float TrailerController::articulation() const { return DeltaAngle(0, Heading(transform().localRotation())); }

bool TrailerController::hitched() const {
  auto* joint = gameObject().GetComponent<ConfigurableJoint>();
  return joint && joint->connectedBody;
}

void TrailerController::FixedUpdate() {
  const Engine& engine = gameObject().engine();
  if (!looked_ || lookedUp_ != engine.structureVersion() || engine.destroysPending()) {
    joint_ = gameObject().GetComponent<ConfigurableJoint>();
    Transform* parent = transform().parent();
    truck_ = parent ? parent->gameObject().GetComponentInParent<VehicleController>() : nullptr;
    lookedUp_ = engine.structureVersion();
    looked_ = !engine.destroysPending();
  }
  const bool on = joint_ && joint_->connectedBody;
  // A trailer left standing rests on its wheels' brakes; hitched, its wheels roll with the truck.
  for (auto& wheel : wheelColliders)
    if (WheelCollider* w = wheel.get(); w && w->enabled() != on) w->SetEnabled(on);
  if (!on) return;

  VehicleController* truck = truck_;
  const double dt = Time::deltaTime();
  if (!truck || !(dt > 0)) return;

  // The truck's yaw rate comes from its own model (speed and front-wheel angle), not from its
  // heading change: a teleported or re-placed truck then does not swing its trailer.
  const double v = truck->forwardSpeed();
  const double yawRate =
      truck->wheelBase > 0 ? v / truck->wheelBase * truck->steerSlope() : 0.0;
  const double limit = std::abs(joint_->angularYLimit) * kPi / 180.0;

  double phi = articulation() * kPi / 180.0;
  steps_.Take(dt);
  const int steps = steps_.count();
  const double h = steps_.length();
  const double before = phi;
  for (int i = 0; i < steps; ++i) {
    const double towing = length > 0 ? -(v / length) * std::sin(phi) : 0.0;
    phi = std::clamp(phi + (towing - yawRate) * h, -limit, limit);
  }
  if (phi != before) phi = Swing(*truck, before, phi, dt);
  transform().SetLocalPosition(Vec3::zero);
  transform().SetLocalRotation(AngleAxis(static_cast<float>(phi * 180.0 / kPi), Vec3::up));
}

double TrailerController::Swing(VehicleController& truck, double from, double to, double dt) {
  // The engine's modules are set up with it, so the module found once stays.
  if (!physics_) physics_ = PhysicsModule::Of(gameObject().engine());
  PhysicsModule* physics = physics_;
  if (!physics) return to;
  // The trailer turns about the coupling point, which is the truck's origin.
  const Transform& rig = truck.transform();
  const Vector3 at = rig.position();
  // In the open, no angle meets anything, and the hull is not needed.
  if (physics->ClearAround(rig, transform(), hullSource_, at.x, at.z)) return to;
  hull_.clear();
  physics->CollectHull(transform(), hullSource_, hull_);
  if (hull_.empty()) return to;
  const double base = physics->HeadingOf(rig.rotation());
  auto blocked = [&](double angle) {
    return physics->Separate(rig, hull_, at.x, at.z, base + angle * 180.0 / kPi);
  };
  const HullContact contact = blocked(to);
  if (!contact.hit) return to;
  // Swinging into something: the trailer stops at the last clear angle on the way (or where it
  // was, when that is already in contact and the truck's own step deals with it), and so does
  // the rig.
  double clear = from;
  if (!blocked(from).hit) {
    double hit = to;
    for (int i = 0; i < 12; ++i) {
      const double mid = 0.5 * (clear + hit);
      (blocked(mid).hit ? hit : clear) = mid;
    }
    // A couple of millimetres off the surface at the far end, as a push leaves the truck.
    const double margin = 2e-3 / (std::abs(length) + 2.0);
    clear = to > from ? std::max(from, clear - margin) : std::min(from, clear + margin);
  }
  VehicleImpact impact{static_cast<float>(std::abs(to - clear) / dt * std::max(length, 0.f)), contact.normal,
                       contact.piece, contact.obstacle};
  truck.StopRig(impact);
  return clear;
}

void TrailerController::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("wheelColliders", wheelColliders);
  v.Field("length", length);
}

}  // namespace engine
