#include "engine/physics/Physics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/GameObject.h"
#include "engine/Transform.h"

namespace engine {

ENGINE_DEFINE_TYPE(Collider)
ENGINE_DEFINE_TYPE(BoxCollider)
ENGINE_DEFINE_TYPE(SphereCollider)
ENGINE_DEFINE_TYPE(Rigidbody)
ENGINE_DEFINE_TYPE(ConfigurableJoint)

namespace {

// Touching counts as overlap; the slack keeps faces that meet exactly from flickering with the
// rounding of rotated transforms.
constexpr float kTouchSlack = 1e-5f;

float Slack(float reach) { return kTouchSlack * (1.f + reach); }

Vector3 Abs(Vector3 v) { return {std::abs(v.x), std::abs(v.y), std::abs(v.z)}; }

float MaxComponent(Vector3 v) { return std::max(v.x, std::max(v.y, v.z)); }

}  // namespace

// Bounds -----------------------------------------------------------------------------------------

bool Bounds::Intersects(const Bounds& o) const {
  Vector3 d = Abs(center - o.center);
  Vector3 reach = extents + o.extents;
  return d.x <= reach.x && d.y <= reach.y && d.z <= reach.z;
}

bool Bounds::Contains(Vector3 p) const {
  Vector3 d = Abs(p - center);
  return d.x <= extents.x && d.y <= extents.y && d.z <= extents.z;
}

// Colliders --------------------------------------------------------------------------------------

Rigidbody* Collider::attachedRigidbody() const { return gameObject().GetComponentInParent<Rigidbody>(); }

bool Collider::Overlap(const Collider& a, const Collider& b) {
  return PhysicsModule::ShapesOverlap(PhysicsModule::ShapeOf(a), PhysicsModule::ShapeOf(b));
}

void Collider::OnEnable() {
  if (PhysicsModule* m = PhysicsModule::Of(gameObject().engine())) m->Register(*this);
}

void Collider::OnDisable() {
  if (PhysicsModule* m = PhysicsModule::Of(gameObject().engine())) m->Unregister(*this);
}

void Collider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("isTrigger", isTrigger);
  v.Field("center", center);
}

Bounds BoxCollider::bounds() const { return PhysicsModule::ShapeOf(*this).box; }

void BoxCollider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("size", size);
}

Bounds SphereCollider::bounds() const { return PhysicsModule::ShapeOf(*this).box; }

void SphereCollider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("radius", radius);
}

// Bodies and joints ------------------------------------------------------------------------------

void Rigidbody::Teleport(Vector3 position, Quaternion rotation) {
  transform().SetPositionAndRotation(position, rotation);
  // The jump is no motion: the next step measures only what happens after it.
  velocity_ = Vec3::zero;
  lastPosition_ = transform().position();
  hasLast_ = true;
}

void Rigidbody::OnEnable() {
  velocity_ = Vec3::zero;
  hasLast_ = false;
  if (PhysicsModule* m = PhysicsModule::Of(gameObject().engine())) m->Register(*this);
}

void Rigidbody::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("isKinematic", isKinematic);
  v.Field("mass", mass);
}

void ConfigurableJoint::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("connectedBody", connectedBody);
  v.Field("anchor", anchor);
  v.Field("angularYLimit", angularYLimit);
}

// Shapes -----------------------------------------------------------------------------------------

PhysicsModule::Shape PhysicsModule::ShapeOf(const Collider& c) {
  Shape s;
  const Transform& t = c.transform();
  s.center = t.TransformPoint(c.center);
  s.rotation = t.rotation();
  Vector3 scale = Abs(t.lossyScale());
  // Both kinds are final, so the type's identity tells them apart without a cast search.
  const TypeInfo& type = c.GetType();
  if (&type == &SphereCollider::StaticType()) {
    s.sphere = true;
    s.radius = std::abs(static_cast<const SphereCollider&>(c).radius) * MaxComponent(scale);
    s.box = {s.center, Vector3(s.radius)};
  } else if (&type == &BoxCollider::StaticType()) {
    s.halfExtents = Abs(static_cast<const BoxCollider&>(c).size) * 0.5f * scale;
    glm::mat3 r = glm::mat3_cast(s.rotation);
    // The world box of an oriented box: each world axis collects |r| times the half sizes.
    Vector3 e{0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) e += Abs(r[axis]) * s.halfExtents[axis];
    s.box = {s.center, e};
  } else {
    s.box = {s.center, Vec3::zero};  // an unknown kind of collider is a point
  }
  return s;
}

namespace {

bool BoxBox(Vector3 ca, const glm::mat3& ra, Vector3 ea, Vector3 cb, const glm::mat3& rb, Vector3 eb) {
  // Separating axis test over the 15 candidate axes: both boxes' face normals and the nine
  // cross products of their edges.
  float R[3][3], AbsR[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = glm::dot(ra[i], rb[j]);
      // Near-parallel edges give cross products close to zero; the bias keeps them from
      // declaring a separation out of rounding noise.
      AbsR[i][j] = std::abs(R[i][j]) + 1e-6f;
    }
  Vector3 d = cb - ca;
  float T[3] = {glm::dot(d, ra[0]), glm::dot(d, ra[1]), glm::dot(d, ra[2])};
  auto separated = [](float distance, float reachA, float reachB) {
    return std::abs(distance) > reachA + reachB + Slack(reachA + reachB);
  };

  for (int i = 0; i < 3; ++i)
    if (separated(T[i], ea[i], eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2])) return false;
  for (int j = 0; j < 3; ++j) {
    float dist = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
    if (separated(dist, ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j], eb[j])) return false;
  }
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      float dist = T[i2] * R[i1][j] - T[i1] * R[i2][j];
      float reachA = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      float reachB = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      if (separated(dist, reachA, reachB)) return false;
    }
  }
  return true;
}

bool BoxSphere(Vector3 cb, const Quaternion& rot, Vector3 e, Vector3 cs, float radius) {
  Vector3 local = glm::inverse(rot) * (cs - cb);
  Vector3 nearest = glm::clamp(local, -e, e);
  Vector3 gap = local - nearest;
  float reach = radius + Slack(radius + MaxComponent(e));
  return glm::dot(gap, gap) <= reach * reach;
}

}  // namespace

bool PhysicsModule::ShapesOverlap(const Shape& a, const Shape& b) {
  if (!a.box.Intersects(b.box)) return false;
  if (a.sphere && b.sphere) {
    Vector3 d = a.center - b.center;
    float reach = a.radius + b.radius;
    reach += Slack(reach);
    return glm::dot(d, d) <= reach * reach;
  }
  if (a.sphere) return BoxSphere(b.center, b.rotation, b.halfExtents, a.center, a.radius);
  if (b.sphere) return BoxSphere(a.center, a.rotation, a.halfExtents, b.center, b.radius);
  return BoxBox(a.center, glm::mat3_cast(a.rotation), a.halfExtents, b.center, glm::mat3_cast(b.rotation),
                b.halfExtents);
}

// Module -----------------------------------------------------------------------------------------

PhysicsModule* PhysicsModule::Of(Engine& engine) { return engine.GetModule<PhysicsModule>(); }

void PhysicsModule::Register(Collider& c) {
  if (c.slot_ != Collider::kNoSlot) return;
  c.slot_ = colliders_.size();
  colliders_.push_back(&c);
}

void PhysicsModule::Unregister(Collider& c) {
  if (c.slot_ == Collider::kNoSlot || c.slot_ >= colliders_.size() || colliders_[c.slot_] != &c) return;
  std::size_t slot = c.slot_;
  colliders_.erase(colliders_.begin() + static_cast<std::ptrdiff_t>(slot));
  c.slot_ = Collider::kNoSlot;
  Renumber(slot);
  // Leaving is silent: its pairs go without an exit, and whatever this step still had for it is
  // dropped.
  std::erase_if(pairs_, [&c](const Pair& p) { return p.a == &c || p.b == &c; });
  if (delivering_)
    for (Event& e : events_)
      if (e.trigger == &c || e.other == &c) e.trigger = e.other = nullptr;
}

void PhysicsModule::Register(Rigidbody& b) {
  if (std::find(bodies_.begin(), bodies_.end(), &b) == bodies_.end()) bodies_.push_back(&b);
}

void PhysicsModule::Renumber(std::size_t from) {
  for (std::size_t i = from; i < colliders_.size(); ++i) colliders_[i]->slot_ = i;
}

void PhysicsModule::OnComponentDestroyed(Component& c) {
  if (auto* collider = dynamic_cast<Collider*>(&c)) {
    Unregister(*collider);
  } else if (auto* body = dynamic_cast<Rigidbody*>(&c)) {
    bodies_.erase(std::remove(bodies_.begin(), bodies_.end(), body), bodies_.end());
  }
}

bool PhysicsModule::Live(const Collider* c) const {
  if (!c || c->slot_ == Collider::kNoSlot || !c->isActiveAndEnabled()) return false;
  // Destroying an object takes effect at the end of the frame; until then only the object (or an
  // ancestor) carries the request.
  for (const Transform* t = &c->transform(); t; t = t->parent())
    if (t->gameObject().DestroyRequested()) return false;
  return true;
}

void PhysicsModule::MeasureVelocities(float dt) {
  for (Rigidbody* b : bodies_) {
    if (!b->isActiveAndEnabled()) {
      b->velocity_ = Vec3::zero;
      b->hasLast_ = false;
      continue;
    }
    Vector3 p = b->transform().position();
    b->velocity_ = b->hasLast_ ? (p - b->lastPosition_) / dt : Vec3::zero;
    b->lastPosition_ = p;
    b->hasLast_ = true;
  }
}

void PhysicsModule::FindPairs() {
  const std::size_t n = colliders_.size();
  shapes_.resize(n);
  triggers_.clear();
  solids_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const Collider& c = *colliders_[i];
    if (!Live(&c)) continue;
    shapes_[i] = ShapeOf(c);
    shapes_[i].hasBody = c.attachedRigidbody() != nullptr;
    (c.isTrigger ? triggers_ : solids_).push_back(i);
  }
  found_.clear();
  // Triggers in registration order, then the others in registration order: the order in which
  // the events of a step go out.
  for (std::size_t i : triggers_) {
    const Shape& trigger = shapes_[i];
    for (std::size_t j : solids_) {
      const Shape& other = shapes_[j];
      if (!trigger.hasBody && !other.hasBody) continue;
      if (ShapesOverlap(trigger, other)) found_.push_back({colliders_[i], colliders_[j]});
    }
  }
}

void PhysicsModule::OnPhysics(float dt) {
  if (dt <= 0) return;
  MeasureVelocities(dt);
  FindPairs();

  // Both lists are sorted by the registration slots of (trigger, other): unregistering keeps the
  // relative order and new colliders come last, so last step's list is still in order.
  auto less = [](const Pair& x, const Pair& y) {
    return x.a->slot_ != y.a->slot_ ? x.a->slot_ < y.a->slot_ : x.b->slot_ < y.b->slot_;
  };
  events_.clear();
  for (int pass = 0; pass < 2; ++pass) {
    const bool enters = pass == 1;
    std::size_t i = 0, j = 0;
    while (i < pairs_.size() || j < found_.size()) {
      if (j == found_.size() || (i < pairs_.size() && less(pairs_[i], found_[j]))) {
        if (!enters) events_.push_back({pairs_[i].a, pairs_[i].b, false});
        ++i;
      } else if (i == pairs_.size() || less(found_[j], pairs_[i])) {
        if (enters) events_.push_back({found_[j].a, found_[j].b, true});
        ++j;
      } else {
        ++i;
        ++j;
      }
    }
  }
  pairs_.swap(found_);

  delivering_ = true;
  for (std::size_t k = 0; k < events_.size(); ++k) Deliver(events_[k]);
  delivering_ = false;
  events_.clear();
}

void PhysicsModule::Deliver(Event& e) {
  for (int side = 0; side < 2; ++side) {
    if (!Live(e.trigger) || !Live(e.other)) return;
    Collider& self = side == 0 ? *e.trigger : *e.other;
    Collider& other = side == 0 ? *e.other : *e.trigger;

    receivers_.clear();
    auto collect = [this](const GameObject& go) {
      for (auto& comp : go.components())
        if (comp->GetType().callbacks & kCbTrigger && !comp->DestroyRequested())
          receivers_.push_back({static_cast<Behaviour*>(comp.get()), comp->lifeToken()});
    };
    collect(self.gameObject());
    if (Rigidbody* body = self.attachedRigidbody(); body && &body->gameObject() != &self.gameObject())
      collect(body->gameObject());

    struct Call {
      Behaviour* target;
      Collider* other;
      bool enter;
    } call{nullptr, &other, e.enter};
    for (std::size_t r = 0; r < receivers_.size(); ++r) {
      // Each callback may have disabled, deactivated or destroyed anything involved.
      if (!Live(e.trigger) || !Live(e.other)) return;
      Receiver& rec = receivers_[r];
      if (!rec.token->alive || rec.behaviour->DestroyRequested()) continue;
      call.target = rec.behaviour;
      self.gameObject().engine().Guard(call.target, e.enter ? "OnTriggerEnter" : "OnTriggerExit", [&call] {
        if (call.enter)
          call.target->OnTriggerEnter(*call.other);
        else
          call.target->OnTriggerExit(*call.other);
      });
    }
  }
  receivers_.clear();
}

// Queries ----------------------------------------------------------------------------------------

std::vector<Collider*> PhysicsModule::OverlapPoint(Vector3 point) const {
  std::vector<Collider*> out;
  for (Collider* c : colliders_) {
    if (!c->isActiveAndEnabled()) continue;
    Shape s = ShapeOf(*c);
    if (!s.box.Contains(point)) continue;
    bool inside = s.sphere ? BoxSphere(point, Identity(), Vec3::zero, s.center, s.radius)
                           : BoxSphere(s.center, s.rotation, s.halfExtents, point, 0);
    if (inside) out.push_back(c);
  }
  return out;
}

bool PhysicsModule::Touching(const Collider& a, const Collider& b) const {
  for (const Pair& p : pairs_)
    if ((p.a == &a && p.b == &b) || (p.a == &b && p.b == &a)) return true;
  return false;
}

std::size_t PhysicsModule::pairCount() const { return pairs_.size(); }

}  // namespace engine
