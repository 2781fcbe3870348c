// Colliders, overlap tests, trigger contacts and body velocities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Reflection.h"
#include "engine/Time.h"
#include "engine/Transform.h"
#include "engine/physics/Physics.h"
#include "tests/engine/support/Probe.h"

namespace physicstest {
namespace {

using coretest::Journal;
using coretest::TakeJournal;
using engine::BoxCollider;
using engine::Collider;
using engine::Euler;
using engine::GameObject;
using engine::PhysicsModule;
using engine::Quaternion;
using engine::Rigidbody;
using engine::SphereCollider;
using engine::Vector3;
using Entries = std::vector<std::string>;

/// Writes "Object.Enter(Other)" / "Object.Exit(Other)" to the shared journal and runs an optional
/// action afterwards, so a test can change the world from inside a callback.
class TriggerRecorder final : public engine::Behaviour {
  // Recording and acting are kept apart. With no action set it is a plain listener, and a test
  // that wants a side effect assigns onEnter or onExit on that one object.
  ENGINE_TYPE(TriggerRecorder, engine::Behaviour)

 public:
  // Both start empty, and the callbacks test for that before calling. Assigning nullptr later
  // turns an action off again while the recording goes on.
  std::function<void(TriggerRecorder&, Collider&)> onEnter, onExit;

  // The entry is written before the action runs, so it stands in the journal even when the action
  // throws, deactivates the other object or destroys this one.
  void OnTriggerEnter(Collider& other) override {
    Journal().push_back(gameObject().name + ".Enter(" + other.gameObject().name + ")");
    if (onEnter) onEnter(*this, other);
  }
  void OnTriggerExit(Collider& other) override {
    Journal().push_back(gameObject().name + ".Exit(" + other.gameObject().name + ")");
    if (onExit) onExit(*this, other);
  }
};
ENGINE_DEFINE_TYPE(TriggerRecorder)

enum class Body { None, Dynamic, Kinematic };

// Gives each test an engine with a PhysicsModule in it. Tests build objects with MakeBox, let time
// pass with Frames, and then compare the text taken from the journal, so both the set of callbacks
// and their order are checked.
class PhysicsTest : public coretest::EngineTest {
 protected:
  // The raw pointer is taken before the move, because the unique_ptr is empty once the engine has
  // been given the module.
  PhysicsTest() {
    auto module = std::make_unique<PhysicsModule>();
    physics = module.get();
    engine.AddModule(std::move(module));
  }

  /// An object with a box collider and a recorder.
  GameObject* MakeBox(std::string name, Vector3 position, bool trigger, Body body = Body::None,
                      Vector3 size = {1, 1, 1}, GameObject* parent = nullptr) {
    // The position given is a world position, also for a box made under a parent, since it is set
    // after the parent is in place.
    GameObject* go = Make(std::move(name), parent);
    go->transform().SetPosition(position);
    // Reads as isKinematic = (body == Body::Kinematic). Body::None adds no Rigidbody at all, which
    // the pairing rules treat differently from a kinematic one.
    if (body != Body::None) go->AddComponent<Rigidbody>()->isKinematic = body == Body::Kinematic;
    auto* box = go->AddComponent<BoxCollider>();
    box->size = size;
    box->isTrigger = trigger;
    go->AddComponent<TriggerRecorder>();
    return go;
  }
  static TriggerRecorder* Recorder(GameObject* go) { return go->GetComponent<TriggerRecorder>(); }
  // Asks for the base type, so it finds boxes and spheres alike, and returns null once the
  // collider has been destroyed.
  static Collider* ColliderOf(GameObject* go) { return go->GetComponent<Collider>(); }
  static void MoveTo(GameObject* go, Vector3 p) { go->transform().SetPosition(p); }

  // Not owned here; the engine holds the module.
  PhysicsModule* physics = nullptr;
};

// Overlap tests ----------------------------------------------------------------------------------

struct ShapeDesc {
  // Selects which of the two shape fields Build reads: size for a box, radius for a sphere. The
  // other one is ignored.
  enum Kind { Box, Sphere } kind = Box;
  Vector3 position{0, 0, 0};
  Vector3 euler{0, 0, 0};
  Vector3 size{1, 1, 1};  // boxes
  float radius = 0.5f;    // spheres
  // Put on a parent object rather than on the shape itself, so the cases show that inherited scale
  // counts.
  Vector3 parentScale{1, 1, 1};
  Vector3 center{0, 0, 0};
};

// One row of the shape table. The expected answer holds for both argument orders.
struct OverlapCase {
  const char* name;
  ShapeDesc a, b;
  bool overlap;
};

// Makes a parent for each shape, so that the scale of one cannot reach the other. The parent is
// scaled first and the shape's world position set afterwards, so the scale changes the extent of
// the shape but leaves it at d.position.
Collider* Build(engine::Engine& eng, const ShapeDesc& d) {
  GameObject* parent = eng.CreateGameObject("Parent");
  parent->transform().SetLocalScale(d.parentScale);
  GameObject* go = eng.CreateGameObject("Shape", &parent->transform());
  go->transform().SetPosition(d.position);
  go->transform().SetRotation(Euler(d.euler));
  Collider* c;
  if (d.kind == ShapeDesc::Box) {
    auto* box = go->AddComponent<BoxCollider>();
    box->size = d.size;
    c = box;
  } else {
    auto* sphere = go->AddComponent<SphereCollider>();
    sphere->radius = d.radius;
    c = sphere;
  }
  // Center belongs to the common base, so one assignment serves both kinds. It is a local offset:
  // a center of 1 under a parent scale of 2 lies 2 units away in the world.
  c->center = d.center;
  return c;
}

ShapeDesc BoxAt(Vector3 p, Vector3 euler = {0, 0, 0}, Vector3 size = {1, 1, 1}) {
  ShapeDesc d;
  d.position = p;
  d.euler = euler;
  d.size = size;
  return d;
}
ShapeDesc SphereAt(Vector3 p, float r = 0.5f) {
  ShapeDesc d;
  d.kind = ShapeDesc::Sphere;
  d.position = p;
  d.radius = r;
  return d;
}
// Takes the description by value and returns the changed copy, so calls can be nested, as in
// UnderScaledParent(WithCenter(BoxAt(...), ...), ...).
ShapeDesc UnderScaledParent(ShapeDesc d, Vector3 scale) {
  d.parentScale = scale;
  return d;
}
ShapeDesc WithCenter(ShapeDesc d, Vector3 center) {
  d.center = center;
  return d;
}

TEST(PhysicsOverlap, ShapeTable) {
  // Sine and cosine of 45°. An offset of d * r45 in both x and z is a shift of d along the turned
  // slab's thin axis. Slabs 0.2 thick are therefore apart at a shift of 0.5 and overlap at 0.1.
  const float r45 = 0.70710678f;
  // Two thin slabs turned 45° side by side: their world boxes overlap, the slabs do not.
  const Vector3 slab{4, 1, 0.2f};
  // The distances sit close to the limits. A unit box turned 45° reaches 0.707 and meets a box at
  // 1.2, whose near face is at 0.7. A sphere of radius 0.5 at (0.8, 0.8) is 0.424 from the corner,
  // at (0.9, 0.9) it is 0.566, and with z also 0.8 it is 0.52. In the last row the center moves to
  // 2 and the half width becomes 1, so the box spans 1 to 3 and meets one that starts at 2.4.
  const OverlapCase cases[] = {
      {"boxes apart", BoxAt({0, 0, 0}), BoxAt({1.5f, 0, 0}), false},
      {"faces touching", BoxAt({0, 0, 0}), BoxAt({1, 0, 0}), true},
      {"faces a hair apart", BoxAt({0, 0, 0}), BoxAt({1.001f, 0, 0}), false},
      {"boxes sharing space", BoxAt({0, 0, 0}), BoxAt({0.5f, 0.5f, 0.5f}), true},
      {"box inside box", BoxAt({0, 0, 0}, {}, {4, 4, 4}), BoxAt({0.2f, 0, 0}), true},
      {"unturned boxes short of each other", BoxAt({0, 0, 0}), BoxAt({1.2f, 0, 0}), false},
      {"a turned box reaches across with its corner", BoxAt({0, 0, 0}, {0, 45, 0}), BoxAt({1.2f, 0, 0}), true},
      {"a box turned about X reaches up", BoxAt({0, 0, 0}, {45, 0, 0}), BoxAt({0, 1.2f, 0}), true},
      {"turned slabs whose world boxes overlap", BoxAt({0, 0, 0}, {0, 45, 0}, slab),
       BoxAt({0.5f * r45, 0, 0.5f * r45}, {0, 45, 0}, slab), false},
      {"turned slabs closer than their thickness", BoxAt({0, 0, 0}, {0, 45, 0}, slab),
       BoxAt({0.1f * r45, 0, 0.1f * r45}, {0, 45, 0}, slab), true},
      {"sphere touching a face", BoxAt({0, 0, 0}), SphereAt({1, 0, 0}), true},
      {"sphere over a corner", BoxAt({0, 0, 0}), SphereAt({0.8f, 0.8f, 0}), true},
      {"sphere off a corner inside the world box", BoxAt({0, 0, 0}), SphereAt({0.9f, 0.9f, 0}), false},
      {"sphere off a corner in 3D", BoxAt({0, 0, 0}), SphereAt({0.8f, 0.8f, 0.8f}), false},
      {"sphere reached by a turned box's corner", BoxAt({0, 0, 0}, {0, 45, 0}), SphereAt({1.15f, 0, 0}), true},
      {"sphere short of an unturned box", BoxAt({0, 0, 0}), SphereAt({1.15f, 0, 0}), false},
      {"spheres touching", SphereAt({0, 0, 0}), SphereAt({1, 0, 0}), true},
      {"spheres apart", SphereAt({0, 0, 0}), SphereAt({0.72f, 0.72f, 0}), false},
      {"box stretched by its parent", UnderScaledParent(BoxAt({0, 0, 0}), {3, 1, 1}), BoxAt({1.9f, 0, 0}), true},
      {"box squashed by its parent", UnderScaledParent(BoxAt({0, 0, 0}), {0.2f, 1, 1}), BoxAt({0.7f, 0, 0}), false},
      {"sphere grows with its parent's largest axis", UnderScaledParent(SphereAt({0, 0, 0}), {1, 1, 3}),
       SphereAt({1.8f, 0, 0}), true},
      {"box center offset scales with the object", UnderScaledParent(WithCenter(BoxAt({0, 0, 0}), {1, 0, 0}), {2, 1, 1}),
       BoxAt({2.9f, 0, 0}), true},
  };
  for (const auto& c : cases) {
    // A new engine for each row keeps shapes of earlier rows out of it.
    engine::Engine eng;
    Collider* a = Build(eng, c.a);
    Collider* b = Build(eng, c.b);
    EXPECT_EQ(Collider::Overlap(*a, *b), c.overlap) << c.name;
    // Box against sphere and sphere against box may take different paths, so both orders are
    // asked.
    EXPECT_EQ(Collider::Overlap(*b, *a), c.overlap) << c.name << " (swapped)";
    // Checked in one direction. Bounds may overlap where the shapes do not, but bounds that miss a
    // real overlap would make a search by bounds lose the pair.
    if (c.overlap) {
      EXPECT_TRUE(a->bounds().Intersects(b->bounds())) << c.name << ": bounds must not reject";
    }
  }
}

// An independent check of the box test: two convex solids meet exactly when a corner of one lies
// in the other or an edge of one passes through the other.
struct Obb {
  // Center, rotation and half extents along the box's own axes. The half extents are half of a
  // BoxCollider's size.
  Vector3 c;
  Quaternion q;
  Vector3 e;
  // Undoes the box's rotation on the point, after which the test is three comparisons with the
  // half extents. A point on the surface counts as inside.
  bool Contains(Vector3 p) const {
    Vector3 l = glm::inverse(q) * (p - c);
    return std::abs(l.x) <= e.x && std::abs(l.y) <= e.y && std::abs(l.z) <= e.z;
  }
  // The three low bits of i, from 0 to 7, choose the signs of x, y and z. Corner 5 is binary 101,
  // which gives (+, -, +). Two corners whose numbers differ in one bit are therefore joined by an
  // edge.
  Vector3 Corner(int i) const {
    Vector3 s{(i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f};
    return c + q * (s * e);
  }
  // Clips the segment against the three pairs of faces in the box's own frame. What is left is the
  // stretch from t0 to t1. With a half extent of 0.5 and a segment from -2 to 2 on one axis, that
  // axis leaves 0.375 to 0.625.
  bool SegmentHits(Vector3 p0, Vector3 p1) const {
    Vector3 a = glm::inverse(q) * (p0 - c), b = glm::inverse(q) * (p1 - c);
    float t0 = 0, t1 = 1;
    for (int k = 0; k < 3; ++k) {
      float d = b[k] - a[k];
      // The segment runs parallel to this pair of faces, so dividing by d would be meaningless.
      // Either it lies outside them and misses, or this axis sets no limit.
      if (std::abs(d) < 1e-9f) {
        if (std::abs(a[k]) > e[k]) return false;
        continue;
      }
      float u = (-e[k] - a[k]) / d, v = (e[k] - a[k]) / d;
      // When the segment runs towards the negative side, it meets the far face first, so entry and
      // exit have to be put in order.
      if (u > v) std::swap(u, v);
      t0 = std::max(t0, u);
      t1 = std::min(t1, v);
      // The segment left one pair of faces before it entered another, so no point of it is inside
      // all three.
      if (t0 > t1) return false;
    }
    return true;
  }
};

// Corners come first, as they settle containment and most plain overlaps. The edge pass catches
// boxes that cross like two beams, where neither has a corner inside the other.
bool ReferenceOverlap(const Obb& a, const Obb& b) {
  for (int i = 0; i < 8; ++i)
    if (a.Contains(b.Corner(i)) || b.Contains(a.Corner(i))) return true;
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Takes an edge from the corner with the bit clear to the one with it set. This gives each
      // of the 12 edges once instead of twice.
      if (i & bit) continue;
      if (b.SegmentHits(a.Corner(i), a.Corner(i | bit)) || a.SegmentHits(b.Corner(i), b.Corner(i | bit))) return true;
    }
  return false;
}

TEST(PhysicsOverlap, OrientedBoxesAgreeWithCornerAndEdgeReference) {
  engine::Engine eng;
  auto* a = eng.CreateGameObject("A")->AddComponent<BoxCollider>();
  auto* b = eng.CreateGameObject("B")->AddComponent<BoxCollider>();
  // The fixed seed makes the draws repeatable, so a failure reported as "draw N" can be reproduced
  // with the same build.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-1.5f, 1.5f), size(0.2f, 2.f), angle(0, 360);
  int compared = 0, overlapping = 0;
  for (int i = 0; i < 3000; ++i) {
    Vector3 pa{pos(rng), pos(rng), pos(rng)}, pb{pos(rng), pos(rng), pos(rng)};
    Vector3 sa{size(rng), size(rng), size(rng)}, sb{size(rng), size(rng), size(rng)};
    Quaternion qa = Euler(angle(rng), angle(rng), angle(rng)), qb = Euler(angle(rng), angle(rng), angle(rng));
    a->transform().SetPositionAndRotation(pa, qa);
    b->transform().SetPositionAndRotation(pb, qb);
    a->size = sa;
    b->size = sb;
    // Near-touching draws are left out: the reference's answer flips within rounding there.
    bool inner = ReferenceOverlap({pa, qa, sa * 0.499f}, {pb, qb, sb * 0.499f});
    // The reference is asked about boxes slightly smaller and slightly larger than the real ones,
    // with half extents of 0.499 and 0.501 of the size instead of 0.5. When both answers agree,
    // the real boxes lie between them and must give the same answer.
    bool outer = ReferenceOverlap({pa, qa, sa * 0.501f}, {pb, qb, sb * 0.501f});
    if (inner != outer) continue;
    ++compared;
    overlapping += inner;
    ASSERT_EQ(Collider::Overlap(*a, *b), inner) << "draw " << i;
  }
  // These limits keep the comparison from passing emptily. Few draws may be skipped as
  // near-touching, and both answers have to occur several hundred times.
  EXPECT_GT(compared, 2500);
  EXPECT_GT(overlapping, 300);
  EXPECT_LT(overlapping, compared - 300);
}

TEST(PhysicsOverlap, BoundsOfTurnedBoxAndSphere) {
  engine::Engine eng;
  auto* box = eng.CreateGameObject("Box")->AddComponent<BoxCollider>();
  box->size = {2, 1, 1};
  // A quarter turn about Y swaps the x and z extents, so a size of {2, 1, 1} has half extents of
  // 0.5 in x and 1 in z.
  box->transform().SetPositionAndRotation({5, 0, 0}, Euler(0, 90, 0));
  engine::Bounds bb = box->bounds();
  EXPECT_NEAR(bb.center.x, 5, 1e-5);
  EXPECT_NEAR(bb.extents.x, 0.5f, 1e-5);
  EXPECT_NEAR(bb.extents.z, 1.f, 1e-5);

  auto* sphere = eng.CreateGameObject("Sphere")->AddComponent<SphereCollider>();
  sphere->radius = 2;
  sphere->transform().SetLocalScale({1, 3, 0.5f});
  // The x scale is 1, yet the extent is 6: the radius of 2 is multiplied by the largest axis
  // scale, which is 3.
  EXPECT_NEAR(sphere->bounds().extents.x, 6, 1e-5);

  engine::Bounds unit{{0, 0, 0}, {0.5f, 0.5f, 0.5f}};
  EXPECT_TRUE(unit.Contains({0.5f, -0.5f, 0.5f})) << "the surface is inside";
  EXPECT_FALSE(unit.Contains({0.51f, 0, 0}));
  EXPECT_TRUE(unit.Intersects({{1, 0, 0}, {0.5f, 0.5f, 0.5f}})) << "touching faces intersect";
  // The boxes touch in x, but the gap of 0.01 in y alone is enough to part them.
  EXPECT_FALSE(unit.Intersects({{1, 1.01f, 0}, {0.5f, 0.5f, 0.5f}}));
}

TEST_F(PhysicsTest, OverlapPointFindsTurnedBoxesAndSpheres) {
  GameObject* box = MakeBox("Box", {0, 0, 0}, true, Body::None, {4, 1, 0.2f});
  // The 4 unit side now lies along Z, reaching from -2 to 2, while X is left with the thickness of
  // 0.2.
  box->transform().SetRotation(Euler(0, 90, 0));
  GameObject* ball = Make("Ball");
  ball->AddComponent<SphereCollider>()->radius = 1;
  ball->transform().SetPosition({10, 0, 0});

  EXPECT_EQ(physics->OverlapPoint({0, 0, 1.9f}), std::vector<Collider*>{ColliderOf(box)});
  EXPECT_TRUE(physics->OverlapPoint({1.9f, 0, 0}).empty()) << "the slab was turned away from X";
  // The point is 0.866 from the ball's center, within the radius of 1. The next point, off by 0.8
  // in x and y, is 1.13 away: inside the ball's bounds but outside the ball.
  EXPECT_EQ(physics->OverlapPoint({10.5f, 0.5f, 0.5f}), std::vector<Collider*>{ColliderOf(ball)});
  EXPECT_TRUE(physics->OverlapPoint({10.8f, 0.8f, 0}).empty());
  ball->SetActive(false);
  EXPECT_TRUE(physics->OverlapPoint({10, 0, 0}).empty()) << "inactive colliders are not registered";
}

// Trigger contacts -------------------------------------------------------------------------------

TEST_F(PhysicsTest, BodyEnteringAndLeavingATriggerReportsToBothSides) {
  // The zone has no body of its own; the truck's body is what makes the pair count.
  GameObject* zone = MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {5, 0, 0}, false, Body::Dynamic);
  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{});

  MoveTo(truck, {0.5f, 0, 0});
  Frames(1);
  // The trigger's object hears first and the other object second. The tests below rely on this
  // order.
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
  EXPECT_TRUE(physics->Touching(*ColliderOf(zone), *ColliderOf(truck)));
  // The pair can be asked for in either order, whichever of the two is the trigger.
  EXPECT_TRUE(physics->Touching(*ColliderOf(truck), *ColliderOf(zone)));
  EXPECT_EQ(physics->pairCount(), 1u);

  Frames(3);
  EXPECT_EQ(TakeJournal(), Entries{}) << "staying inside sends nothing";

  MoveTo(truck, {5, 0, 0});
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Exit(Truck)", "Truck.Exit(Zone)"}));
  EXPECT_EQ(physics->pairCount(), 0u);
}

struct PairingCase {
  const char* name;
  bool aTrigger;
  Body aBody;
  bool bTrigger;
  Body bBody;
  bool pair;
};

// A pair needs exactly one trigger and at least one body, which may be dynamic or kinematic and
// may sit on either side. In each row the boxes are 0.5 apart and overlap, so the rule alone
// decides.
TEST_F(PhysicsTest, PairingRules) {
  const PairingCase cases[] = {
      {"trigger without body, static collider", true, Body::None, false, Body::None, false},
      {"two triggers with bodies", true, Body::Dynamic, true, Body::Dynamic, false},
      {"two solid bodies", false, Body::Dynamic, false, Body::Dynamic, false},
      {"static trigger, dynamic body", true, Body::None, false, Body::Dynamic, true},
      {"static trigger, kinematic body", true, Body::None, false, Body::Kinematic, true},
      {"trigger on a body, static collider", true, Body::Kinematic, false, Body::None, true},
  };
  float x = 0;
  for (const auto& c : cases) {
    GameObject* a = MakeBox("A", {x, 0, 0}, c.aTrigger, c.aBody);
    GameObject* b = MakeBox("B", {x + 0.5f, 0, 0}, c.bTrigger, c.bBody);
    x += 10;
    Frames(1);
    Entries expected;
    if (c.pair) {
      // The trigger is named first, whichever of the two was created first.
      bool aIsTrigger = c.aTrigger;
      expected = aIsTrigger ? Entries{"A.Enter(B)", "B.Enter(A)"} : Entries{"B.Enter(A)", "A.Enter(B)"};
    }
    EXPECT_EQ(TakeJournal(), expected) << c.name;
    EXPECT_EQ(physics->Touching(*ColliderOf(a), *ColliderOf(b)), c.pair) << c.name;
    // Destroyed while still overlapping, so a pair that formed is broken by the removal and not by
    // a move.
    engine.Destroy(a);
    engine.Destroy(b);
    Frames(2);
    EXPECT_EQ(TakeJournal(), Entries{}) << c.name << ": destroyed colliders leave silently";
  }
}

TEST_F(PhysicsTest, ExitsComeBeforeEntersInOneStep) {
  MakeBox("ZoneA", {0, 0, 0}, true);
  MakeBox("ZoneB", {10, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  Frames(1);
  TakeJournal();

  // One move ends one pair and starts another within the same step, which is what puts exits and
  // enters side by side.
  MoveTo(truck, {10, 0, 0});
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"ZoneA.Exit(Truck)", "Truck.Exit(ZoneA)", "ZoneB.Enter(Truck)", "Truck.Enter(ZoneB)"}));
}

TEST_F(PhysicsTest, EventsGoOutByTriggerThenOtherRegistrationOrder) {
  // Created out of name order, so the order can only come from registration.
  MakeBox("Body2", {0, 0, 0}, false, Body::Dynamic);
  MakeBox("Zone2", {0, 0, 0}, true);
  MakeBox("Body1", {0, 0.2f, 0}, false, Body::Kinematic);
  MakeBox("Zone1", {0, 0.2f, 0}, true);
  // All four boxes overlap, giving two triggers times two bodies. Sorting by name would put Zone1
  // and Body1 first, while registration puts Zone2 and Body2 there.
  Frames(1);
  EXPECT_EQ(TakeJournal(),
            (Entries{"Zone2.Enter(Body2)", "Body2.Enter(Zone2)", "Zone2.Enter(Body1)", "Body1.Enter(Zone2)",
                     "Zone1.Enter(Body2)", "Body2.Enter(Zone1)", "Zone1.Enter(Body1)", "Body1.Enter(Zone1)"}));
}

TEST_F(PhysicsTest, NoContactsWhileTimeStands) {
  MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {5, 0, 0}, false, Body::Dynamic);
  Frames(1);
  engine::Time::SetTimeScale(0);
  // A frame passes under the new scale before the truck moves, so the whole move falls into
  // stopped time.
  Frames(1);
  MoveTo(truck, {0, 0, 0});
  Frames(5);
  EXPECT_EQ(TakeJournal(), Entries{});
  EXPECT_EQ(physics->pairCount(), 0u);

  engine::Time::SetTimeScale(1);
  // The truck has not moved since time was started again. The step finds it where it was put while
  // time stood.
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
}

TEST_F(PhysicsTest, DeactivatingTheOtherObjectInsideEnterStopsItsDelivery) {
  GameObject* pickup = MakeBox("Pickup", {0, 0, 0}, true);
  GameObject* coin = MakeBox("Coin", {0, 0, 0}, false, Body::Kinematic);
  GameObject* later = MakeBox("LaterZone", {0, 0, 0}, true);
  // The coin goes inactive during the first of four deliveries. The remaining three,
  // Coin.Enter(Pickup) and both for LaterZone, must be dropped although their pairs were found in
  // the same step.
  Recorder(pickup)->onEnter = [](TriggerRecorder&, Collider& other) { other.gameObject().SetActive(false); };
  Frames(1);
  EXPECT_EQ(TakeJournal(), Entries{"Pickup.Enter(Coin)"})
      << "neither the coin nor the later trigger hears of a collider that went inactive";
  EXPECT_EQ(physics->pairCount(), 0u);

  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{}) << "no exit for a collider that left by deactivation";

  // Without the action the coin stays active, so the same arrangement now gives the full four
  // entries and shows that no trace of the dropped pairs is left.
  Recorder(pickup)->onEnter = nullptr;
  coin->SetActive(true);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Pickup.Enter(Coin)", "Coin.Enter(Pickup)", "LaterZone.Enter(Coin)",
                                    "Coin.Enter(LaterZone)"}));
  (void)later;
}

TEST_F(PhysicsTest, TriggerDestroyingItselfInsideEnter) {
  GameObject* mine = MakeBox("Mine", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  MakeBox("Zone", {0, 0, 0}, true);
  // The truck would be next to hear of the mine, and that delivery is dropped. The pair of the
  // truck and the zone, later in the same step, is not disturbed.
  Recorder(mine)->onEnter = [this](TriggerRecorder& self, Collider&) { engine.Destroy(&self.gameObject()); };
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Mine.Enter(Truck)", "Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
  // What remains is the zone and the truck.
  EXPECT_EQ(physics->pairCount(), 1u);

  Frames(3);
  MoveTo(truck, {50, 0, 0});
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Exit(Truck)", "Truck.Exit(Zone)"}));
}

TEST_F(PhysicsTest, DestroyingTheOtherComponentInsideExit) {
  MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  Frames(1);
  TakeJournal();
  // Destroys the collider component and not its object. The truck lives on but gets no exit call,
  // because the pair it would hear of has lost its collider.
  Recorder(engine.Find("Zone"))->onExit = [this](TriggerRecorder&, Collider& other) { engine.Destroy(&other); };
  MoveTo(truck, {50, 0, 0});
  // The second frame gives the removal time to complete before GetComponent is asked.
  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{"Zone.Exit(Truck)"});
  EXPECT_EQ(truck->GetComponent<Collider>(), nullptr);
}

TEST_F(PhysicsTest, ObjectsDestroyedEarlierInTheFrameTakePartInNoContact) {
  MakeBox("Zone", {0, 0, 0}, true);
  GameObject* inside = MakeBox("Inside", {0, 0, 0}, false, Body::Dynamic);
  GameObject* arriving = MakeBox("Arriving", {9, 0, 0}, false, Body::Dynamic);
  bool armed = false;
  // Destroying in FixedUpdate, just before the step: the request stands for the rest of the frame.
  coretest::AddProbe(*Make("Script"), "Script", {{"FixedUpdate", [&](coretest::CoreProbe&) {
                                                    if (!armed) return;
                                                    // Disarmed before the requests, so they are made
                                                    // once and later frames do not use the two pointers
                                                    // again.
                                                    armed = false;
                                                    engine.Destroy(arriving);
                                                    engine.Destroy(inside);
                                                  }}});
  // Establishes the contact between the zone and the object inside it, so that there is a pair to
  // lose.
  Frames(1);
  TakeJournal();
  // The two change places. Without the destruction, the coming step would report an exit for one
  // and an enter for the other.
  MoveTo(arriving, {0, 0, 0});
  MoveTo(inside, {9, 0, 0});
  armed = true;
  Frames(3);
  // The script's probe uses the same journal, so the check is narrowed to entries with a closing
  // parenthesis, which the trigger entries have.
  EXPECT_EQ(coretest::Only(TakeJournal(), ")"), Entries{});
  EXPECT_EQ(physics->pairCount(), 0u);
}

TEST_F(PhysicsTest, ColliderOnAChildOfABodyReportsToBothObjects) {
  GameObject* zone = MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = Make("Truck");
  truck->transform().SetPosition({20, 0, 0});
  // Body and recorder sit on the parent, which has no collider. The cab below has the collider and
  // a recorder but no body.
  truck->AddComponent<Rigidbody>();
  truck->AddComponent<TriggerRecorder>();
  GameObject* cab = MakeBox("Cab", {20, 0, 0}, false, Body::None, {1, 1, 1}, truck);
  Frames(1);
  EXPECT_EQ(ColliderOf(cab)->attachedRigidbody(), truck->GetComponent<Rigidbody>());

  MoveTo(truck, {0, 0, 0});
  Frames(1);
  // The zone is told of the object that holds the collider, not of the one with the body. On the
  // other side the collider's object hears first and then the body's object. The cab was carried
  // into the zone by its parent.
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Cab)", "Cab.Enter(Zone)", "Truck.Enter(Zone)"}));
  EXPECT_TRUE(physics->Touching(*ColliderOf(zone), *ColliderOf(cab)));
}

TEST_F(PhysicsTest, DisabledColliderLeavesSilentlyAndReentersWhenEnabled) {
  MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  Frames(1);
  TakeJournal();

  // Switches off the component while the object stays active. The pair is dropped without an exit,
  // just as with deactivation.
  ColliderOf(truck)->SetEnabled(false);
  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{});
  EXPECT_EQ(physics->pairCount(), 0u);

  ColliderOf(truck)->SetEnabled(true);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
}

TEST_F(PhysicsTest, EveryBehaviourOnTheObjectHearsEvenWhenDisabledAndAThrowDoesNotStopTheRest) {
  GameObject* zone = MakeBox("Zone", {0, 0, 0}, true);
  // Thrown after the recorder has written its entry, so the first "Zone.Enter(Truck)" is still
  // there.
  Recorder(zone)->onEnter = [](TriggerRecorder&, Collider&) { throw std::runtime_error("zone script failed"); };
  auto* second = zone->AddComponent<TriggerRecorder>();
  // Being disabled does not keep a behaviour from hearing trigger calls. That is why the same
  // entry is expected twice.
  second->SetEnabled(false);
  MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  coretest::LogMark log;
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Truck)", "Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
  // The exception ends up in the log and does not come out of Frames.
  EXPECT_TRUE(log.Has("zone script failed"));
}

TEST_F(PhysicsTest, ManyTriggersAndBodiesKeepTheirPairsStraight) {
  std::vector<GameObject*> zones, bodies;
  // Zones are 1 wide and 3 apart, so a body of width 1 leaves one zone before it reaches the next.
  for (int i = 0; i < 30; ++i) zones.push_back(MakeBox("Zone" + std::to_string(i), {i * 3.f, 0, 0}, true));
  // The bodies share one place and overlap each other throughout, which gives no pairs because
  // none of them is a trigger.
  for (int i = 0; i < 10; ++i) bodies.push_back(MakeBox("Body" + std::to_string(i), {-50, 0, 0}, false, Body::Dynamic));
  Frames(1);
  // Walk every body along the row of zones; each zone sees each body exactly once in and out.
  for (int step = 0; step <= 30 * 6; ++step) {
    for (int b = 0; b < 10; ++b) MoveTo(bodies[b], {step * 0.5f - b * 0.25f, 0, 0});
    Frames(1);
  }
  // At the end of the walk the last bodies are still in the last zone: body 9 stands at 87.75 and
  // Zone29 at 87. Moving them away supplies the missing exits.
  for (GameObject* b : bodies) MoveTo(b, {-50, 0, 0});
  Frames(1);
  Entries journal = TakeJournal();
  for (int z = 0; z < 30; ++z)
    for (int b = 0; b < 10; ++b) {
      std::string name = "Zone" + std::to_string(z) + ".Enter(Body" + std::to_string(b) + ")";
      // A count of 2 would mean a pair was lost and found again on the way, and 0 that it was
      // missed.
      EXPECT_EQ(std::count(journal.begin(), journal.end(), name), 1) << name;
      name = "Zone" + std::to_string(z) + ".Exit(Body" + std::to_string(b) + ")";
      EXPECT_EQ(std::count(journal.begin(), journal.end(), name), 1) << name;
    }
  EXPECT_EQ(physics->pairCount(), 0u);
}

// Bodies -----------------------------------------------------------------------------------------

TEST_F(PhysicsTest, VelocityIsMeasuredFromMotionOverTheStep) {
  GameObject* go = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  auto* body = go->GetComponent<Rigidbody>();
  Frames(1);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0)) << "a body placed this step has no velocity";

  MoveTo(go, {1, 0, 0.5f});
  Frames(1);
  // The default frame lasts 1/60 s, so a move of 1 gives 60 and one of 0.5 gives 30.
  EXPECT_NEAR(body->velocity().x, 60, 1e-3);
  EXPECT_NEAR(body->velocity().z, 30, 1e-3);

  // The body did not move during this half second, so the speed of the step before does not
  // linger.
  Frames(1, 0.5);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0));

  MoveTo(go, {2, 0, 0.5f});
  Frames(1, 0.5);
  // One unit in 0.5 s is 2 units a second.
  EXPECT_NEAR(body->velocity().x, 2, 1e-5) << "measured over the game time of the step";

  engine::Time::SetTimeScale(0);
  Frames(1);
  // A jump of this size would give a huge speed if it were measured. As no step runs, the value
  // from before remains.
  MoveTo(go, {100, 0, 0});
  Frames(1);
  EXPECT_NEAR(body->velocity().x, 2, 1e-5) << "no step, no measurement";
}

TEST_F(PhysicsTest, KinematicBodyMovedByCodeHasAVelocityToo) {
  GameObject* go = MakeBox("Lift", {0, 0, 0}, false, Body::Kinematic);
  Frames(1);
  MoveTo(go, {0, 0.25f, 0});
  Frames(1, 0.25);
  // A move of 0.25 in 0.25 s gives 1.
  EXPECT_NEAR(go->GetComponent<Rigidbody>()->velocity().y, 1, 1e-5);
}

TEST_F(PhysicsTest, TeleportPlacesTheBodyAndForgetsItsVelocity) {
  GameObject* go = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  auto* body = go->GetComponent<Rigidbody>();
  Frames(1);
  MoveTo(go, {1, 0, 0});
  Frames(1);
  ASSERT_GT(body->velocity().x, 1);

  body->Teleport({500, 2, 0}, Euler(0, 90, 0));
  // Position, rotation and velocity are checked before a frame has run, so Teleport takes effect
  // at once.
  EXPECT_EQ(go->transform().position(), Vector3(500, 2, 0));
  EXPECT_NEAR(engine::Heading(go->transform().rotation()), 90, 1e-3);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0));
  Frames(1);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0)) << "the jump is not motion";

  MoveTo(go, {500, 2, 0.5f});
  Frames(1);
  // Measuring starts again from the place teleported to: 0.5 in 1/60 s is 30.
  EXPECT_NEAR(body->velocity().z, 30, 1e-3);
}

TEST_F(PhysicsTest, TeleportIntoATriggerEntersOnTheNextStep) {
  MakeBox("Zone", {100, 0, 0}, true);
  GameObject* go = MakeBox("Truck", {0, 0, 0}, false, Body::Dynamic);
  Frames(1);
  go->GetComponent<Rigidbody>()->Teleport({100, 0, 0}, engine::Identity());
  // Teleport itself sends no trigger calls. Contacts are found in the step.
  EXPECT_EQ(TakeJournal(), Entries{});
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Zone.Enter(Truck)", "Truck.Enter(Zone)"}));
}

// Standing colliders ---------------------------------------------------------------------------

/// One way a collider that stood still for a while can change so that it now meets a body.
struct StandingChangeCase {
  const char* name;
  // Receives the zone and the parent it hangs under, and changes one of them. The truck waits at x
  // = 10.
  std::function<void(GameObject* zone, GameObject* holder)> change;
};

TEST_F(PhysicsTest, AStandingColliderIsSeenAgainHoweverItChanges) {
  // Each change brings the zone from 0 to the truck at x = 10. A width of 25, set directly or by
  // the parent's scale, reaches 12.5 and passes the truck's near side at 9.5. The reparenting case
  // keeps the local position of 10, which becomes the world position once the parent at -10 is
  // gone.
  const StandingChangeCase cases[] = {
      {"center set", [](GameObject* zone, GameObject*) { ColliderOf(zone)->center = {10, 0, 0}; }},
      {"size set", [](GameObject* zone, GameObject*) { zone->GetComponent<BoxCollider>()->size = {25, 1, 1}; }},
      {"seen by triggers again",
       [](GameObject* zone, GameObject*) { zone->GetComponent<BoxCollider>()->seenByTriggers = true; }},
      {"fields written by name",
       [](GameObject* zone, GameObject*) {
         Collider* c = ColliderOf(zone);
         // The codec is needed for the call, but the data holds just a center and no object
         // reference, so stubs will do.
         engine::RefCodec codec{[](engine::Object*) { return nlohmann::json(); },
                                [](const nlohmann::json&) -> engine::Object* { return nullptr; }};
         // Writes through Reflect, as loading does, and not by assigning the member in code. The
         // step has to notice this route as well.
         engine::FieldsFromJson([c](engine::FieldVisitor& v) { c->Reflect(v); },
                                nlohmann::json{{"center", {10, 0, 0}}}, codec,
                                [](const std::string& e) { FAIL() << e; });
       }},
      {"parent moved", [](GameObject*, GameObject* holder) { holder->transform().SetPosition({10, 0, 0}); }},
      {"parent scaled", [](GameObject*, GameObject* holder) { holder->transform().SetLocalScale({25, 1, 1}); }},
      {"moved under another parent",
       [](GameObject* zone, GameObject*) { zone->transform().SetParent(nullptr, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TakeJournal();
    GameObject* holder = Make("Holder");
    holder->transform().SetPosition({0, 0, 0});
    GameObject* zone = MakeBox("Zone", {0, 0, 0}, true, Body::None, {1, 1, 1}, holder);
    zone->transform().SetLocalPosition({0, 0, 0});
    if (std::string(c.name) == "moved under another parent") {
      // The parent at -10 and the local position of 10 cancel out, so the zone still stands at
      // world 0 before the change.
      holder->transform().SetPosition({-10, 0, 0});
      zone->transform().SetLocalPosition({10, 0, 0});
    }
    if (std::string(c.name) == "seen by triggers again") {
      // Here the zone already lies on the truck and is kept out by its flag alone. The roles are
      // also reversed: the zone is solid and the truck is the trigger.
      zone->transform().SetLocalPosition({10, 0, 0});
      ColliderOf(zone)->isTrigger = false;
      ColliderOf(zone)->seenByTriggers = false;
    }
    GameObject* truck = MakeBox("Truck", {10, 0, 0}, std::string(c.name) == "seen by triggers again",
                                Body::Kinematic);
    // Several steps without a change let the zone count as standing before it is altered.
    Frames(3);
    ASSERT_EQ(TakeJournal(), Entries{});
    c.change(zone, holder);
    Frames(1);
    const Entries journal = TakeJournal();
    // Only the number of entries is compared, since the trigger is the zone in most cases and the
    // truck in one.
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_TRUE(physics->Touching(*ColliderOf(zone), *ColliderOf(truck)));
    // Removed at once, so that the next case, which uses the same names and places, starts in an
    // empty world.
    engine.DestroyImmediate(truck);
    engine.DestroyImmediate(zone);
    engine.DestroyImmediate(holder);
    Frames(1);
  }
}

TEST_F(PhysicsTest, BoxesTakenOneAfterTheOtherKeepTheirOwnTurns) {
  // Two slabs taken in one step, turned a quarter about different axes: their rotations share
  // the first component, and each must still get the world box of its own turn.
  GameObject* acrossZ = MakeBox("AcrossZ", {0, 0, 40}, false, Body::None, {8, 1, 1});
  // The slab's 8 units now run along Z from 36 to 44, which takes in the box at 43.
  acrossZ->transform().SetRotation(Euler(0, 90, 0));
  GameObject* alongX = MakeBox("AlongX", {0, 0, 0}, false, Body::None, {8, 1, 1});
  // A turn about X leaves the long side along X, from -4 to 4, where the probe at 3 meets it.
  alongX->transform().SetRotation(Euler(90, 0, 0));
  // Within the slab along X, and only there.
  GameObject* probe = MakeBox("Probe", {3, 0, 0}, true, Body::Kinematic, {0.5f, 0.5f, 0.5f});
  // Near the one across Z at its far end, which only a turn about the vertical axis reaches.
  GameObject* far = MakeBox("Far", {0, 0, 43}, true, Body::Kinematic, {0.5f, 0.5f, 0.5f});
  Frames(1);
  EXPECT_TRUE(physics->Touching(*ColliderOf(probe), *ColliderOf(alongX)));
  EXPECT_TRUE(physics->Touching(*ColliderOf(far), *ColliderOf(acrossZ)));
  EXPECT_EQ(physics->pairCount(), 2u);
  // Both turned again, in the other order of their axes.
  acrossZ->transform().SetRotation(Euler(90, 0, 0));
  // Now the slab at the origin runs along Z and misses the probe at x = 3, and the other lies
  // along X at z = 40 and misses the box at 43. A world box left from the earlier turns would keep
  // a pair alive.
  alongX->transform().SetRotation(Euler(0, 90, 0));
  Frames(1);
  EXPECT_FALSE(physics->Touching(*ColliderOf(probe), *ColliderOf(alongX)));
  EXPECT_FALSE(physics->Touching(*ColliderOf(far), *ColliderOf(acrossZ)));
  EXPECT_EQ(physics->pairCount(), 0u);
}

TEST_F(PhysicsTest, ASettingThatKeepsTheValueIsNoChange) {
  GameObject* zone = MakeBox("Zone", {0, 0, 0}, true);
  Collider* c = ColliderOf(zone);
  c->center = {0, 0, 0};
  // Reads and writes the same setting in one statement. The value has to survive the trip through
  // the wrapper.
  c->center = c->center;
  EXPECT_EQ(c->center, Vector3(0, 0, 0));
  c->isTrigger = !c->isTrigger;
  EXPECT_FALSE(c->isTrigger);
  c->isTrigger = true;
  EXPECT_TRUE(c->isTrigger);
  auto* sphere = Make("Ball")->AddComponent<SphereCollider>();
  sphere->radius = 2;
  // The setting is a wrapper around the number, and get() hands out the plain value.
  EXPECT_EQ(sphere->radius.get(), 2.f);
  // Reflection has to see the wrapped setting as an ordinary number under its own name.
  EXPECT_EQ(engine::FieldsToJson([sphere](engine::FieldVisitor& v) { sphere->Reflect(v); },
                                 engine::RefCodec{[](engine::Object*) { return nlohmann::json(); },
                                                  [](const nlohmann::json&) -> engine::Object* { return nullptr; }})
                .at("radius"),
            2.0);
}

/// Counts the moves it hears of in the slot before the physics step's.
struct CountingWatcher final : engine::TransformWatcher {
  int heard = 0;
  void OnWorldChanged(engine::Transform&) override { ++heard; }
};

TEST_F(PhysicsTest, AnotherWatcherOfTheColliderTransformHearsMovesToo) {
  GameObject* zone = MakeBox("Zone", {0, 0, 0}, true);
  GameObject* truck = MakeBox("Truck", {10, 0, 0}, false, Body::Kinematic);
  CountingWatcher watcher;
  // Installed before the first step, so the physics step must do its own noticing without taking
  // this watcher's place.
  zone->transform().SetWatcher(&watcher);
  Frames(2);
  zone->transform().SetPosition({10, 0, 0});
  Frames(1);
  // One move is heard once, and the steps around it cause no further calls.
  EXPECT_EQ(watcher.heard, 1);
  EXPECT_TRUE(physics->Touching(*ColliderOf(zone), *ColliderOf(truck)));
  // The watcher is a local and dies before the engine does, so the transform must let go of it
  // here.
  zone->transform().SetWatcher(nullptr);
}

TEST_F(PhysicsTest, ABodyAtRestMeasuresAgainWhenItOrItsParentMoves) {
  GameObject* holder = Make("Holder");
  GameObject* go = MakeBox("Cart", {0, 0, 0}, false, Body::Kinematic, {1, 1, 1}, holder);
  auto* body = go->GetComponent<Rigidbody>();
  Frames(5);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0));
  // The cart's own local position stays the same; its world position changes through the parent
  // alone.
  holder->transform().SetPosition({1, 0, 0});
  Frames(1);
  EXPECT_GT(body->velocity().x, 1) << "moved with its parent";
  Frames(1);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0)) << "at rest again";
  Frames(3);
  go->transform().SetLocalPosition({0, 0, 1});
  Frames(1);
  EXPECT_GT(body->velocity().z, 1) << "moved itself";
  // Going inactive clears the velocity, so a stopped body does not keep reporting its last speed.
  go->SetActive(false);
  Frames(1);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0)) << "inactive";
  go->SetActive(true);
  // Moved together with the reactivation. Measured against the place from before it was switched
  // off, this would give a speed.
  go->transform().SetLocalPosition({0, 0, 2});
  Frames(1);
  EXPECT_EQ(body->velocity(), Vector3(0, 0, 0)) << "the first step after it is back has nothing to compare with";
  go->transform().SetLocalPosition({0, 0, 3});
  Frames(1);
  EXPECT_GT(body->velocity().z, 1);
}

TEST_F(PhysicsTest, AHullPieceTakenFromTheStepsShapeIsTheOneTakenAfresh) {
  GameObject* rig = Make("Rig");
  // Uneven positions and angles leave rounding in the results, so two different ways of computing
  // them would show up in the last bits.
  rig->transform().SetPosition({123.25f, 0, -48.5f});
  rig->transform().SetRotation(Euler(0, 37.5f, 0));
  GameObject* cab = Make("Cab", rig);
  cab->transform().SetLocalPosition({0.3f, 0.2f, 2.7f});
  cab->transform().SetLocalRotation(Euler(0, 11, 0));
  auto* box = cab->AddComponent<BoxCollider>();
  box->size = {2.5f, 3.1f, 2.2f};
  box->center = {0, 1.5f, 0.1f};
  GameObject* bumper = Make("Bumper", rig);
  bumper->transform().SetLocalPosition({-0.4f, 0.5f, 4.1f});
  bumper->AddComponent<SphereCollider>()->radius = 0.7f;
  Frames(1);  // the step takes both shapes
  std::vector<engine::HullPiece> kept, fresh;
  // Nothing has moved since the step, so this hull can be taken from the shapes the step holds.
  physics->CollectHull(rig->transform(), kept);
  // Set to the values they have: the world values are computed again, and the hull is taken
  // from them rather than from the step's shapes.
  cab->transform().SetLocalPosition(cab->transform().localPosition());
  bumper->transform().SetLocalPosition(bumper->transform().localPosition());
  physics->CollectHull(rig->transform(), fresh);
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(fresh.size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const engine::HullPiece& a = kept[i];
    const engine::HullPiece& b = fresh[i];
    EXPECT_EQ(a.collider, b.collider);
    // The numbers are copied into plain arrays so that memcmp sees no padding and no pointer.
    // Bitwise comparison is stricter than ==, as it tells 0 from -0.
    const float av[] = {a.x, a.z, a.heading, a.halfX, a.halfZ, a.radius, a.bottom, a.top};
    const float bv[] = {b.x, b.z, b.heading, b.halfX, b.halfZ, b.radius, b.bottom, b.top};
    EXPECT_EQ(std::memcmp(av, bv, sizeof av), 0) << "piece " << i;
  }
  // Moved after the step, the rig's pieces are where it is now, not where the step saw them.
  rig->transform().SetPosition({133.25f, 0, -48.5f});
  std::vector<engine::HullPiece> moved;
  physics->CollectHull(rig->transform(), moved);
  ASSERT_EQ(moved.size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Pieces are given relative to the frame passed in, so moving the whole rig by 10 leaves them
    // as they were. World shapes from before the move set against the new frame would be 10 units
    // off.
    EXPECT_NEAR(moved[i].x, kept[i].x, 1e-3) << "piece " << i;
    EXPECT_NEAR(moved[i].z, kept[i].z, 1e-3) << "piece " << i;
  }
}

TEST_F(PhysicsTest, AKeptHeadingIsTheOneComputedAfresh) {
  // Many more rotations than the module keeps, so that kept ones are pushed out and taken again,
  // with each rotation seen several times and in different orders; and rotations whose
  // directions differ only in the sign of a zero.
  std::vector<Quaternion> turns;
  // The angles run from -180 to 187.125, past a full turn, so some headings have to be wrapped.
  for (int i = 0; i < 90; ++i) turns.push_back(Euler(0, i * 4.125f - 180.f, 0));
  turns.push_back(Quaternion(1, 0, 0, 0));
  turns.push_back(Quaternion(1, 0, -0.f, 0));
  // The negated quaternion stands for the same rotation as the identity above, but has different
  // bits.
  turns.push_back(Quaternion(-1, 0, 0, 0));
  turns.push_back(Quaternion(0, 0, 1, 0));
  turns.push_back(Euler(30, 200, 10));
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, turns.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    // The first rounds go through the list once in order, so each rotation is taken at least once.
    // After that the picks are random, with repeats at varying distances.
    const Quaternion& q = turns[round < static_cast<int>(turns.size()) ? round : pick(random)];
    const float kept = physics->HeadingOf(q), fresh = engine::Heading(q);
    // Compared bit by bit, so that even a zero with the wrong sign is caught.
    ASSERT_EQ(std::memcmp(&kept, &fresh, sizeof kept), 0) << "round " << round;
  }
}

TEST_F(PhysicsTest, AHullPlacedAgainAtAHeadingMeetsTheWallAsTheFirstTime) {
  // A wall across the rig's way, and a rig of a box and a sphere turned on it.
  GameObject* wall = Make("Wall");
  wall->transform().SetPosition({0, 1, 5});
  wall->AddComponent<BoxCollider>()->size = {20, 2, 1};
  GameObject* rig = Make("Rig");
  GameObject* cab = Make("Cab", rig);
  cab->transform().SetLocalPosition({0.2f, 1, 1.5f});
  cab->transform().SetLocalRotation(Euler(0, 7, 0));
  cab->AddComponent<BoxCollider>()->size = {2.5f, 2, 3};
  GameObject* bumper = Make("Bumper", rig);
  bumper->transform().SetLocalPosition({-0.5f, 1, 3});
  bumper->AddComponent<SphereCollider>()->radius = 0.6f;
  Frames(1);
  std::vector<engine::HullPiece> hull;
  physics->CollectHull(rig->transform(), hull);
  ASSERT_EQ(hull.size(), 2u);
  // Keeps the results as plain floats. The flag is compared separately, so that padding after it
  // does not enter into memcmp.
  struct Found {
    bool hit;
    float push[3], normal[3];
  };
  // Position and hull stay the same from call to call and only the heading varies, so a repeated
  // heading must give the same answer to the last bit.
  auto place = [&](double heading) {
    const engine::HullContact c = physics->Separate(rig->transform(), hull, 0.25, 1.5, heading);
    return Found{c.hit, {c.push.x, c.push.y, c.push.z}, {c.normal.x, c.normal.y, c.normal.z}};
  };
  std::vector<double> headings;
  // Headings run from -40 to about 41 in uneven steps, on both sides of facing the wall.
  for (int i = 0; i < 60; ++i) headings.push_back(-40.0 + i * 1.3716);
  // 0.0 and -0.0 compare equal but differ in their bits, so each is kept with its own first
  // result.
  headings.push_back(0.0);
  headings.push_back(-0.0);
  std::vector<Found> first;
  for (double h : headings) first.push_back(place(h));
  // Heading 30 is about 1.1°, nearly straight at the wall. The bumper then reaches about z = 5.1,
  // past the wall's near face at 4.5. Without a hit here the comparisons below could pass on empty
  // results.
  EXPECT_TRUE(first[30].hit);
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, headings.size() - 1);
  for (int round = 0; round < 600; ++round) {
    const std::size_t i = pick(random);
    const Found again = place(headings[i]);
    ASSERT_EQ(again.hit, first[i].hit) << "heading " << headings[i];
    ASSERT_EQ(std::memcmp(again.push, first[i].push, sizeof again.push), 0) << "heading " << headings[i];
    ASSERT_EQ(std::memcmp(again.normal, first[i].normal, sizeof again.normal), 0) << "heading " << headings[i];
  }
}

TEST_F(PhysicsTest, ARigFoundClearMeetsNothingAtAnyHeading) {
  // Obstacles: a wall, a tilted block and a post; a rig turned and scaled, with a cab and a
  // trailer under it, itself turned, with a piece below a piece.
  GameObject* wall = Make("Wall");
  wall->transform().SetPosition({0, 1, 20});
  wall->AddComponent<BoxCollider>()->size = {30, 2, 1};
  GameObject* block = Make("Block");
  block->transform().SetPosition({-25, 1, -10});
  block->transform().SetRotation(Euler(20, 35, 0));
  block->AddComponent<BoxCollider>()->size = {6, 1, 10};
  GameObject* post = Make("Post");
  post->transform().SetPosition({18, 1, -15});
  post->AddComponent<SphereCollider>()->radius = 0.8f;
  GameObject* rig = Make("Rig");
  rig->transform().SetLocalRotation(Euler(0, 40, 0));
  rig->transform().SetLocalScale({1.1f, 1, 1.1f});
  GameObject* cab = Make("Cab", rig);
  cab->transform().SetLocalPosition({0.2f, 1, 1.5f});
  cab->transform().SetLocalRotation(Euler(0, 7, 0));
  cab->AddComponent<BoxCollider>()->size = {2.5f, 2, 3};
  GameObject* trailer = Make("Trailer", rig);
  trailer->transform().SetLocalPosition({0, 0, -0.5f});
  trailer->transform().SetLocalRotation(Euler(0, 25, 0));
  auto* body = trailer->AddComponent<BoxCollider>();
  body->center = {0, 1.5f, -5};
  body->size = {2.5f, 3, 11};
  GameObject* tail = Make("Tail", trailer);
  tail->transform().SetLocalPosition({0.5f, 1, -10.5f});
  tail->transform().SetLocalScale({1.2f, 1, 1.2f});
  tail->AddComponent<SphereCollider>()->radius = 0.7f;
  Frames(1);

  // Each frame has its own source, handed in again on every call of its sweep. Reusing them across
  // the changes below is the point: a reach left over from before a change would call a blocked
  // placement clear.
  engine::HullSource rigSource, trailerSource;
  // Every placement found clear is checked against Separate at every heading; returns how many
  // placements were found clear.
  auto sweep = [&](GameObject* frame, engine::HullSource& source) {
    // Collected anew for each sweep, so Separate judges by the pieces as they are now.
    std::vector<engine::HullPiece> hull;
    physics->CollectHull(frame->transform(), hull);
    int clear = 0;
    for (double x = -70; x <= 70; x += 5)
      for (double z = -70; z <= 70; z += 5) {
        // ClearAround gets no heading. Its yes therefore has to hold for a full turn, while a no
        // proves nothing and is just skipped.
        if (!physics->ClearAround(rig->transform(), frame->transform(), source, x, z)) continue;
        ++clear;
        for (double heading = 0; heading < 360; heading += 9.5) {
          const engine::HullContact c = physics->Separate(rig->transform(), hull, x, z, heading);
          EXPECT_FALSE(c.hit) << frame->name << " at " << x << ", " << z << " heading " << heading;
          // Stops at the first contradiction, since one wrong reach would otherwise fail at a
          // great many placements.
          if (c.hit) return clear;
        }
      }
    return clear;
  };
  // The trailer is swept as a frame of its own, though it hangs under the turned and scaled rig.
  const int rigClear = sweep(rig, rigSource), trailerClear = sweep(trailer, trailerSource);
  // Far from everything the rig is found clear, and near the obstacles it is not.
  EXPECT_GT(rigClear, 40);
  // The grid has 29 by 29 places, from -70 to 70 in steps of 5. Some must be refused, or the
  // answer would say nothing about the obstacles.
  EXPECT_LT(rigClear, 29 * 29);
  EXPECT_GT(trailerClear, 40);
  EXPECT_FALSE(physics->ClearAround(rig->transform(), rig->transform(), rigSource, 0, 16));
  EXPECT_TRUE(physics->ClearAround(rig->transform(), rig->transform(), rigSource, 60, 60));

  // The reach follows the pieces' local poses and fields, and the frame's parent.
  tail->transform().SetLocalPosition({0.5f, 1, -22});
  // The tail now sits about twice as far back. The longer reach must leave fewer placements clear.
  EXPECT_LT(sweep(rig, rigSource), rigClear);
  body->size = {2.5f, 3, 30};
  // A length of 30 around a center at -5 carries the body back to -20, where it ended at -10.5
  // before.
  EXPECT_LT(sweep(trailer, trailerSource), trailerClear);
  // Changes the parent of the trailer's frame and nothing below the trailer itself. The count is
  // not compared here; the checks inside the sweep do the work.
  rig->transform().SetLocalScale({1.5f, 1, 1.5f});
  sweep(trailer, trailerSource);
  // A piece that stops blocking leaves the hull, and one that blocks again comes back.
  body->blocksBodies = false;
  sweep(rig, rigSource);
  // The flag is turned back with no change to poses or sizes, so the flag by itself must bring the
  // piece back into the reach.
  body->blocksBodies = true;
  sweep(rig, rigSource);
}

TEST_F(PhysicsTest, APieceEnabledAgainReachesAsFarAsItDid) {
  // A rig's only far piece is switched off and on again, the hierarchy as it was: off, a post
  // beyond the cab's reach leaves the rig clear; on, the piece's reach brings the post near.
  GameObject* post = Make("Post");
  post->transform().SetPosition({0, 1, 40});
  post->AddComponent<SphereCollider>()->radius = 0.5f;
  GameObject* rig = Make("Rig");
  rig->AddComponent<BoxCollider>()->size = {2, 2, 2};
  GameObject* arm = Make("Arm", rig);
  arm->transform().SetLocalPosition({0, 1, 30});
  auto* tip = arm->AddComponent<SphereCollider>();
  tip->radius = 0.5f;
  // Switched off before the first step, so the source below is first filled without this piece.
  tip->SetEnabled(false);
  Frames(1);
  // The same source serves both questions, before and after the piece is switched on.
  engine::HullSource source;
  // With the rig at z = 10 the post is 30 away. The cab's box reaches about 1.4 from the rig's
  // center, so it is clear at whatever heading.
  EXPECT_TRUE(physics->ClearAround(rig->transform(), rig->transform(), source, 0, 10));
  tip->SetEnabled(true);
  Frames(1);
  // The arm reaches 30 plus its radius from the rig's center, and at heading 0 its tip lies right
  // on the post at z = 40.
  EXPECT_FALSE(physics->ClearAround(rig->transform(), rig->transform(), source, 0, 10));
}

}  // namespace
}  // namespace physicstest
