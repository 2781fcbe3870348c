#pragma once
// Colliders, trigger volumes, rigid bodies and joints, and the physics step that reports trigger
// contacts.
//
// Contacts: at every physics step (every frame in which game time advances, after FixedUpdate)
// the module finds the pairs of enabled colliders on active objects that overlap, where exactly
// one of the two is a trigger and at least one has a rigid body (on its own object or a parent).
// Two triggers never make a pair, and two solid colliders only touch (there is no collision
// response: bodies are moved by their controllers). A pair that starts overlapping sends
// OnTriggerEnter(other) to the behaviours of each collider's object, and of its rigid body's
// object when that is another one; a pair that stops sends OnTriggerExit. Exits are delivered
// before enters, both in a fixed order, so a run is deterministic. A collider that is disabled,
// deactivated or destroyed leaves its pairs silently.
#include <vector>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/Math.h"

namespace engine {

class Rigidbody;

/// An axis-aligned box in world space.
struct Bounds {
  Vector3 center{0, 0, 0};
  Vector3 extents{0, 0, 0};  // half sizes
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  bool Intersects(const Bounds& o) const;
  bool Contains(Vector3 p) const;
};

class Collider : public Behaviour {
  ENGINE_TYPE(Collider, Behaviour)

 public:
  bool isTrigger = false;
  Vector3 center{0, 0, 0};  // in the object's local space

  /// The rigid body on this object or the nearest parent that has one.
  Rigidbody* attachedRigidbody() const;
  /// World-space bounding box.
  virtual Bounds bounds() const = 0;
  /// True when the two colliders' volumes overlap (touching counts).
  static bool Overlap(const Collider& a, const Collider& b);

  void OnEnable() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  friend class PhysicsModule;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNoSlot;  // position in the module's registration order
};

/// A box of `size` around `center`, oriented and scaled with its object.
class BoxCollider final : public Collider {
  ENGINE_TYPE(BoxCollider, Collider)

 public:
  Vector3 size{1, 1, 1};
  Bounds bounds() const override;
  void Reflect(FieldVisitor& v) override;
};

/// A sphere of `radius` (scaled by the largest axis of its object's scale).
class SphereCollider final : public Collider {
  ENGINE_TYPE(SphereCollider, Collider)

 public:
  float radius = 0.5f;
  Bounds bounds() const override;
  void Reflect(FieldVisitor& v) override;
};

/// A body the physics step knows about. Kinematic bodies are only moved by code; dynamic bodies
/// are moved by their controllers (the vehicle package) and the step measures their velocity.
class Rigidbody final : public Behaviour {
  ENGINE_TYPE(Rigidbody, Behaviour)

 public:
  bool isKinematic = false;
  float mass = 1000;

  /// World velocity measured over the last physics step (zero for a body placed this step).
  Vector3 velocity() const { return velocity_; }
  /// Places the body at once and forgets its velocity (spawning, the driver's teleport).
  void Teleport(Vector3 position, Quaternion rotation);

  void OnEnable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  friend class PhysicsModule;
  Vector3 velocity_{0, 0, 0};
  Vector3 lastPosition_{0, 0, 0};
  bool hasLast_ = false;
};

/// Joins its body to `connectedBody`; the trailer controller reads it to know it is hitched.
class ConfigurableJoint final : public Behaviour {
  ENGINE_TYPE(ConfigurableJoint, Behaviour)

 public:
  Ref<Rigidbody> connectedBody;
  Vector3 anchor{0, 0, 0};
  float angularYLimit = 80;  // degrees either way about the vertical axis

  void Reflect(FieldVisitor& v) override;
};

class PhysicsModule final : public EngineModule {
 public:
  static PhysicsModule* Of(Engine& engine);

  void OnPhysics(float dt) override;
  void OnComponentDestroyed(Component& c) override;

  void Register(Collider& c);
  void Unregister(Collider& c);
  /// Colliders whose volume overlaps the point (triggers included).
  std::vector<Collider*> OverlapPoint(Vector3 point) const;
  /// True while the two colliders are a reported pair.
  bool Touching(const Collider& a, const Collider& b) const;
  std::size_t pairCount() const;

 private:
  friend class Collider;
  friend class BoxCollider;
  friend class SphereCollider;
  friend class Rigidbody;
  void Register(Rigidbody& b);
  // implementation detail
  struct Pair {
    Collider* a;
    Collider* b;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  /// A collider's volume in world space, taken once per step.
  struct Shape {
    Bounds box;
    Vector3 center{0, 0, 0};
    Quaternion rotation{1, 0, 0, 0};
    Vector3 halfExtents{0, 0, 0};  // boxes
    float radius = 0;              // spheres
    bool sphere = false;
    bool hasBody = false;
  };
  /// A contact change waiting for delivery; cleared when one of its colliders leaves meanwhile.
  struct Event {
    Collider* trigger;
    Collider* other;
    bool enter;
  };
  struct Receiver {
    Behaviour* behaviour;
    std::shared_ptr<LifeToken> token;
  };
  static Shape ShapeOf(const Collider& c);
  static bool ShapesOverlap(const Shape& a, const Shape& b);
  void Renumber(std::size_t from);
  void MeasureVelocities(float dt);
  void FindPairs();
  void Deliver(Event& e);
  void DeliverTo(Collider& self, Collider& other, bool enter);
  bool Live(const Collider* c) const;

  std::vector<Collider*> colliders_;
  std::vector<Rigidbody*> bodies_;
  std::vector<Pair> pairs_;
  // Reused from step to step so that a step allocates nothing once warmed up.
  std::vector<Shape> shapes_;
  std::vector<std::size_t> triggers_, solids_;  // slots of this step's live colliders
  std::vector<Pair> found_;
  std::vector<Event> events_;
  std::vector<Receiver> receivers_;
  bool delivering_ = false;
};

}  // namespace engine
