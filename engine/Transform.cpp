#include "engine/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glm/gtc/matrix_transform.hpp>

#include "engine/Engine.h"
#include "engine/GameObject.h"

namespace engine {

ENGINE_DEFINE_TYPE(Transform)

namespace {

// The matrix products below are glm's, done four lanes at a time: every lane does the same
// multiplications and additions in the same order as glm's column-by-column code, so the world
// matrices are the same to the bit (signed zeros included), at a fraction of the instructions.
typedef float Lanes __attribute__((vector_size(16)));

struct Columns {
  Lanes c[4];
};

Lanes Load(const glm::vec4& v) {
  Lanes l;
  std::memcpy(&l, &v, sizeof l);
  return l;
}

Columns Load(const glm::mat4& m) { return {{Load(m[0]), Load(m[1]), Load(m[2]), Load(m[3])}}; }

void Store(const Columns& m, glm::mat4& out) {
  for (int i = 0; i < 4; ++i) std::memcpy(&out[i], &m.c[i], sizeof m.c[i]);
}

// Lane k of a column, in every lane.
template <int k> Lanes Spread(Lanes v) { return __builtin_shufflevector(v, v, k, k, k, k); }

// glm's mat4 * mat4: column i of the product is a0 * b[i][0] + a1 * b[i][1] + a2 * b[i][2] +
// a3 * b[i][3], summed from the left.
Lanes Column(const Columns& a, Lanes b) {
  return a.c[0] * Spread<0>(b) + a.c[1] * Spread<1>(b) + a.c[2] * Spread<2>(b) + a.c[3] * Spread<3>(b);
}

Columns Multiply(const Columns& a, const Columns& b) {
  return {{Column(a, b.c[0]), Column(a, b.c[1]), Column(a, b.c[2]), Column(a, b.c[3])}};
}

// The same product for a kept local matrix under its parent's, the case of every part of a moving
// rig. On x86 a lane is spread with one pshufd (which copies as it shuffles), and the columns are
// taken one after the other so that the spread lanes never leave the registers.
Columns MultiplyKept(const Columns& a, const Columns& b) {
#if defined(__SSE2__)
  auto spread = [](Lanes v, auto k) {
    return (Lanes)_mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128((__m128)v), decltype(k)::value * 0x55));
  };
  Columns r;
  for (int i = 0; i < 4; ++i) {
    Lanes b_i = b.c[i];
    // No code: only makes column i wait for column i - 1.
    if (i > 0) asm("" : "+x"(b_i) : "x"(r.c[i - 1]));
    r.c[i] = a.c[0] * spread(b_i, std::integral_constant<int, 0>{}) + a.c[1] * spread(b_i, std::integral_constant<int, 1>{}) +
             a.c[2] * spread(b_i, std::integral_constant<int, 2>{}) + a.c[3] * spread(b_i, std::integral_constant<int, 3>{});
  }
  return r;
#else
  return Multiply(a, b);
#endif
}

// glm::translate(mat4(1), p) * glm::mat4_cast(q) * glm::scale(mat4(1), s), with the identity's
// and the casts' constant columns spelled out as the same values glm builds them from.
Columns LocalMatrix(Vector3 p, Quaternion q, Vector3 s) {
  const Lanes e0 = {1, 0, 0, 0}, e1 = {0, 1, 0, 0}, e2 = {0, 0, 1, 0}, e3 = {0, 0, 0, 1};
  Columns translate{{e0, e1, e2, e0 * p.x + e1 * p.y + e2 * p.z + e3}};
  const glm::mat3 r = glm::mat3_cast(q);
  Columns rotate{{{r[0][0], r[0][1], r[0][2], 0}, {r[1][0], r[1][1], r[1][2], 0}, {r[2][0], r[2][1], r[2][2], 0}, e3}};
  Columns scale{{e0 * s.x, e1 * s.y, e2 * s.z, e3}};
  return Multiply(Multiply(translate, rotate), scale);
}

}  // namespace

void Transform::Recompute() const {
  // The parent first: nothing of this transform's own is held across the call, so the matrices
  // below stay in vector registers.
  if (parent_) parent_->Refresh();
  if (localDirty_) {
    const Columns local = LocalMatrix(localPosition_, localRotation_, localScale_);
    Store(local, local_);
    localDirty_ = false;
    Store(parent_ ? Multiply(Load(parent_->world_), local) : local, world_);
  } else {
    // A part of a moving rig: its own matrix is kept, only the product with the parent's is new.
    Store(parent_ ? MultiplyKept(Load(parent_->world_), Load(local_)) : Load(local_), world_);
  }
  stale_ = false;
  rotationStale_ = true;
  ++version_;
}

Vector3 Transform::PositionOnly() const {
  if (!stale_ || !parent_ || localDirty_ || watchers_[0] || watchers_[1] || !children_.empty()) return position();
  parent_->Refresh();
  // The last column of the product Recompute takes, summed the same way.
  const Lanes r = Column(Load(parent_->world_), Load(local_[3]));
  return {r[0], r[1], r[2]};
}

void Transform::RecomputeRotationAndScale() const {
  if (parent_) {
    parent_->RefreshRotationAndScale();
    worldRotation_ = QuaternionProduct(parent_->worldRotation_, localRotation_);
    worldScale_ = parent_->worldScale_ * localScale_;
  } else {
    worldRotation_ = localRotation_;
    worldScale_ = localScale_;
  }
  rotationStale_ = false;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
  Vector3 p = parent_ ? parent_->InverseTransformPoint(world) : world;
  p = glm::inverse(localRotation_) * (p - localPosition_);
  auto safeDiv = [](float a, float b) { return b == 0 ? 0.f : a / b; };
  return {safeDiv(p.x, localScale_.x), safeDiv(p.y, localScale_.y), safeDiv(p.z, localScale_.z)};
}

void Transform::SetPosition(Vector3 p) { SetLocalPosition(parent_ ? parent_->InverseTransformPoint(p) : p); }

void Transform::SetRotation(Quaternion q) {
  q = glm::normalize(q);
  SetLocalRotation(parent_ ? glm::inverse(parent_->rotation()) * q : q);
}

void Transform::SetPositionAndRotation(Vector3 p, Quaternion q) {
  SetPosition(p);
  SetRotation(q);
}

void Transform::Rotate(Vector3 eulers, Space space) {
  Quaternion delta = Euler(eulers);
  if (space == Space::Self)
    SetLocalRotation(localRotation_ * delta);
  else
    SetRotation(delta * rotation());
}

void Transform::Translate(Vector3 delta, Space space) {
  SetPosition(position() + (space == Space::Self ? TransformDirection(delta) : delta));
}

Vector3 Transform::PositionForPose() const {
  // The matrix's last column is ((0 + 0) + 0) + p for the position and the rotation's and scale's
  // columns times zero: a sum of zeros and p, which is p but for -0 becoming +0, as long as no
  // product is infinite or NaN (an infinite or NaN position, or a rotation read back unnormalised
  // and huge, takes the matrices' way).
  auto finite = [](float v) { return std::fabs(v) <= std::numeric_limits<float>::max(); };
  auto small = [](float v) { return std::fabs(v) <= 2.f; };
  const Vector3 p = localPosition_;
  const Quaternion q = localRotation_;
  if (!stale_ || parent_ || !finite(p.x) || !finite(p.y) || !finite(p.z) || !small(q.w) || !small(q.x) ||
      !small(q.y) || !small(q.z))
    return position();
  return p + Vector3(0.f);
}

void Transform::LookAt(Vector3 worldTarget, Vector3 worldUp) {
  // The position only: the rotation set below makes the matrices stale again at once.
  Vector3 dir = worldTarget - PositionForPose();
  if (glm::length(dir) < 1e-6f) return;
  SetRotation(LookRotation(dir, worldUp));
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  for (Transform* p = newParent; p; p = p->parent_)
    if (p == this) return;  // would make a cycle
  Vector3 worldPos = position();
  Quaternion worldRot = rotation();
  Vector3 worldScale = lossyScale();
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = newParent;
  MarkStale();
  GameObject& go = gameObject();
  go.engine().NoteStructureChange();
  if (newParent) {
    newParent->children_.push_back(this);
    SceneId scene = newParent->gameObject().scene_;
    std::vector<Transform*> stack{this};
    while (!stack.empty()) {
      Transform* t = stack.back();
      stack.pop_back();
      t->gameObject().scene_ = scene;
      for (Transform* c : t->children_) stack.push_back(c);
    }
  }
  if (worldPositionStays) {
    SetPosition(worldPos);
    SetRotation(worldRot);
    Vector3 ps = newParent ? newParent->lossyScale() : Vec3::one;
    auto safeDiv = [](float a, float b) { return b == 0 ? a : a / b; };
    SetLocalScale({safeDiv(worldScale.x, ps.x), safeDiv(worldScale.y, ps.y), safeDiv(worldScale.z, ps.z)});
  }
  if (!go.constructing_) go.engine().RefreshActivation(go);
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

Transform* Transform::Find(std::string_view path) const {
  const Transform* t = this;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (Transform* c : t->children_)
      if (c->gameObject().name == part && !c->gameObject().DestroyRequested()) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    t = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Transform*>(t);
}

bool Transform::IsChildOf(const Transform& other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &other) return true;
  return false;
}

std::size_t Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  return static_cast<std::size_t>(std::find(s.begin(), s.end(), this) - s.begin());
}

void Transform::Reflect(FieldVisitor& v) {
  v.Field("localPosition", localPosition_);
  v.Field("localRotation", localRotation_);
  v.Field("localScale", localScale_);
  localDirty_ = true;
  MarkStale();  // a visitor may have written the values
}

}  // namespace engine
