#include "engine/physics/Physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/Engine.h"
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

bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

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
  WatchedField(v, "isTrigger", isTrigger);
  WatchedField(v, "center", center);
  WatchedField(v, "blocksBodies", blocksBodies);
  WatchedField(v, "seenByTriggers", seenByTriggers);
}

namespace {
std::atomic<std::uint64_t> gFieldChanges{1};
}  // namespace

void Collider::FieldChanged() {
  CountChange();
  if (module_ && slot_ != kNoSlot) module_->MarkDirty(slot_);
}

void Collider::CountChange() { gFieldChanges.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t Collider::FieldChanges() { return gFieldChanges.load(std::memory_order_relaxed); }

Bounds BoxCollider::bounds() const { return PhysicsModule::ShapeOf(*this).box; }

void BoxCollider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  WatchedField(v, "size", size);
}

Bounds SphereCollider::bounds() const { return PhysicsModule::ShapeOf(*this).box; }

void SphereCollider::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  WatchedField(v, "radius", radius);
}

// Bodies and joints ------------------------------------------------------------------------------

void Rigidbody::Teleport(Vector3 position, Quaternion rotation) {
  transform().SetPositionAndRotation(position, rotation);
  // The jump is no motion: the next step measures only what happens after it.
  velocity_ = Vec3::zero;
  lastPosition_ = transform().position();
  hasLast_ = true;
  Look();
}

void Rigidbody::OnEnable() {
  velocity_ = Vec3::zero;
  hasLast_ = false;
  if (PhysicsModule* m = PhysicsModule::Of(gameObject().engine())) m->Register(*this);
}

void Rigidbody::OnDisable() { Look(); }

void Rigidbody::Look() {
  if (!registered_) return;
  if (PhysicsModule* m = PhysicsModule::Of(gameObject().engine())) m->MarkBody(*this);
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
  const TypeInfo& type = c.GetType();
  return ShapeOf(c, &type == &SphereCollider::StaticType() ? Entry::Kind::Sphere
                    : &type == &BoxCollider::StaticType()  ? Entry::Kind::Box
                                                           : Entry::Kind::Other);
}

PhysicsModule::Shape PhysicsModule::ShapeOf(const Collider& c, Entry::Kind kind) {
  Shape s;
  Turned turned;
  TakeShape(c, c.transform(), kind, s, false, turned);
  return s;
}

void PhysicsModule::TakeShape(const Collider& c, const Transform& t, Entry::Kind kind, Shape& s, bool taken,
                              Turned& turned) {
  // The rotation and scale first: they bring the matrix up to date too, so the point below reads
  // it with no call left to make.
  const Quaternion rotation = t.rotation();
  Vector3 scale = Abs(t.lossyScale());
  const Vector3 center = t.TransformPoint(c.center);
  if (kind == Entry::Kind::Sphere) {
    s.radius = std::abs(static_cast<const SphereCollider&>(c).radius) * MaxComponent(scale);
    s.sphere = true;
    s.halfExtents = Vec3::zero;
    s.box = {center, Vector3(s.radius)};
  } else if (kind == Entry::Kind::Box) {
    const Vector3 half = Abs(static_cast<const BoxCollider&>(c).size) * 0.5f * scale;
    // The world box's extents follow from the rotation and the half sizes alone: a box that only
    // moved (a rig driving straight) keeps them.
    if (!(taken && SameBits(rotation, s.rotation) && SameBits(half, s.halfExtents))) {
      // The boxes of a rig mostly share its rotation: the matrix of the last one is kept.
      if (!(turned.taken && SameBits(rotation, turned.rotation))) {
        const glm::mat3 r = glm::mat3_cast(rotation);
        for (int axis = 0; axis < 3; ++axis) {
          const Vector3 a = Abs(r[axis]);
          turned.axes[axis] = Turned::Lanes{a.x, a.y, a.z, 0.f};
        }
        turned.rotation = rotation;
        turned.taken = true;
      }
      // The world box of an oriented box: each world axis collects |r| times the half sizes,
      // the three lanes at once in the same order.
      const Turned::Lanes zero = {0.f, 0.f, 0.f, 0.f};
      const Turned::Lanes e =
          ((zero + turned.axes[0] * half.x) + turned.axes[1] * half.y) + turned.axes[2] * half.z;
      s.box.extents = {e[0], e[1], e[2]};
    }
    s.box.center = center;
    s.halfExtents = half;
    s.radius = 0;
    s.sphere = false;
  } else {
    s.box = {center, Vec3::zero};  // an unknown kind of collider is a point
    s.halfExtents = Vec3::zero;
    s.radius = 0;
    s.sphere = false;
  }
  s.center = center;
  s.rotation = rotation;
  s.hasBody = false;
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

PhysicsModule::~PhysicsModule() {
  for (Collider* c : colliders_)
    if (c) c->module_ = nullptr;
  // Only registered colliders' transforms are watched, and those are alive.
  for (auto& [transform, watch] : watches_)
    if (transform->watcher(kWatcherSlot) == watch.get())
      const_cast<Transform*>(transform)->SetWatcher(nullptr, kWatcherSlot);
}

PhysicsModule::Watch& PhysicsModule::WatchTransform(Transform& t) {
  std::unique_ptr<Watch>& watch = watches_[&t];
  if (!watch) {
    watch = std::make_unique<Watch>();
    watch->module = this;
    t.SetWatcher(watch.get(), kWatcherSlot);
  }
  return *watch;
}

void PhysicsModule::UnwatchTransform(Transform& t, Collider* c, Rigidbody* b) {
  auto it = watches_.find(&t);
  if (it == watches_.end()) return;
  if (c) std::erase(it->second->colliders, c);
  if (b) std::erase(it->second->bodies, b);
  if (!it->second->colliders.empty() || !it->second->bodies.empty()) return;
  if (t.watcher(kWatcherSlot) == it->second.get()) t.SetWatcher(nullptr, kWatcherSlot);
  watches_.erase(it);
}

void PhysicsModule::Register(Collider& c) {
  if (c.slot_ != Collider::kNoSlot) return;
  c.slot_ = colliders_.size();
  c.module_ = this;
  Collider::CountChange();  // a hull's pieces are the registered colliders
  colliders_.push_back(&c);
  if (dirty_.size() < colliders_.size()) dirty_.resize(std::max<std::size_t>(64, 2 * colliders_.size()));
  Entry& e = entries_.emplace_back();
  e.transform = &c.transform();
  e.kind = KindOf(c);
  WatchTransform(c.transform()).colliders.push_back(&c);
  MarkDirty(c.slot_);
}

PhysicsModule::Entry::Kind PhysicsModule::KindOf(const Collider& c) {
  // Both kinds are final, so the type's identity tells them apart without a cast search.
  const TypeInfo& type = c.GetType();
  return &type == BoxType() ? Entry::Kind::Box : &type == SphereType() ? Entry::Kind::Sphere : Entry::Kind::Other;
}

void PhysicsModule::Unregister(Collider& c) {
  if (c.slot_ == Collider::kNoSlot || c.slot_ >= colliders_.size() || colliders_[c.slot_] != &c) return;
  std::size_t slot = c.slot_;
  Remove(&c, entries_[slot]);
  // The slot stays empty until the next step closes the gaps in one pass (a scene unloads its
  // colliders one by one).
  UnwatchTransform(c.transform(), &c, nullptr);
  colliders_[slot] = nullptr;
  entries_[slot] = Entry{};
  ++holes_;
  c.slot_ = Collider::kNoSlot;
  c.module_ = nullptr;
  Collider::CountChange();
  // Leaving is silent: its pairs go without an exit, and whatever this step still had for it is
  // dropped.
  std::erase_if(pairs_, [&c](const Pair& p) { return p.a == &c || p.b == &c; });
  if (delivering_)
    for (Event& e : events_)
      if (e.trigger == &c || e.other == &c) e.trigger = e.other = nullptr;
}

void PhysicsModule::Register(Rigidbody& b) {
  // Which body a collider belongs to may have changed for any collider below this one.
  ++bodyGeneration_;
  if (!b.registered_) {
    b.registered_ = true;
    bodies_.push_back(&b);
    WatchTransform(b.transform()).bodies.push_back(&b);
  }
  MarkBody(b);
}

void PhysicsModule::MarkBodies(const std::vector<Rigidbody*>& bodies) {
  for (Rigidbody* b : bodies) MarkBody(*b);
}

bool PhysicsModule::Compact() {
  if (holes_ == 0) return false;
  std::size_t to = 0;
  for (std::size_t from = 0; from < colliders_.size(); ++from) {
    if (!colliders_[from]) continue;
    if (to != from) {
      colliders_[to] = colliders_[from];
      entries_[to] = std::move(entries_[from]);
    }
    colliders_[to]->slot_ = to;
    ++to;
  }
  colliders_.resize(to);
  entries_.resize(to);
  holes_ = 0;
  // Kept answers name slots, which moved.
  ++triggerGrid_.version;
  ++solidGrid_.version;
  // The slots moved: the list of colliders to look at is taken again from their marks.
  dirtyCount_ = 0;
  for (std::size_t i = 0; i < to; ++i)
    if (entries_[i].dirty) dirty_[dirtyCount_++] = i;
  dirtyInOrder_ = true;
  return true;
}

void PhysicsModule::OnComponentDestroyed(Component& c) {
  // The type tag instead of a cast per destroyed component of a scene (Rigidbody is final).
  const TypeInfo& type = c.GetType();
  if (type.IsA(Collider::StaticType())) {
    Unregister(static_cast<Collider&>(c));
  } else if (&type == &Rigidbody::StaticType()) {
    auto* body = static_cast<Rigidbody*>(&c);
    bodies_.erase(std::remove(bodies_.begin(), bodies_.end(), body), bodies_.end());
    std::erase(lookBodies_, body);
    if (body->registered_) UnwatchTransform(body->transform(), nullptr, body);
    body->registered_ = body->listed_ = false;
    ++bodyGeneration_;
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
  measuring_.swap(lookBodies_);
  lookBodies_.clear();
  for (Rigidbody* b : measuring_) {
    b->listed_ = false;
    bool rests = true;
    if (!b->isActiveAndEnabled()) {
      b->velocity_ = Vec3::zero;
      b->hasLast_ = false;
    } else {
      Vector3 p = b->transform().position();
      b->velocity_ = b->hasLast_ ? (p - b->lastPosition_) / dt : Vec3::zero;
      b->lastPosition_ = p;
      b->hasLast_ = true;
      // Standing at a finite place with a velocity of exactly +0, the body measures the same
      // next step unless it moves (its transform's watch puts it back on the list).
      constexpr Vector3 kRest{0, 0, 0};
      rests = SameBits(b->velocity_, kRest) && Finite(p);
    }
    if (!rests) MarkBody(*b);
  }
  measuring_.clear();
}

// Grid --------------------------------------------------------------------------------------------

namespace {

// Metres per grid cell: a truck and most props cover one to four cells, a building a dozen.
constexpr float kCell = 16.f;
// A box wider than this many cells (or one that is not finite) is kept on a list of its own that
// every query visits, rather than in thousands of cells.
constexpr long kMaxCells = 4096;
// How many colliders ahead the step's look at every collider fetches their memory.
constexpr std::size_t kAhead = 16;

/// floor(v) as an int for |v| <= 1e8, without a call: the truncation, one lower below zero.
int FloorToInt(float v) {
  const int i = static_cast<int>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}

std::uint64_t CellKey(int x, int z) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(z);
}


}  // namespace

PhysicsModule::Cells PhysicsModule::CellsOf(const Bounds& box) {
  Cells cells;
  // The corners in cells (a division by a power of two is exact either way); only x and z place
  // the box, but a height that is not finite sends it to the large list too.
  const float lx = (box.center.x - box.extents.x) / kCell, lz = (box.center.z - box.extents.z) / kCell;
  const float hx = (box.center.x + box.extents.x) / kCell, hz = (box.center.z + box.extents.z) / kCell;
  const float ly = box.center.y - box.extents.y, hy = box.center.y + box.extents.y;
  if (!(std::abs(lx) <= 1e8f && std::abs(lz) <= 1e8f && std::abs(hx) <= 1e8f && std::abs(hz) <= 1e8f) ||
      !std::isfinite(ly / kCell) || !std::isfinite(hy / kCell))
    return cells;  // empty: the large list
  const Vector3 lo{lx, 0, lz}, hi{hx, 0, hz};
  cells.x0 = FloorToInt(lo.x);
  cells.z0 = FloorToInt(lo.z);
  cells.x1 = FloorToInt(hi.x);
  cells.z1 = FloorToInt(hi.z);
  const long count = (static_cast<long>(cells.x1) - cells.x0 + 1) * (static_cast<long>(cells.z1) - cells.z0 + 1);
  if (count > kMaxCells) return Cells{};
  return cells;
}

PhysicsModule::CellSpan PhysicsModule::SpanOf(const Cells& cells) {
  CellSpan span;  // not a number: no box lies in it
  // The large list, and cells so far out that their corners are not exact floats, take
  // CellsOf's own way.
  constexpr int kExact = 1 << 22;
  if (cells.x1 < cells.x0 || !(-kExact < cells.x0 && cells.x1 < kExact && -kExact < cells.z0 && cells.z1 < kExact))
    return span;
  const int corners[4] = {cells.x0, cells.z0, cells.x1, cells.z1};
  for (int i = 0; i < 4; ++i) {
    span.lo[i] = static_cast<float>(corners[i]);
    span.hi[i] = static_cast<float>(corners[i] + 1);
  }
  return span;
}

bool PhysicsModule::InSpan(const Bounds& box, const CellSpan& span) {
  // The corners in cells as CellsOf takes them, four lanes at once: each lies in its cell exactly
  // when CellsOf's floor of it is that cell (a value that is not a number lies in none), and then
  // none is out of CellsOf's range. The heights in cells go in four more lanes: a value v is
  // finite exactly when v - v is 0.
  typedef float Lanes __attribute__((vector_size(16)));
  typedef int Mask __attribute__((vector_size(16)));
  const Lanes center = {box.center.x, box.center.z, box.center.x, box.center.z};
  const Lanes reach = {box.extents.x, box.extents.z, -box.extents.x, -box.extents.z};
  const Lanes corners = (center - reach) / kCell;
  const Lanes level = {box.center.y, box.center.y, box.center.y, box.center.y};
  const Lanes rise = {box.extents.y, -box.extents.y, box.extents.y, -box.extents.y};
  const Lanes heights = (level - rise) / kCell;
  Lanes lo, hi;
  std::memcpy(&lo, span.lo, sizeof lo);
  std::memcpy(&hi, span.hi, sizeof hi);
  const Mask in = (lo <= corners) & (corners < hi) & (heights - heights == 0);
#if defined(__SSE2__)
  return _mm_movemask_ps((__m128)in) == 0xF;
#else
  return in[0] & in[1] & in[2] & in[3];
#endif
}

void PhysicsModule::Insert(Collider* c, Entry& e, bool trigger, Cells cells) {
  Grid& grid = trigger ? triggerGrid_ : solidGrid_;
  ++grid.version;
  e.cells = cells;
  e.span = SpanOf(cells);
  if (e.cells.x1 < e.cells.x0) {
    grid.large.push_back(c);
  } else {
    for (int x = e.cells.x0; x <= e.cells.x1; ++x)
      for (int z = e.cells.z0; z <= e.cells.z1; ++z) grid.cells[CellKey(x, z)].push_back(c);
  }
  e.gridded = true;
  e.inTriggerGrid = trigger;
}

void PhysicsModule::Remove(Collider* c, Entry& e) {
  if (!e.gridded) return;
  Grid& grid = e.inTriggerGrid ? triggerGrid_ : solidGrid_;
  ++grid.version;
  auto drop = [c](auto& list) {
    auto it = std::find(list.begin(), list.end(), c);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
  };
  if (e.cells.x1 < e.cells.x0) {
    drop(grid.large);
  } else {
    for (int x = e.cells.x0; x <= e.cells.x1; ++x)
      for (int z = e.cells.z0; z <= e.cells.z1; ++z)
        if (auto it = grid.cells.find(CellKey(x, z)); it != grid.cells.end()) drop(it->second);
  }
  e.gridded = false;
}

void PhysicsModule::Query(const Grid& grid, const Bounds& box) { Query(grid, CellsOf(box)); }

const std::vector<std::size_t>& PhysicsModule::SearchAgain(KeptQuery& kept, const Grid& grid, const Cells& cells,
                                                           bool sorted) {
  Query(grid, cells);
  if (sorted) std::sort(candidates_.begin(), candidates_.end());
  kept.grid = &grid;
  kept.version = grid.version;
  kept.cells = cells;
  kept.slots.assign(candidates_.begin(), candidates_.end());
  return kept.slots;
}

void PhysicsModule::Query(const Grid& grid, Cells cells) {
  candidates_.clear();
  stamps_.resize(colliders_.size(), 0);
  if (++queryStamp_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0);
    queryStamp_ = 1;
  }
  auto take = [this](const auto& list) {
    for (Collider* c : list) {
      std::uint32_t& stamp = stamps_[c->slot_];
      if (stamp == queryStamp_) continue;
      stamp = queryStamp_;
      candidates_.push_back(c->slot_);
    }
  };
  take(grid.large);
  if (cells.x1 < cells.x0) {
    // A query as wide as the world looks at everything in the grid.
    const bool triggers = &grid == &triggerGrid_;
    for (std::size_t i = 0; i < colliders_.size(); ++i)
      if (colliders_[i] && entries_[i].gridded && entries_[i].inTriggerGrid == triggers && stamps_[i] != queryStamp_) {
        stamps_[i] = queryStamp_;
        candidates_.push_back(i);
      }
    return;
  }
  for (int x = cells.x0; x <= cells.x1; ++x)
    for (int z = cells.z0; z <= cells.z1; ++z)
      if (auto it = grid.cells.find(CellKey(x, z)); it != grid.cells.end()) take(it->second);
}

bool PhysicsModule::Refresh(const Collider& c, Entry& e, std::uint64_t structure, bool destroysPending) {
  const std::uint32_t version = e.transform->worldVersion();
  Vector3 size{0, 0, 0};
  float radius = 0;
  if (e.kind == Entry::Kind::Box) size = static_cast<const BoxCollider&>(c).size;
  if (e.kind == Entry::Kind::Sphere) radius = static_cast<const SphereCollider&>(c).radius;
  const bool changed =
      !e.shaped || version != e.version || c.center != e.center || size != e.size || radius != e.radius;
  // Most colliders stand still: this much is done in the step's loop itself.
  if (!changed && e.bodyGeneration == bodyGeneration_) [[likely]] {
    e.shape.hasBody = e.body != nullptr;
    return false;
  }
  return Retake(c, e, changed, version, size, radius, structure, destroysPending);
}

bool PhysicsModule::Retake(const Collider& c, Entry& e, bool changed, std::uint32_t version, Vector3 size, float radius,
                           std::uint64_t structure, bool destroysPending) {
  if (changed) {
    // What the shape is taken from goes into the entry first: nothing of it is held while the
    // shape is taken.
    e.version = version;
    e.center = c.center;
    e.size = size;
    e.radius = radius;
    TakeShape(c, *e.transform, e.kind, e.shape, e.shaped, turned_);
    e.planarTaken = false;
    e.shaped = true;
  }
  // The owning body changes with the hierarchy (which moves the transform) or the set of bodies.
  // A collider that only moved keeps it while no object gained or lost a component, a child or
  // a parent and no destroy is pending (a body asked to be destroyed is no longer found).
  if ((changed && (structure != e.structure || destroysPending)) || e.bodyGeneration != bodyGeneration_) {
    e.body = c.attachedRigidbody();
    e.bodyGeneration = bodyGeneration_;
    e.structure = structure;
  }
  e.shape.hasBody = e.body != nullptr;
  return changed;
}

void PhysicsModule::Update(std::size_t i, bool doomed, std::uint64_t structure) {
  Collider& c = *colliders_[i];
  Entry& e = entries_[i];
  const bool wasLive = e.live;
  // A registered collider is enabled on an active object (disabling or deactivating
  // unregisters it); only a pending destroy can take it out of this step.
  e.live = !doomed || Live(&c);
  if (!e.live) {
    Remove(&c, e);
    // Looked at again next step, when it may be back.
    MarkDirty(i);
    return;
  }
  const bool hadBody = e.shape.hasBody;
  const bool moved = Refresh(c, e, structure, doomed);
  const bool regrid = !e.gridded || moved || e.inTriggerGrid != c.isTrigger;
  e.changed = regrid || !wasLive || hadBody != e.shape.hasBody || e.seen != c.seenByTriggers;
  // A collider that moved within the cells it covers stays in their lists (the order within
  // a cell's list does not matter: pairs are sorted before they go out).
  if (regrid && !(e.gridded && e.inTriggerGrid == c.isTrigger && InSpan(e.shape.box, e.span))) {
    const Cells cells = CellsOf(e.shape.box);
    if (!(e.gridded && e.inTriggerGrid == c.isTrigger && cells == e.cells)) {
      Remove(&c, e);
      Insert(&c, e, c.isTrigger, cells);
    }
  }
  e.seen = c.seenByTriggers;
  // Room for every slot was made before the step's look.
  if (e.changed) changed_[changedCount_++] = i;
}

void PhysicsModule::FindPairs() {
  Compact();
  const std::size_t n = colliders_.size();
  // Only a pending destroy can make a collider that is active and enabled leave this step.
  const Engine* engine = n > 0 ? &colliders_[0]->gameObject().engine() : nullptr;
  const bool doomed = engine && engine->destroysPending();
  const std::uint64_t structure = engine ? engine->structureVersion() : 0;
  changed_.resize(n);
  changedCount_ = 0;
  if (doomed || steppedGeneration_ != bodyGeneration_) {
    // A pending destroy or a new set of bodies can change any collider: every one is looked at.
    for (std::size_t k = 0; k < dirtyCount_; ++k) entries_[dirty_[k]].dirty = false;
    dirtyCount_ = 0;
    dirtyInOrder_ = true;
    for (std::size_t i = 0; i < n; ++i) {
      // What the look reads is fetched a few colliders ahead, so that the memory latency
      // overlaps.
      if (i + kAhead < n) {
        // The collider's fields sit behind its behaviour part, the transform's version at its end.
        const char* collider = reinterpret_cast<const char*>(colliders_[i + kAhead]);
        const char* transform = reinterpret_cast<const char*>(entries_[i + kAhead].transform);
        __builtin_prefetch(collider + sizeof(Behaviour));
        __builtin_prefetch(collider + sizeof(Collider));
        __builtin_prefetch(transform + sizeof(Transform) - 8);
      }
      Update(i, doomed, structure);
    }
  } else {
    // Most of the world stands still: a collider whose transform and fields did not change since
    // the last step, and that was in it, is as that step left it, with the same pairs.
    // The marks mostly come in slot order already (the rigs' transforms move in the same order
    // every step); marking notes when one does not.
    if (!dirtyInOrder_) std::sort(dirty_.begin(), dirty_.begin() + static_cast<std::ptrdiff_t>(dirtyCount_));
    looking_.swap(dirty_);
    lookingCount_ = dirtyCount_;
    dirtyCount_ = 0;
    dirtyInOrder_ = true;
    if (dirty_.size() < looking_.size()) dirty_.resize(looking_.size());
    // The look changes neither list it walks. Each mark comes off just before its look: a look
    // marks no collider but its own (one that leaves the step is marked for the next).
    const std::size_t* const looking = looking_.data();
    const std::size_t count = lookingCount_;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = looking[k];
      entries_[i].dirty = false;
      if (colliders_[i]) Update(i, doomed, structure);
    }
    lookingCount_ = 0;
  }
  steppedGeneration_ = bodyGeneration_;

  // Two colliders that are both as they were last step make the same pair as then, or none.
  found_.clear();
  for (const Pair& p : pairs_) {
    const Entry& a = entries_[p.a->slot_];
    const Entry& b = entries_[p.b->slot_];
    if (a.live && b.live && !a.changed && !b.changed) found_.push_back(p);
  }
  const std::size_t kept = found_.size();
  // Every changed collider is searched against the others near it. A pair needs a body on one
  // side; a pair of two changed colliders is found from the trigger's side only.
  const std::span<const std::size_t> changed(changed_.data(), changedCount_);
  for (std::size_t i : changed) {
    Collider& c = *colliders_[i];
    const Shape& shape = entries_[i].shape;
    // A live collider is in its grid at the cells of its box; what is near it there changes
    // only when the other grid does.
    Entry& e = entries_[i];
    if (c.isTrigger) {
      for (std::size_t j : Search(e.search, solidGrid_, e.cells, false)) {
        const Shape& other = entries_[j].shape;
        if (colliders_[j]->seenByTriggers && (shape.hasBody || other.hasBody) && ShapesOverlap(shape, other))
          found_.push_back({&c, colliders_[j]});
      }
    } else if (c.seenByTriggers) {
      for (std::size_t j : Search(e.search, triggerGrid_, e.cells, false)) {
        const Shape& trigger = entries_[j].shape;
        if (!entries_[j].changed && (shape.hasBody || trigger.hasBody) && ShapesOverlap(trigger, shape))
          found_.push_back({colliders_[j], &c});
      }
    }
  }
  // Triggers in registration order, then the others in registration order: the order in which
  // the events of a step go out.
  auto less = [](const Pair& x, const Pair& y) {
    return x.a->slot_ != y.a->slot_ ? x.a->slot_ < y.a->slot_ : x.b->slot_ < y.b->slot_;
  };
  // The marks are only read above: a collider not looked at next step is unchanged in it.
  for (std::size_t i : changed) entries_[i].changed = false;
  if (found_.size() == kept) return;
  // A step finds a few pairs anew (those of the rigs' moving colliders): sorted and merged in
  // place of calls. No two pairs are equal under `less`, so any sort gives the same list.
  Pair* const fresh = found_.data() + kept;
  Pair* const end = found_.data() + found_.size();
  if (end - fresh <= 8) {
    for (Pair* p = fresh + 1; p < end; ++p) {
      const Pair v = *p;
      Pair* q = p;
      for (; q > fresh && less(v, q[-1]); --q) *q = q[-1];
      *q = v;
    }
  } else {
    std::sort(fresh, end, less);
  }
  if (kept == 0) return;  // the fresh pairs are the list
  merged_.resize(found_.size());
  // As std::merge: the kept pair goes first unless the fresh one is less.
  const Pair *x = found_.data(), *y = fresh;
  Pair* out = merged_.data();
  while (x != fresh && y != end) *out++ = less(*y, *x) ? *y++ : *x++;
  // The rest of one list: a long one in one copy (a field of standing triggers keeps many).
  auto rest = [&out](const Pair* from, const Pair* to) {
    if (to - from > 8) {
      out = std::copy(from, to, out);
    } else {
      while (from != to) *out++ = *from++;
    }
  };
  rest(x, fresh);
  rest(y, end);
  found_.swap(merged_);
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
  // A step in which no pair began or ended (most of them) has the same list as the last.
  const bool same = pairs_ == found_;
  for (int pass = 0; pass < 2 && !same; ++pass) {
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
    if (!c || !c->isActiveAndEnabled()) continue;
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

// Solid contacts -----------------------------------------------------------------------------------

namespace {

constexpr double kPi = 3.14159265358979323846;
// A contact shallower than this is no contact: a rig pushed out to the skin below rests there
// without touching again every step.
constexpr float kContactDepth = 1e-4f;
// How far out a push puts the rig past the surface, so that the rounding of the next pose does
// not bring it back in.
constexpr float kSkin = 1e-3f;
constexpr int kSeparateRounds = 4;

using detail::Planar;

struct Axes {
  float ux, uz, wx, wz;
};

Axes AxesOf(double headingDeg) {
  const double r = headingDeg * kPi / 180.0;
  const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
  // A turn by the heading about the vertical axis takes local x to (cos, -sin) and local z to
  // (sin, cos).
  return {c, -s, s, c};
}

/// Penetration of `a` into `b`: depth and the unit direction (out of b) that frees a.
bool Penetration(const Planar& a, const Planar& b, float& depth, float& nx, float& nz) {
  if (!(a.bottom < b.top && b.bottom < a.top)) return false;
  const float dx = a.cx - b.cx, dz = a.cz - b.cz;
  if (a.radius > 0 && b.radius > 0) {
    const float dist = std::sqrt(dx * dx + dz * dz);
    depth = a.radius + b.radius - dist;
    if (depth <= kContactDepth) return false;
    if (dist > 1e-6f) {
      nx = dx / dist;
      nz = dz / dist;
    } else {
      nx = 1;
      nz = 0;
    }
    return true;
  }
  if (a.radius > 0 || b.radius > 0) {
    const Planar& rect = a.radius > 0 ? b : a;
    const Planar& circle = a.radius > 0 ? a : b;
    // From the rectangle to the circle, in the rectangle's axes.
    const float ex = circle.cx - rect.cx, ez = circle.cz - rect.cz;
    const float lu = ex * rect.ux + ez * rect.uz, lw = ex * rect.wx + ez * rect.wz;
    const float qu = std::clamp(lu, -rect.hx, rect.hx), qw = std::clamp(lw, -rect.hz, rect.hz);
    const float gu = lu - qu, gw = lw - qw;
    const float dist = std::sqrt(gu * gu + gw * gw);
    float ou, ow;  // out of the rectangle towards the circle, in the rectangle's axes
    if (dist > 1e-6f) {
      depth = circle.radius - dist;
      ou = gu / dist;
      ow = gw / dist;
    } else {
      const float du = rect.hx - std::abs(lu), dw = rect.hz - std::abs(lw);
      if (du < dw) {
        depth = circle.radius + du;
        ou = lu < 0 ? -1.f : 1.f;
        ow = 0;
      } else {
        depth = circle.radius + dw;
        ou = 0;
        ow = lw < 0 ? -1.f : 1.f;
      }
    }
    if (depth <= kContactDepth) return false;
    float ox = ou * rect.ux + ow * rect.wx, oz = ou * rect.uz + ow * rect.wz;
    if (&circle == &b) ox = -ox, oz = -oz;  // the rectangle is the one to free
    nx = ox;
    nz = oz;
    return true;
  }
  // Two rectangles: the separating axis with the least overlap.
  const float axes[4][2] = {{a.ux, a.uz}, {a.wx, a.wz}, {b.ux, b.uz}, {b.wx, b.wz}};
  depth = 1e30f;
  for (const auto& axis : axes) {
    const float ra = a.hx * std::abs(a.ux * axis[0] + a.uz * axis[1]) + a.hz * std::abs(a.wx * axis[0] + a.wz * axis[1]);
    const float rb = b.hx * std::abs(b.ux * axis[0] + b.uz * axis[1]) + b.hz * std::abs(b.wx * axis[0] + b.wz * axis[1]);
    const float d = dx * axis[0] + dz * axis[1];
    const float overlap = ra + rb - std::abs(d);
    if (overlap <= kContactDepth) return false;
    if (overlap < depth) {
      depth = overlap;
      const float sign = d < 0 ? -1.f : 1.f;
      nx = axis[0] * sign;
      nz = axis[1] * sign;
    }
  }
  return true;
}

/// A collider's world shape on the ground plane. An upright box is an oriented rectangle; a
/// tilted one stands in with its world box.
template <class Shape>
Planar PlanarOf(const Shape& s, const detail::Facing* facing) {
  Planar p;
  p.cx = s.center.x;
  p.cz = s.center.z;
  p.bottom = s.box.center.y - s.box.extents.y;
  p.top = s.box.center.y + s.box.extents.y;
  if (s.sphere) {
    p.radius = s.radius;
    return p;
  }
  const detail::Facing& f = *facing;
  if (f.upright) {
    p.ux = f.ux;
    p.uz = f.uz;
    p.wx = f.wx;
    p.wz = f.wz;
    p.hx = s.halfExtents.x;
    p.hz = s.halfExtents.z;
  } else {
    p.hx = s.box.extents.x;
    p.hz = s.box.extents.z;
  }
  return p;
}

}  // namespace

const detail::Planar& PhysicsModule::PlanarShape(const Entry& e) const {
  if (!e.planarTaken) {
    e.planar = PlanarOf(e.shape, e.shape.sphere ? nullptr : &FacingOf(e.shape.rotation));
    e.planarHeading = AngleOf(e.planar.wx, e.planar.wz) * kRad2Deg;
    e.planarTaken = true;
  }
  return e.planar;
}

const PhysicsModule::Entry* PhysicsModule::Current(const Collider& c) const {
  if (c.slot_ >= entries_.size() || colliders_[c.slot_] != &c) return nullptr;
  const Entry& e = entries_[c.slot_];
  if (!e.shaped || e.transform->worldVersion() != e.version) return nullptr;
  // Compared bit for bit: a field that went from 0 to -0 since is no change to the step, but
  // could round the shape otherwise.
  Vector3 size{0, 0, 0};
  float radius = 0;
  if (e.kind == Entry::Kind::Box) size = static_cast<const BoxCollider&>(c).size;
  if (e.kind == Entry::Kind::Sphere) radius = static_cast<const SphereCollider&>(c).radius;
  const Vector3 center = c.center;
  if (!SameBits(center, e.center) || !SameBits(size, e.size) || !SameBits(radius, e.radius))
    return nullptr;
  return &e;
}

void PhysicsModule::CollectHull(const Transform& frame, std::vector<HullPiece>& out) const {
  HullSource source;
  CollectHull(frame, source, out);
}

void PhysicsModule::Gather(const Transform& frame, HullSource& source) {
  // Most calls find the walk as it was: only that check is made in line.
  const std::uint64_t version = frame.gameObject().engine().structureVersion();
  if (source.frame != &frame || source.version != version || source.colliders.empty())
    GatherAgain(frame, source, version);
}

void PhysicsModule::GatherAgain(const Transform& frame, HullSource& source, std::uint64_t version) {
  source.frame = &frame;
  source.version = version;
  source.colliders.clear();
  source.reachVersion = 0;
  auto visit = [&](auto& self, const Transform& t) -> void {
    for (const auto& comp : t.gameObject().components())
      if (comp->GetType().IsA(Collider::StaticType())) source.colliders.push_back(static_cast<Collider*>(comp.get()));
    for (const Transform* child : t.children()) self(self, *child);
  };
  visit(visit, frame);
}

void PhysicsModule::CollectHull(const Transform& frame, HullSource& source, std::vector<HullPiece>& out) const {
  Gather(frame, source);
  const Vector3 origin = frame.position();
  const float frameHeading = HeadingOf(frame.rotation());
  const Turn& turn = TurnOf(frameHeading);
  const Axes axes{turn.c, -turn.s, turn.s, turn.c};
  for (Collider* c : source.colliders) {
    // An inactive object's descendants are inactive too, so this skips what a walk would.
    if (!c->gameObject().activeInHierarchy()) continue;
    if (c->isTrigger || !c->blocksBodies || !c->enabled() || c->slot_ == Collider::kNoSlot) continue;
    // The last step's shape, when the collider has not moved since, is the one ShapeOf would
    // give now, and so are its ground-plane shape and heading.
    Planar p;
    float pieceHeading;
    if (const Entry* e = Current(*c)) {
      p = PlanarShape(*e);
      pieceHeading = e->planarHeading;
    } else {
      const Shape shape = ShapeOf(*c, KindOf(*c));
      p = PlanarOf(shape, shape.sphere ? nullptr : &FacingOf(shape.rotation));
      pieceHeading = AngleOf(p.wx, p.wz) * kRad2Deg;
    }
    HullPiece piece;
    piece.collider = c;
    // Into the frame: the inverse of its turn.
    const float dx = p.cx - origin.x, dz = p.cz - origin.z;
    piece.x = dx * axes.ux + dz * axes.uz;
    piece.z = dx * axes.wx + dz * axes.wz;
    piece.radius = p.radius;
    piece.halfX = p.hx;
    piece.halfZ = p.hz;
    piece.heading = pieceHeading - frameHeading;
    piece.bottom = p.bottom;
    piece.top = p.top;
    out.push_back(piece);
  }
}

const PhysicsModule::Turn& PhysicsModule::TurnOf(double headingDeg) const {
  std::uint64_t bits;
  std::memcpy(&bits, &headingDeg, sizeof bits);
  // Fibonacci hashing of the bits: nearby headings differ in their low mantissa bits.
  Turn& t = turns_[(bits * 0x9E3779B97F4A7C15ull) >> 60];
  if (!t.taken || t.bits != bits) {
    const Axes a = AxesOf(headingDeg);
    t.bits = bits;
    t.c = a.ux;
    t.s = a.wx;
    t.taken = true;
  }
  return t;
}

const detail::Facing& PhysicsModule::FacingOf(const Quaternion& q) const {
  std::uint64_t bits[2];
  static_assert(sizeof bits == sizeof q);
  std::memcpy(bits, &q, sizeof bits);
  detail::Facing& f = facings_[((bits[0] ^ (bits[1] * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull) >> 60];
  if (!f.taken || f.bits[0] != bits[0] || f.bits[1] != bits[1]) {
    // An upright box lies on the ground as a rectangle along its own x and z axes.
    const Vector3 up = q * Vec3::up;
    f.upright = std::abs(up.y) > 0.9999f;
    if (f.upright) {
      const Vector3 x = q * Vec3::right, z = q * Vec3::forward;
      const float lx = std::sqrt(x.x * x.x + x.z * x.z), lz = std::sqrt(z.x * z.x + z.z * z.z);
      f.ux = x.x / lx;
      f.uz = x.z / lx;
      f.wx = z.x / lz;
      f.wz = z.z / lz;
    }
    f.bits[0] = bits[0];
    f.bits[1] = bits[1];
    f.taken = true;
  }
  return f;
}

float PhysicsModule::AngleOf(float y, float x) const {
  std::uint32_t yb, xb;
  std::memcpy(&yb, &y, sizeof yb);
  std::memcpy(&xb, &x, sizeof xb);
  const std::uint64_t bits = (std::uint64_t{yb} << 32) | xb;
  Angle& a = angles_[(bits * 0x9E3779B97F4A7C15ull) >> 60];
  if (!a.taken || a.bits != bits) {
    a.value = std::atan2(y, x);
    a.bits = bits;
    a.taken = true;
  }
  return a.value;
}

float PhysicsModule::HeadingOf(const Quaternion& q) const {
  // As Heading, with the arc tangent kept.
  Vector3 f = q * Vec3::forward;
  float h = AngleOf(f.x, f.z) * kRad2Deg;
  return h < 0 ? h + 360.f : h;
}

namespace {

float Length(Vector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float Widest(Vector3 v) { return std::max(std::abs(v.x), std::max(std::abs(v.y), std::abs(v.z))); }
/// 0 while every component is finite, NaN once one is not.
float Poison(Vector3 v) { return v.x * 0.f + v.y * 0.f + v.z * 0.f; }
/// A turn that keeps lengths, to well within the slack below (a stored rotation need not be
/// normalised).
/// SameBits for two vectors held in registers.
bool SameVector(Vector3 a, Vector3 b) {
  std::uint64_t a01, b01;
  std::uint32_t a2, b2;
  std::memcpy(&a01, &a.x, sizeof a01);
  std::memcpy(&b01, &b.x, sizeof b01);
  std::memcpy(&a2, &a.z, sizeof a2);
  std::memcpy(&b2, &b.z, sizeof b2);
  return ((a01 ^ b01) | (a2 ^ b2)) == 0;
}
bool KeepsLengths(const Quaternion& q) {
  return std::abs(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z - 1.f) <= 1e-4f;
}

}  // namespace

bool PhysicsModule::ClearAround(const Transform& rig, const Transform& frame, HullSource& source, double x,
                                double z) {
  // Still near the obstacle the last look found near, the rig may meet it (an answer of false
  // needs no proof).
  if (source.near && source.nearRig == &rig && source.nearVersion == frame.gameObject().engine().structureVersion() &&
      source.nearSlot < colliders_.size() && colliders_[source.nearSlot] == source.near) {
    const Bounds& b = entries_[source.nearSlot].shape.box;
    const float cx = static_cast<float>(x), cz = static_cast<float>(z), r = source.nearReach;
    if (!(b.center.x + b.extents.x < cx - r || b.center.x - b.extents.x > cx + r || b.center.z + b.extents.z < cz - r ||
          b.center.z - b.extents.z > cz + r))
      return false;
  }
  source.near = nullptr;
  Gather(frame, source);
  // CollectHull would give no pieces.
  if (source.colliders.empty()) return true;
  // How far each piece of the hull can reach from the frame's origin, whatever the frame's
  // heading and the turns below it: a piece's world centre is the frame's parent's linear part
  // applied to the frame's turn and scale applied to the chain of local poses under it, and
  // turns keep lengths. A piece's ground-plane rectangle or circle, turned as Separate turns it,
  // reaches at most sqrt(2) times its scaled half size beyond its centre. What the pieces and
  // the local positions and scales under the frame give is kept until one of them changes.
  auto piece = [](const Collider& c) -> std::uint8_t {
    return c.slot_ != Collider::kNoSlot && !c.isTrigger && c.blocksBodies;
  };
  // Which colliders are pieces changes only with a watched field or a registration, both of
  // which the count of field changes counts.
  const std::uint64_t fields = Collider::FieldChanges();
  bool same = source.reachVersion == source.version && source.reachFields == fields &&
              source.pieces.size() == source.colliders.size();
  bool turns = true;
  for (std::size_t i = 0; same && i < source.links.size(); ++i) {
    const HullSource::Link& link = source.links[i];
    const Transform& t = *link.transform;
    same = SameVector(t.localPosition(), link.position) && SameVector(t.localScale(), link.scale);
    turns = turns && KeepsLengths(t.localRotation());
  }
  if (!same) {
    source.reachVersion = 0;
    source.links.clear();
    source.pieces.clear();
    float centres = 0, sizes = 0, poison = 0;
    for (const Collider* c : source.colliders) {
      source.pieces.push_back(piece(*c));
      if (!source.pieces.back()) continue;
      float reach = Length(c->center), size = 0;
      const Entry::Kind kind = KindOf(*c);
      if (kind == Entry::Kind::Box) size = 0.7072f * Length(static_cast<const BoxCollider&>(*c).size);
      if (kind == Entry::Kind::Sphere) size = std::abs(static_cast<const SphereCollider&>(*c).radius);
      float scale = 1;
      const Transform* t = &c->transform();
      for (; t && t != &frame; t = t->parent()) {
        const float s = Widest(t->localScale());
        reach = Length(t->localPosition()) + s * reach;
        scale *= s;
        turns = turns && KeepsLengths(t->localRotation());
        if (std::none_of(source.links.begin(), source.links.end(),
                         [t](const HullSource::Link& l) { return l.transform == t; }))
          source.links.push_back({t, t->localPosition(), t->localScale()});
      }
      if (!t) return false;  // no longer under the frame
      size *= scale;
      poison += reach * 0.f + size * 0.f;
      centres = std::max(centres, reach);
      sizes = std::max(sizes, size);
    }
    if (!(poison == 0)) return false;
    source.centres = centres;
    source.sizes = sizes;
    source.reachVersion = source.version;
    source.reachFields = fields;
  }
  turns = turns && KeepsLengths(frame.localRotation());
  float poison = Poison(frame.localPosition()) + Poison(frame.localScale());
  float stretch = 1, grow = 1;
  if (const Transform* parent = frame.parent()) {
    const glm::mat4& m = parent->localToWorldMatrix();
    // How much the linear part A lengthens a vector at most: the square root of the largest
    // eigenvalue of A^T A, which is at most its largest absolute row sum (Gershgorin). For a
    // turn and a scale, the columns are orthogonal and this is the largest scale.
    const Vector3 c0(m[0]), c1(m[1]), c2(m[2]);
    // A rig's parent mostly stands still: the same axes give the same stretch.
    const float axes[9] = {c0.x, c0.y, c0.z, c1.x, c1.y, c1.z, c2.x, c2.y, c2.z};
    if (!source.stretchTaken || std::memcmp(axes, source.parentAxes, sizeof axes) != 0) {
      const float g01 = std::abs(glm::dot(c0, c1)), g02 = std::abs(glm::dot(c0, c2)), g12 = std::abs(glm::dot(c1, c2));
      source.stretch = std::sqrt(std::max(glm::dot(c0, c0) + g01 + g02,
                                          std::max(glm::dot(c1, c1) + g01 + g12, glm::dot(c2, c2) + g02 + g12)));
      std::memcpy(source.parentAxes, axes, sizeof axes);
      source.stretchTaken = true;
    }
    stretch = source.stretch;
    poison += Poison(Vector3(m[3])) + m[3][3] * 0.f;
    grow = Widest(parent->lossyScale());
  }
  const float own = Widest(frame.localScale());
  const float centres = source.centres, sizes = source.sizes;
  // With room for the rounding of the world matrices and of the placement.
  const float far = static_cast<float>(std::abs(x) + std::abs(z));
  const float r = 1.01f * own * (stretch * centres + grow * sizes);
  const float reach = r + 0.05f + 1e-4f * (far + r);
  if (!turns || !(poison == 0) || !(reach < 1e6f) || !(far < 1e6f)) return false;
  const float cx = static_cast<float>(x), cz = static_cast<float>(z);
  // Separate looks a metre beyond the placed hull.
  Bounds around;
  around.center = {cx, 0, cz};
  around.extents = {reach + 1, 0, reach + 1};
  // Whether a collider is under the rig changes only with the hierarchy. A rig that stays within
  // the cells of a kept search needs no new cells (two kept searches never hold the same key).
  Clearing* kept = nullptr;
  for (Clearing& k : clearings_)
    if (k.rig == &rig && k.structure == source.version && k.query.grid == &solidGrid_ &&
        k.query.version == solidGrid_.version && InSpan(around, k.span))
      kept = &k;
  Cells cells;
  if (!kept) {
    cells = CellsOf(around);
    for (Clearing& k : clearings_)
      if (k.query.Holds(solidGrid_, cells) && k.rig == &rig && k.structure == source.version) kept = &k;
  }
  if (!kept) {
    kept = &clearings_[nextClearing_];
    nextClearing_ ^= 1;
    Query(solidGrid_, cells);
    kept->query.grid = &solidGrid_;
    kept->query.version = solidGrid_.version;
    kept->query.cells = cells;
    kept->span = SpanOf(cells);
    kept->rig = &rig;
    kept->structure = source.version;
    kept->others.clear();
    for (std::size_t j : candidates_) {
      const Transform& t = *entries_[j].transform;
      if (&t != &rig && !t.IsChildOf(rig)) kept->others.push_back(j);
    }
  }
  for (std::size_t j : kept->others) {
    // The obstacle's ground-plane shape lies in its world box (to within the slack above).
    // Written so that a value that is not a number counts as near.
    const Bounds& b = entries_[j].shape.box;
    if (b.center.x + b.extents.x < cx - reach || b.center.x - b.extents.x > cx + reach ||
        b.center.z + b.extents.z < cz - reach || b.center.z - b.extents.z > cz + reach)
      continue;
    // Near: is it one of the obstacles Separate would take?
    const Collider* c = colliders_[j];
    if (!c->blocksBodies || c->isTrigger || !entries_[j].live || !c->isActiveAndEnabled()) continue;
    source.near = c;
    source.nearRig = &rig;
    source.nearVersion = source.version;
    source.nearSlot = j;
    source.nearReach = reach;
    return false;
  }
  return true;
}

HullContact PhysicsModule::Separate(const Transform& rig, const std::vector<HullPiece>& hull, double x, double z,
                                    double heading) {
  HullContact result;
  if (hull.empty()) return result;
  // The hull where the controller wants it.
  placed_.clear();
  const Turn& turn = TurnOf(heading);
  const Axes frame{turn.c, -turn.s, turn.s, turn.c};
  Bounds reach;
  Vector3 lo{1e30f, -1e30f, 1e30f}, hi{-1e30f, 1e30f, -1e30f};
  for (const HullPiece& piece : hull) {
    Planar p;
    p.cx = static_cast<float>(x + piece.x * frame.ux + piece.z * frame.wx);
    p.cz = static_cast<float>(z + piece.x * frame.uz + piece.z * frame.wz);
    const Turn& own = TurnOf(heading + piece.heading);
    p.ux = own.c;
    p.uz = -own.s;
    p.wx = own.s;
    p.wz = own.c;
    p.hx = piece.halfX;
    p.hz = piece.halfZ;
    p.radius = piece.radius;
    p.bottom = piece.bottom;
    p.top = piece.top;
    const float rx = p.radius > 0 ? p.radius : p.hx * std::abs(p.ux) + p.hz * std::abs(p.wx);
    const float rz = p.radius > 0 ? p.radius : p.hx * std::abs(p.uz) + p.hz * std::abs(p.wz);
    lo = glm::min(lo, Vector3(p.cx - rx, 0, p.cz - rz));
    hi = glm::max(hi, Vector3(p.cx + rx, 0, p.cz + rz));
    placed_.push_back(p);
  }
  // A push can move the hull a little; the obstacles it may then meet are near enough.
  reach.center = (lo + hi) * 0.5f;
  reach.extents = (hi - lo) * 0.5f + Vector3(1, 0, 1);
  const Cells cells = CellsOf(reach);
  KeptQuery* kept = &reaches_[nextReach_];
  for (KeptQuery& r : reaches_)
    if (r.Holds(solidGrid_, cells)) kept = &r;
  if (!kept->Holds(solidGrid_, cells)) nextReach_ ^= 1;
  obstacles_.clear();
  for (std::size_t j : Search(*kept, solidGrid_, cells, true)) {
    Collider* c = colliders_[j];
    if (!c->blocksBodies || c->isTrigger || !entries_[j].live || !c->isActiveAndEnabled()) continue;
    const Transform& t = c->transform();
    if (&t == &rig || t.IsChildOf(rig)) continue;
    obstacles_.push_back({c, PlanarShape(entries_[j])});
  }
  if (obstacles_.empty()) return result;

  float pushX = 0, pushZ = 0;
  for (int round = 0; round < kSeparateRounds; ++round) {
    float deepest = 0, nx = 0, nz = 0;
    std::size_t piece = 0, obstacle = 0;
    for (std::size_t i = 0; i < placed_.size(); ++i)
      for (std::size_t k = 0; k < obstacles_.size(); ++k) {
        float depth = 0, ox = 0, oz = 0;
        if (Penetration(placed_[i], obstacles_[k].shape, depth, ox, oz) && depth > deepest) {
          deepest = depth;
          nx = ox;
          nz = oz;
          piece = i;
          obstacle = k;
        }
      }
    if (deepest <= 0) break;
    if (!result.hit) {
      result.hit = true;
      result.piece = hull[piece].collider;
      result.obstacle = obstacles_[obstacle].collider;
    }
    const float step = deepest + kSkin;
    pushX += nx * step;
    pushZ += nz * step;
    for (Planar& p : placed_) {
      p.cx += nx * step;
      p.cz += nz * step;
    }
  }
  if (!result.hit) return result;
  result.push = {pushX, 0, pushZ};
  const float length = std::sqrt(pushX * pushX + pushZ * pushZ);
  if (length > 0) result.normal = {pushX / length, 0, pushZ / length};
  return result;
}

}  // namespace engine
