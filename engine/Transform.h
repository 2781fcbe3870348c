#pragma once
// Position, rotation and scale of a game object, relative to its parent, and the hierarchy.
// World values are cached: a change of a local value or of the parent marks the transform and
// its descendants stale, and the next read recomputes them from the parents. Most of the map
// never moves, so its world values are computed once.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"

#include <glm/mat4x4.hpp>

namespace engine {

class Transform;

/// Keeps something derived from transforms' world values (the render phase keeps renderers'
/// world boxes) and is told when one of them changes, instead of rereading every transform.
class TransformWatcher {
 public:
  /// The world values of `t` changed (it or a parent moved, or it was re-parented). Called as the
  /// change happens, so it must only take note.
  virtual void OnWorldChanged(Transform& t) = 0;

 protected:
  ~TransformWatcher() = default;
};

class Transform final : public Component {
  ENGINE_TYPE(Transform, Component)

 public:
  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  // Setting the value a transform already has (to the bit) changes nothing below it: its world
  // values and those of its descendants stay as they are, and nobody is told of a move.
  void SetLocalPosition(Vector3 p) {
    if (SameBits(p, localPosition_)) return;
    localPosition_ = p;
    localDirty_ = true;
    MarkStale();
  }
  void SetLocalRotation(Quaternion q) {
    q = glm::normalize(q);
    if (SameBits(q, localRotation_)) return;
    localRotation_ = q;
    localDirty_ = true;
    MarkStale();
  }
  void SetLocalScale(Vector3 s) {
    if (SameBits(s, localScale_)) return;
    localScale_ = s;
    localDirty_ = true;
    MarkStale();
  }
  Vector3 localEulerAngles() const { return EulerAngles(localRotation_); }
  void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Euler(e)); }
  /// Sets a local pose read back from a transform, bit for bit (the rotation is not normalised
  /// again), as a loader restoring stored objects does.
  void RestoreLocalPose(Vector3 p, Quaternion q, Vector3 s) {
    localPosition_ = p;
    localRotation_ = q;
    localScale_ = s;
    localDirty_ = true;
    MarkStale();
  }

  Vector3 position() const {
    Refresh();
    return Vector3(world_[3]);
  }
  /// The same bits as position(), taken without deriving this transform's matrices when nothing
  /// else could need them yet: a stale part with a parent, a kept local matrix, no watcher and no
  /// children has only the last column of its product with the parent's matrix taken, and stays
  /// stale (its matrices are derived when something reads them). For a reader that wants the
  /// position alone of a part nothing else looks at, such as a wheel.
  Vector3 PositionOnly() const;
  Quaternion rotation() const {
    RefreshRotationAndScale();
    return worldRotation_;
  }
  Vector3 lossyScale() const {
    RefreshRotationAndScale();
    return worldScale_;
  }
  void SetPosition(Vector3 p);
  void SetRotation(Quaternion q);
  void SetPositionAndRotation(Vector3 p, Quaternion q);
  Vector3 eulerAngles() const { return EulerAngles(rotation()); }
  void SetEulerAngles(Vector3 e) { SetRotation(Euler(e)); }

  Vector3 forward() const { return rotation() * Vec3::forward; }
  Vector3 right() const { return rotation() * Vec3::right; }
  Vector3 up() const { return rotation() * Vec3::up; }

  /// Changes every time the world values are recomputed, so a reader can keep what it derived
  /// from them (a renderer's world bounds) until they move.
  std::uint32_t worldVersion() const {
    Refresh();
    return version_;
  }
  /// A local value of this transform or of a parent changed since the world values were last
  /// taken: the next read takes them again.
  bool worldStale() const { return stale_; }
  /// One watcher per transform and slot (nullptr: none): the render phase keeps slot 0, the
  /// physics step slot 1. A watcher hears of every change after the world values were last read,
  /// which is every change for a keeper that reads them when told. The tag is the watcher's own
  /// note of what it keeps for this transform.
  static constexpr int kWatcherSlots = 2;
  void SetWatcher(TransformWatcher* watcher, int slot = 0, const void* tag = nullptr) {
    watchers_[slot] = watcher;
    watchTags_[slot] = watcher ? tag : nullptr;
  }
  TransformWatcher* watcher(int slot = 0) const { return watchers_[slot]; }
  const void* watchTag(int slot = 0) const { return watchTags_[slot]; }

  Vector3 TransformPoint(Vector3 local) const {
    Refresh();
    // glm's matrix-vector product, four lanes at once in the same order: (m0·x + m1·y) +
    // (m2·z + m3·1), so the point is the same to the bit.
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes c[4];
    std::memcpy(c, &world_, sizeof c);
    const Lanes r = (c[0] * local.x + c[1] * local.y) + (c[2] * local.z + c[3] * 1.0f);
    return {r[0], r[1], r[2]};
  }
  /// The world values of a local box's centre and of its three half axes (each the world point
  /// of centre + half the size along a local axis, less the world centre): the same, to the bit,
  /// as four calls of TransformPoint, with the matrix read once.
  void TransformBox(Vector3 center, Vector3 half, Vector3& worldCenter, Vector3 axes[3]) const {
    Refresh();
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes c[4];
    std::memcpy(c, &world_, sizeof c);
    auto point = [&c](Vector3 p) { return (c[0] * p.x + c[1] * p.y) + (c[2] * p.z + c[3] * 1.0f); };
    const Lanes w = point(center);
    const Lanes x = point(center + Vector3(half.x, 0, 0));
    const Lanes y = point(center + Vector3(0, half.y, 0));
    const Lanes z = point(center + Vector3(0, 0, half.z));
    worldCenter = {w[0], w[1], w[2]};
    axes[0] = Vector3(x[0], x[1], x[2]) - worldCenter;
    axes[1] = Vector3(y[0], y[1], y[2]) - worldCenter;
    axes[2] = Vector3(z[0], z[1], z[2]) - worldCenter;
  }
  Vector3 InverseTransformPoint(Vector3 world) const;
  /// Parent's matrix times translate * rotate * scale of the local values.
  const glm::mat4& localToWorldMatrix() const {
    Refresh();
    return world_;
  }
  Vector3 TransformDirection(Vector3 local) const { return rotation() * local; }
  Vector3 InverseTransformDirection(Vector3 world) const { return glm::inverse(rotation()) * world; }

  enum class Space { Self, World };
  /// Rotates by Euler angles in degrees (Z, then X, then Y), about the object's own axes or the
  /// world's.
  void Rotate(Vector3 eulers, Space space = Space::Self);
  void Translate(Vector3 delta, Space space = Space::Self);
  void LookAt(Vector3 worldTarget, Vector3 worldUp = Vec3::up);
  /// The world position as position() reads it, without deriving the matrices where that is
  /// the same to the bit: a stale root whose values are finite (and whose rotation's entries
  /// stay small) has its local position there, a negative zero summed to a positive one.
  Vector3 PositionForPose() const;

  Transform* parent() const { return parent_; }
  /// Re-parents; with `worldPositionStays` the world pose is kept, otherwise the local one.
  /// Activation changes that follow from the new parent are delivered at once.
  void SetParent(Transform* newParent, bool worldPositionStays = true);
  Transform* root();
  const std::vector<Transform*>& children() const { return children_; }
  std::size_t childCount() const { return children_.size(); }
  Transform* GetChild(std::size_t i) const { return children_.at(i); }
  /// Descendant by relative path "A/B/C" (child names), or nullptr.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform& other) const;
  std::size_t GetSiblingIndex() const;

  void Reflect(FieldVisitor& v) override;

 private:
  friend class GameObject;
  friend class Engine;
  Vector3 localPosition_{0, 0, 0};
  Quaternion localRotation_{1, 0, 0, 0};
  Vector3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;

  /// Marks this transform and its descendants stale. A stale transform's descendants are always
  /// stale too, so the walk stops at one that already is.
  void MarkStale() {
    if (stale_) return;
    stale_ = true;
    for (TransformWatcher* w : watchers_)
      if (w) w->OnWorldChanged(*this);
    for (Transform* c : children_) c->MarkStale();
  }
  void Refresh() const {
    if (stale_) Recompute();
  }
  void Recompute() const;
  // The world rotation and scale are taken only when read: most transforms that move are only
  // ever read through their matrix (renderers' boxes, children).
  void RefreshRotationAndScale() const {
    Refresh();
    if (rotationStale_) RecomputeRotationAndScale();
  }
  void RecomputeRotationAndScale() const;
  mutable glm::mat4 world_{1.0f};
  // The local matrix is kept until a local value changes: the children of a moving rig mostly
  // keep theirs, and only the product with the parent's is taken again.
  mutable glm::mat4 local_{1.0f};
  mutable bool localDirty_ = true;
  mutable Quaternion worldRotation_{1, 0, 0, 0};
  mutable Vector3 worldScale_{1, 1, 1};
  mutable bool stale_ = true;
  mutable bool rotationStale_ = true;
  mutable std::uint32_t version_ = 0;
  TransformWatcher* watchers_[kWatcherSlots] = {nullptr, nullptr};
  const void* watchTags_[kWatcherSlots] = {nullptr, nullptr};
};

}  // namespace engine
