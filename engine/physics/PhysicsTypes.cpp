/*
 * Puts the colliders, the rigidbody and the joint into Types, one Add call per class.
 */
#include "engine/physics/PhysicsTypes.h"

#include "engine/TypeInfo.h"
#include "engine/physics/Physics.h"

namespace engine {

void RegisterPhysicsTypes() {
  Types::Add<Collider>();
  Types::Add<BoxCollider>();
  Types::Add<SphereCollider>();
  Types::Add<Rigidbody>();
  Types::Add<ConfigurableJoint>();
}

}  // namespace engine
