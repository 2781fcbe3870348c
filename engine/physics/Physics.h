#pragma once
// Colliders, trigger volumes, rigid bodies and joints, and the physics step that reports trigger
// contacts.
//
// Contacts: at every physics step (every frame in which game time advances, after FixedUpdate)
// the module finds the pairs of enabled colliders on active objects that overlap, where exactly
// one of the two is a trigger and at least one has a rigid body (on its own object or a parent),
// and the solid one is seen by triggers. Two triggers never make a pair, and two solid colliders
// make no pair (their contacts are the solid contacts below). A pair that starts overlapping sends
// OnTriggerEnter(other) to the behaviours of each collider's object, and of its rigid body's
// object when that is another one; a pair that stops sends OnTriggerExit. Exits are delivered
// before enters, both in a fixed order, so a run is deterministic. A collider that is disabled,
// deactivated or destroyed leaves its pairs silently.
//
// The pair search goes through a grid on the ground plane that keeps each collider where it was
// last step and moves only what moved, so a trigger meets only the solids near it. A step looks
// only at the colliders whose transform or fields changed since it last did (the fields the step
// reads report their changes, and the module watches the colliders' transforms), so scenery that
// stands still costs a step nothing.
//
// Solid contacts: bodies are still moved by their controllers, but a controller that wants a solid
// world asks the module where its rig may stand (CollectHull, Separate): the rig's blocking
// colliders are placed at the pose the controller wants and pushed out of every blocking collider
// outside the rig. Contacts are taken on the ground plane (bodies turn about the vertical axis
// only): boxes are oriented rectangles, spheres circles, each with its height range, and two
// pieces only meet when their height ranges overlap. Trigger volumes never block, and blocking
// never changes what triggers report.
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/BlockPool.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/Math.h"
#include "engine/Transform.h"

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

class Collider;
class PhysicsModule;

/// A collider field that the physics step sees change: it reads as its value, and setting it to
/// another value tells the step to look at the collider again, so that colliders that stand
/// still cost the step nothing.
template <class T>
class ColliderField {
 public:
  ColliderField(Collider* owner, T value) : owner_(owner), value_(value) {}
  ColliderField(const ColliderField&) = delete;
  ColliderField& operator=(const ColliderField& other) { return *this = other.value_; }
  inline ColliderField& operator=(const T& value);
  operator const T&() const { return value_; }
  const T& get() const { return value_; }
  friend bool operator==(const ColliderField& a, const T& b) { return a.value_ == b; }

 private:
  Collider* owner_;
  T value_;
};

class Collider : public Behaviour {
  ENGINE_TYPE(Collider, Behaviour)

 public:
  ColliderField<bool> isTrigger{this, false};
  ColliderField<Vector3> center{this, {0, 0, 0}};  // in the object's local space
  /// A solid that stops rigs moved through the module; off, the solid is only a marker that
  /// triggers see (a coupling point, a parking point). Triggers never block.
  ColliderField<bool> blocksBodies{this, true};
  /// Off for the pieces of a body's hull that triggers should not see: the body shows itself to
  /// a trigger through its other colliders, once.
  ColliderField<bool> seenByTriggers{this, true};

  /// The rigid body on this object or the nearest parent that has one.
  Rigidbody* attachedRigidbody() const;
  /// World-space bounding box.
  virtual Bounds bounds() const = 0;
  /// True when the two colliders' volumes overlap (touching counts).
  static bool Overlap(const Collider& a, const Collider& b);

  void OnEnable() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 protected:
  /// Reflects a watched field through a copy, so that what a visitor writes is seen as a change.
  template <class T>
  static void WatchedField(FieldVisitor& v, std::string_view name, ColliderField<T>& field) {
    T value = field;
    v.Field(name, value);
    field = value;
  }

 private:
  friend class PhysicsModule;
  template <class T> friend class ColliderField;
  /// A watched field took another value.
  void FieldChanged();
  /// Counts the changes of watched fields of every collider, registered or not, and every
  /// registration and unregistration.
  static std::uint64_t FieldChanges();
  static void CountChange();
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t slot_ = kNoSlot;  // position in the module's registration order
  PhysicsModule* module_ = nullptr;  // the module it is registered with
};

template <class T>
ColliderField<T>& ColliderField<T>::operator=(const T& value) {
  // Equal values (0 and -0 among them) are no change, as the step's own comparison has it.
  const bool changed = !(value_ == value);
  value_ = value;
  if (changed) owner_->FieldChanged();
  return *this;
}

/// A box of `size` around `center`, oriented and scaled with its object.
class BoxCollider final : public Collider {
  ENGINE_TYPE(BoxCollider, Collider)

 public:
  ColliderField<Vector3> size{this, {1, 1, 1}};
  Bounds bounds() const override;
  void Reflect(FieldVisitor& v) override;
};

/// A sphere of `radius` (scaled by the largest axis of its object's scale).
class SphereCollider final : public Collider {
  ENGINE_TYPE(SphereCollider, Collider)

 public:
  ColliderField<float> radius{this, 0.5f};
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
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  friend class PhysicsModule;
  /// Asks the module to measure this body at the next step.
  void Look();
  Vector3 velocity_{0, 0, 0};
  Vector3 lastPosition_{0, 0, 0};
  bool hasLast_ = false;
  bool registered_ = false;  // known to the module
  bool listed_ = false;      // on the module's list of bodies the next step measures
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

/// A blocking piece of a rig on the ground plane, placed relative to a frame of the rig (its
/// root, or the coupled trailer).
struct HullPiece {
  Collider* collider = nullptr;
  float x = 0, z = 0;          // centre in the frame
  float heading = 0;           // degrees, relative to the frame's heading
  float halfX = 0, halfZ = 0;  // boxes
  float radius = 0;            // spheres (0 for boxes)
  float bottom = 0, top = 0;   // world heights
};

/// The colliders under a rig's frame, gathered once and kept until the engine's hierarchy
/// changes, so a rig's step does not walk its children every frame.
struct HullSource {
  const Transform* frame = nullptr;
  std::uint64_t version = 0;
  std::vector<Collider*> colliders;  // in the order of a walk from the frame, whatever their state
  // How far the pieces reach from the frame (PhysicsModule::ClearAround), with what it was
  // derived from: which colliders were pieces, their fields' change count, and the local
  // positions and scales of the transforms between them and the frame.
  struct Link {
    const Transform* transform;
    Vector3 position, scale;
  };
  std::vector<Link> links;
  std::vector<std::uint8_t> pieces;  // by collider: a piece of the hull
  std::uint64_t reachVersion = 0;    // `version` the reach was taken at; 0: not taken
  std::uint64_t reachFields = 0;
  float centres = 0, sizes = 0;      // the farthest centre and the largest turned half size
  // The obstacle that was last found near, and the reach it was near at: a rig resting against
  // a wall meets it again first.
  const Collider* near = nullptr;
  const Transform* nearRig = nullptr;
  std::uint64_t nearVersion = 0;  // the hierarchy it was found in: it may since be under the rig
  std::size_t nearSlot = 0;
  float nearReach = 0;
  // The linear part of the frame's parent's matrix (its first three columns' x, y and z) that
  // the stretch was taken of.
  bool stretchTaken = false;
  float parentAxes[9] = {};
  float stretch = 1;
};

namespace detail {
/// A piece or an obstacle on the ground plane, in world space: an oriented rectangle or, with a
/// radius, a circle.
struct Planar {
  float cx = 0, cz = 0;
  float ux = 1, uz = 0;  // the rectangle's own x axis
  float wx = 0, wz = 1;  // its own z axis
  float hx = 0, hz = 0;
  float radius = 0;
  float bottom = 0, top = 0;
};
/// A rotation's ground-plane axes: those of its own x and z, when it stands upright.
struct Facing {
  std::uint64_t bits[2] = {0, 0};
  bool taken = false, upright = false;
  float ux = 1, uz = 0, wx = 0, wz = 1;
};
}  // namespace detail

/// What Separate found: the push that frees the rig, and the contact that pushed most.
struct HullContact {
  bool hit = false;
  Vector3 push{0, 0, 0};    // world translation on the ground plane
  Vector3 normal{0, 0, 0};  // unit direction of the push (out of the obstacles)
  Collider* piece = nullptr;
  Collider* obstacle = nullptr;
};

class PhysicsModule final : public EngineModule {
 public:
  /// The transform slot the module watches colliders' transforms in.
  static constexpr int kWatcherSlot = 1;
  PhysicsModule() = default;
  PhysicsModule(const PhysicsModule&) = delete;
  PhysicsModule& operator=(const PhysicsModule&) = delete;
  ~PhysicsModule() override;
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

  /// Appends the blocking solid colliders of `frame` and its descendants, relative to `frame`'s
  /// current pose.
  void CollectHull(const Transform& frame, std::vector<HullPiece>& out) const;
  /// The same, with the walk kept in `source` between calls.
  void CollectHull(const Transform& frame, HullSource& source, std::vector<HullPiece>& out) const;
  /// Places `hull` with its frame at (x, z) on the ground, turned to `heading` (degrees), and
  /// finds the smallest push that takes it out of the blocking colliders that are not under
  /// `rig` (the rig never meets itself). Obstacles are where the last physics step saw them.
  HullContact Separate(const Transform& rig, const std::vector<HullPiece>& hull, double x, double z,
                       double heading);
  /// True when the hull of `frame` (its walk kept in `source`, as CollectHull keeps it) placed
  /// with its frame at (x, z) meets nothing at any heading: Separate would find no contact, so a
  /// rig in the open needs neither its hull nor the contact checks. It answers from the frame's
  /// parent, the local values below the frame and the colliders' own fields, never from world
  /// values that moved since the last step; false says only that something may be near.
  bool ClearAround(const Transform& rig, const Transform& frame, HullSource& source, double x, double z);
  /// Heading(q), the same to the bit, kept for the rotations the rigs were last seen at.
  float HeadingOf(const Quaternion& q) const;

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
  /// Grid cells a collider's world box covers.
  struct Cells {
    int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
    friend bool operator==(const Cells&, const Cells&) = default;
  };
  /// The corners of a box's cells as floats, kept with the cells so that a box that moved within
  /// them is seen to cover the same cells without taking them again.
  struct CellSpan {
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    float lo[4] = {kNone, kNone, kNone, kNone};  // x0, z0, x1, z1
    float hi[4] = {kNone, kNone, kNone, kNone};  // the same plus one
  };
  struct Grid;
  /// A query's answer, kept while its grid stays as it was.
  struct KeptQuery {
    const Grid* grid = nullptr;
    std::uint64_t version = 0;
    Cells cells;
    std::vector<std::size_t> slots;
    bool Holds(const Grid& g, const Cells& c) const;
  };
  /// What the module keeps per registered collider from step to step.
  struct Entry {
    enum class Kind : std::uint8_t { Other, Box, Sphere };
    Shape shape;
    const Transform* transform = nullptr;  // the collider's, for the step's look at its version
    Kind kind = Kind::Other;
    Rigidbody* body = nullptr;
    std::uint32_t version = 0;         // world version of the transform the shape was taken at
    std::uint32_t bodyGeneration = 0;  // body set the body was looked up in
    std::uint64_t structure = 0;       // the engine's structure version the body was looked up at
    Vector3 center{0, 0, 0}, size{0, 0, 0};
    float radius = 0;
    bool shaped = false;
    bool live = false;     // in this step
    bool changed = false;  // this step: its pairs are searched again
    bool seen = false;     // seenByTriggers when its pairs were last searched
    bool gridded = false;  // in one of the grids, at `cells`
    bool inTriggerGrid = false;
    bool dirty = false;    // on the list of colliders the next step looks at
    Cells cells;
    CellSpan span;         // of `cells`
    KeptQuery search;      // its last search for pairs
    // The shape on the ground plane and its heading, derived from `shape` when a rig's hull
    // first asks for them.
    mutable bool planarTaken = false;
    mutable float planarHeading = 0;  // degrees
    mutable detail::Planar planar;
  };
  struct Grid {
    // A level's first step makes a thousand or so cells at once: their nodes and lists come
    // from the small-block pool rather than two heap allocations each.
    using CellList = std::vector<Collider*, detail::BlockAllocator<Collider*>>;
    std::unordered_map<std::uint64_t, CellList, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                       detail::BlockAllocator<std::pair<const std::uint64_t, CellList>>>
        cells;
    std::vector<Collider*> large;  // too wide for cells
    std::uint64_t version = 1;     // changes with everything a query could find in it
  };
  /// The slots Query would find, kept in `kept` and answered from it while it holds; `sorted`
  /// keeps them in slot order.
  const std::vector<std::size_t>& Search(KeptQuery& kept, const Grid& grid, const Cells& cells, bool sorted) {
    return kept.Holds(grid, cells) ? kept.slots : SearchAgain(kept, grid, cells, sorted);
  }
  const std::vector<std::size_t>& SearchAgain(KeptQuery& kept, const Grid& grid, const Cells& cells, bool sorted);
  static Cells CellsOf(const Bounds& box);
  static CellSpan SpanOf(const Cells& cells);
  /// True when CellsOf(box) is the cells `span` was taken of (never for the large list).
  static inline bool InSpan(const Bounds& box, const CellSpan& span);
  void Insert(Collider* c, Entry& e, bool trigger, Cells cells);
  void Remove(Collider* c, Entry& e);
  /// Refreshes the entry's shape and body when its transform or fields changed; true when the
  /// shape was taken anew.
  inline bool Refresh(const Collider& c, Entry& e, std::uint64_t structure, bool destroysPending);
  /// Inlined into the step's look, with the shape taken in it: a moving collider's look is one
  /// function.
  [[gnu::always_inline]] inline bool Retake(const Collider& c, Entry& e, bool changed, std::uint32_t version,
                                            Vector3 size, float radius, std::uint64_t structure,
                                            bool destroysPending);
  /// Brings one collider's entry up to date for this step and notes it when it changed.
  inline void Update(std::size_t i, bool doomed, std::uint64_t structure);
  /// Puts the collider in `slot` on the list the next step looks at.
  void MarkDirty(std::size_t slot) {
    Entry& e = entries_[slot];
    if (e.dirty) return;
    e.dirty = true;
    // A slot is listed once at most, and the list has room for every slot: no growth here, so
    // a transform's watch calls nothing.
    if (dirtyCount_ > 0 && dirty_[dirtyCount_ - 1] > slot) dirtyInOrder_ = false;
    dirty_[dirtyCount_++] = slot;
  }
  /// Hears the moves of one transform and marks the colliders registered on its object.
  struct Watch final : TransformWatcher {
    PhysicsModule* module = nullptr;
    std::vector<Collider*> colliders;
    std::vector<Rigidbody*> bodies;
    void OnWorldChanged(Transform&) override {
      for (Collider* c : colliders) module->MarkDirty(c->slot_);
      if (!bodies.empty()) module->MarkBodies(bodies);
    }
  };
  Watch& WatchTransform(Transform& t);
  void UnwatchTransform(Transform& t, Collider* c, Rigidbody* b);
  void MarkBodies(const std::vector<Rigidbody*>& bodies);
  void MarkBody(Rigidbody& b) {
    if (b.listed_ || !b.registered_) return;
    b.listed_ = true;
    lookBodies_.push_back(&b);
  }
  /// The entry's shape when it is the collider's shape now (its transform and fields as when it
  /// was taken), or nullptr.
  const Entry* Current(const Collider& c) const;
  /// Fills `candidates_` with the slots of the grid's colliders whose cells meet the box's, each
  /// once.
  void Query(const Grid& grid, const Bounds& box);
  /// The same for the cells a box covers (empty cells: the whole world).
  void Query(const Grid& grid, Cells cells);
  static Shape ShapeOf(const Collider& c);
  static Shape ShapeOf(const Collider& c, Entry::Kind kind);
  /// The absolute axes of the rotation matrix a box's shape was last taken with.
  struct Turned {
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes axes[3] = {};  // x, y, z and an unused lane
    Quaternion rotation{1, 0, 0, 0};
    bool taken = false;
  };
  /// The same into `s`, from the collider's transform `t`; `s` holds the collider's last shape
  /// when `taken` (a box whose turn and half sizes are as then keeps its world box's extents).
  /// `turned` keeps the matrix of the last rotation from call to call.
  [[gnu::always_inline]] static inline void TakeShape(const Collider& c, const Transform& t, Entry::Kind kind,
                                                     Shape& s, bool taken, Turned& turned);
  static Entry::Kind KindOf(const Collider& c);
  /// The entry's shape on the ground plane, derived once per shape.
  const detail::Planar& PlanarShape(const Entry& e) const;
  static const TypeInfo* BoxType() {
    static const TypeInfo* const type = &BoxCollider::StaticType();
    return type;
  }
  static const TypeInfo* SphereType() {
    static const TypeInfo* const type = &SphereCollider::StaticType();
    return type;
  }
  static bool ShapesOverlap(const Shape& a, const Shape& b);
  /// Closes the slots that unregistering left empty, keeping the order; true when it moved any.
  bool Compact();
  void MeasureVelocities(float dt);
  void FindPairs();
  void Deliver(Event& e);
  void DeliverTo(Collider& self, Collider& other, bool enter);
  bool Live(const Collider* c) const;

  std::vector<Collider*> colliders_;  // by slot, registration order; empty slots until Compact
  std::size_t holes_ = 0;
  std::vector<Entry> entries_;  // by slot
  Grid triggerGrid_, solidGrid_;
  std::uint32_t bodyGeneration_ = 1;
  std::uint32_t queryStamp_ = 0;
  std::vector<std::uint32_t> stamps_;  // by slot: the last query that saw the collider
  std::vector<std::size_t> candidates_;
  struct Obstacle {
    Collider* collider;
    detail::Planar shape;
  };
  std::vector<detail::Planar> placed_;
  // The turns Separate took last, by the bits of the heading: a rig's pieces keep their headings
  // from call to call while it drives straight or stands, and a truck and its trailer alternate.
  struct Turn {
    std::uint64_t bits = 0;
    float c = 1, s = 0;
    bool taken = false;
  };
  static constexpr std::size_t kTurns = 16;
  mutable Turn turns_[kTurns];
  /// cos and sin of `headingDeg` in degrees, as float, exactly as computed afresh.
  const Turn& TurnOf(double headingDeg) const;
  // The same for the angles of the rigs' frames and pieces (atan2 of a direction on the ground),
  // by the bits of the direction.
  struct Angle {
    std::uint64_t bits = 0;
    float value = 0;
    bool taken = false;
  };
  static constexpr std::size_t kAngles = 16;
  mutable Angle angles_[kAngles];
  /// std::atan2(y, x), exactly as computed afresh.
  float AngleOf(float y, float x) const;
  // A box rotation's ground-plane axes, kept by the rotation's bits: the pieces of a rig mostly
  // share their rig's rotation.
  static constexpr std::size_t kFacings = 16;
  mutable detail::Facing facings_[kFacings];
  const detail::Facing& FacingOf(const Quaternion& q) const;
  KeptQuery reaches_[2];  // Separate's last searches: a truck's and its trailer's
  // ClearAround's last searches (a truck's and its trailer's), kept as the colliders found that
  // are not under the rig, while the grid, the cells, the rig and the hierarchy stay as they were.
  struct Clearing {
    KeptQuery query;
    CellSpan span;  // of the query's cells
    const Transform* rig = nullptr;
    std::uint64_t structure = 0;
    std::vector<std::size_t> others;
  };
  Clearing clearings_[2];
  std::size_t nextClearing_ = 0;
  /// Brings the walk kept in `source` up to date with the engine's hierarchy.
  static inline void Gather(const Transform& frame, HullSource& source);
  static void GatherAgain(const Transform& frame, HullSource& source, std::uint64_t version);
  std::size_t nextReach_ = 0;
  std::vector<Obstacle> obstacles_;
  std::vector<Rigidbody*> bodies_;
  // The bodies the next step measures: those that moved, changed state or were still moving;
  // a body at rest keeps its zero velocity without a look.
  std::vector<Rigidbody*> lookBodies_, measuring_;
  std::vector<Pair> pairs_;
  // Reused from step to step so that a step allocates nothing once warmed up.
  std::vector<std::size_t> changed_;  // slots of this step's live colliders that changed
  std::size_t changedCount_ = 0;      // how many of changed_ this step filled
  // Slots of the colliders whose transform or fields changed since the step last looked at them,
  // registered since, or left out of the last step; the others are as the last step saw them.
  // The first dirtyCount_ are listed; there is room for every slot.
  std::vector<std::size_t> dirty_;
  std::size_t dirtyCount_ = 0;
  bool dirtyInOrder_ = true;  // the listed slots are in slot order
  std::vector<std::size_t> looking_;  // this step's list (its first lookingCount_), while dirty_ gathers the next one
  std::size_t lookingCount_ = 0;
  std::uint32_t steppedGeneration_ = 0;  // body set of the last step
  std::unordered_map<const Transform*, std::unique_ptr<Watch>> watches_;  // by watched transform
  std::vector<Pair> found_, merged_;
  Turned turned_;  // the step's last box rotation
  std::vector<Event> events_;
  std::vector<Receiver> receivers_;
  bool delivering_ = false;
};

inline bool PhysicsModule::KeptQuery::Holds(const Grid& g, const Cells& c) const {
  return grid == &g && version == g.version && cells == c;
}

}  // namespace engine
