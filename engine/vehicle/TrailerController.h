#pragma once
// The vehicle package's trailer: while enabled and hitched (its joint's connected body is set)
// and parented to the truck at the coupling point, it turns about that point as a towed trailer
// does, following the truck's motion: the articulation angle φ (trailer heading minus truck
// heading) changes by -(v / length)·sin φ - (truck yaw rate) per second, and is limited to the
// joint's angular limit. A swing into something solid stops at the last clear angle and stops the
// truck with it.
#include <vector>

#include "engine/Component.h"
#include "engine/physics/Physics.h"
#include "engine/vehicle/VehicleController.h"

namespace engine {

/// A wheel's contact with the ground; the trailer controller switches its trailer's wheels.
class WheelCollider final : public Behaviour {
  ENGINE_TYPE(WheelCollider, Behaviour)

 public:
  float radius = 0.5f;
  void Reflect(FieldVisitor& v) override;
};

/// A visible wheel that spins with the distance its object travels.
class WheelBehaviour final : public Behaviour {
  ENGINE_TYPE(WheelBehaviour, Behaviour)

 public:
  float radius = 0.5f;
  float spin = 0;  // degrees turned so far

  void OnEnable() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  Vector3 last_{0, 0, 0};
  Transform* self_ = nullptr;
};

class TrailerController final : public Behaviour {
  ENGINE_TYPE(TrailerController, Behaviour)

 public:
  std::vector<Ref<WheelCollider>> wheelColliders;
  float length = 10;  // metres from the coupling point (the origin) to the axle group

  /// The articulation angle in degrees.
  float articulation() const;
  bool hitched() const;

  void FixedUpdate() override;
  void Reflect(FieldVisitor& v) override;

 private:
  /// The articulation the trailer reaches on its way from `from` to `to` (radians) before it
  /// meets something solid.
  double Swing(VehicleController& truck, double from, double to, double dt);
  ModelSteps steps_;  // cut as the truck's model, so both integrate alike
  HullSource hullSource_;
  std::vector<HullPiece> hull_;
  PhysicsModule* physics_ = nullptr;
  // The joint and the towing truck as last looked up, kept while the engine's hierarchy stays as
  // it was and no destroy is pending (both take part in what a lookup finds).
  ConfigurableJoint* joint_ = nullptr;
  VehicleController* truck_ = nullptr;
  std::uint64_t lookedUp_ = 0;
  bool looked_ = false;
};

}  // namespace engine
